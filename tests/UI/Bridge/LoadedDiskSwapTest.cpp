// Two sticks of one size, one of them scanned and its result saved, then
// the two swapped: a result file replays a tree onto the disk it is bound
// to, and the files are then read from the places the tree names, so a
// result bound to the other stick recovers the other stick's bytes under
// its own names. Real images on real loop devices, through the program's
// own bridge and catalogue (the machine's enumerator, shown only the
// test's two devices, in the order the swap puts them in): each swap
// either recovers the scanned stick's files byte for byte, or loads nothing
// and says why. Needs root (loop devices), mkfs.fat, mtools and
// mkfs.exfat.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BridgeDoubles.h"
#include "BridgeSeam/VKBridge.h"
#include "ByteReader.h"
#include "EngineFactories.h"
#include "EnumDeviceEx.h"
#include "FileNode.h"
#include "RSData.h"
#include "ResultFrames.h"
#include "SaveRestore.h"
#include "ScanSources.h"
#include "StartThread.h"
#include "StorageDeviceData.h"
#include "VKUIController.h"
#include "VKUIDeviceData.h"
#include "VKUIRecovery.h"
#include "VKUIScan.h"
#include "support/EngineRows.h"
#include "support/LocalUsers.h"
#include "support/SavedIdentities.h"
#include "support/TestSupport.h"
#include "support/TwinSticks.h"

namespace {

namespace fs = std::filesystem;
using velmora::seam::IBridge;
using velmora::seam::VKBridge;
using velmora::test::kTwinFiles;
using velmora::test::LoopDevice;
using velmora::test::MakeTwinStick;
using velmora::test::PutInPlace;
using velmora::test::TempDir;
using velmora::test::TwinFileBytes;
using velmora::test::TwinFileName;
using velmora::test::TwinTool;
using StickPlan = velmora::test::TwinStickPlan;
using Mismatch = IBridge::LoadDevice::Mismatch;

// The machine's devices as the catalogue lists them, but only the loop
// devices named, in the order given: the disks of a machine where just
// these two sticks are plugged in, in that order.
class OnlyTheseLoops final : public IEnumDeviceEx {
public:
    explicit OnlyTheseLoops(std::vector<std::string> names)
        : inner_(CreateEnumDeviceEx()), names_(std::move(names)) {}

    VKRESULT Init() override {
        disks_.clear();
        const VKRESULT r = inner_->Init();
        if (r != VK_OK)
            return r;
        int count = 0;
        if (inner_->EnumDiskDevice(nullptr, count) != VK_OK || count <= 0)
            return VK_ERROR(kModuleEnumDevice, kErrFailed);
        std::vector<IStorageDevice*> all(static_cast<size_t>(count));
        if (inner_->EnumDiskDevice(all.data(), count) != VK_OK)
            return VK_ERROR(kModuleEnumDevice, kErrFailed);
        for (const std::string& name : names_) {
            for (IStorageDevice* disk : all) {
                auto* data = dynamic_cast<IDiskDeviceData*>(disk->GetPrivateData());
                if (data != nullptr && data->GetDiskInfo() != nullptr &&
                    name == data->GetDiskInfo()->bsdName)
                    disks_.push_back(disk);
            }
        }
        return disks_.empty() ? VK_ERROR(kModuleEnumDevice, kErrFailed) : VK_OK;
    }
    VKRESULT Uninit() override {
        disks_.clear();
        return inner_->Uninit();
    }
    VKRESULT EnumDiskDevice(IStorageDevice** out, int& count) override {
        if (out != nullptr && count < static_cast<int>(disks_.size()))
            return VK_ERROR(kModuleEnumDevice, kErrArrayTooSmall);
        for (size_t i = 0; out != nullptr && i < disks_.size(); ++i)
            out[i] = disks_[i];
        count = static_cast<int>(disks_.size());
        return VK_OK;
    }
    VKRESULT EnumPartitionDevice(const IStorageDevice* disk, IStorageDevice** out,
                                 int& count) override {
        return inner_->EnumPartitionDevice(disk, out, count);
    }
    VKRESULT EnumVolumeDevice(const IStorageDevice* disk, IStorageDevice** out,
                              int& count) override {
        return inner_->EnumVolumeDevice(disk, out, count);
    }

private:
    IEnumDeviceEx* inner_;
    std::vector<std::string> names_;
    std::vector<IStorageDevice*> disks_;
};

// The program's scan road over the catalogue of those devices, for one
// scan, save or load.
class LoopWorld {
public:
    explicit LoopWorld(std::vector<std::string> names)
        : enumerator(std::move(names)), catalogue(&enumerator) {
        InstallEngineFactories();
        catalogue.InitDeviceInfo();
        VKUIController::UseCatalogue(&catalogue);
        VKUIController::SetRecoveryType(127);
        VKUIController::initFileType();
        velmora::bridge::InstallScanSources(&catalogue);
    }
    ~LoopWorld() {
        VKUIController::StopScan(1);
        VKUIController::WaitForScanThread();
        VKUIScan::instance().ResetRecoveryController(RECOVERY_CONTROLLER_DELETED);
        velmora::bridge::UninstallScanSources();
        VKUIController::UseCatalogue(nullptr);
    }
    LoopWorld(const LoopWorld&) = delete;
    LoopWorld& operator=(const LoopWorld&) = delete;

    bool WaitUntil(const std::function<bool()>& done, int seconds = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            world.poster->RunPending();
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool ScanToEnd(int disk, int volume, bool deep) {
        VKUIScan::instance().SetDeepScan(deep ? 1 : 0);
        VKUIController::DoScanWithDiskIndex(disk, volume);
        return WaitUntil([] { return VKUIController::IsScanRunning() == 0; }, 300) &&
               (VKUIController::WaitForScanThread(), true);
    }
    // Saves (1) or loads (0) through the bridge as the windows do; the code
    // the progress window reads at the end.
    int64_t SaveOrLoad(VKBridge& bridge, int save, const std::string& path) {
        velmora::bridgetest::NotificationLog finished("QueryProgressFinish");
        VKUIController::RestorPostUIUpdate(save != 0 ? "QueryProgressInfo" : "NormalScranValue",
                                           save);
        bridge.beginSaveOrRestoreNode(save, path, std::nullopt);
        EXPECT_TRUE(WaitUntil([&] { return !finished.objects.empty(); }));
        velmora::bridge::JoinBackgroundThreads();
        world.poster->RunPending();
        uint64_t total = 0, current = 0;
        int64_t code = -1;
        bridge.GetSaveorRestoreProgress(&total, &current, &code, save);
        return code;
    }
    // Ticks every file of the result and recovers them into `to`; the
    // number of files written.
    unsigned long long RecoverAll(const std::string& to) {
        IRecoveryScanSource* scan = VKUIRecovery::ScanSource();
        if (scan == nullptr)
            return 0;
        for (const auto& [type, nodes] : scan->GetTypeMap()) {
            for (IFileNode* node : nodes)
                node->SetCheck(CHECK_CHECKED);
        }
        int count = 0;
        unsigned long long size = 0;
        VKUIController::GetSelectedFilesAmoutAndSize(&count, &size);
        VKUIRecovery::instance().SetStatus(VK_OP_IDLE);
        VKUIRecovery::instance().ResetParam();
        std::vector<OpNodePtr> roots;
        EXPECT_EQ(VKUIController::DoRecovery(&roots, to.c_str(), "DoRecovery"), 0);
        EXPECT_TRUE(WaitUntil([] { return VKUIController::IsRecoveryRunning() == 0; }));
        velmora::bridge::JoinBackgroundThreads();
        world.poster->RunPending();
        return VKUIController::GetRecoveridedFiles();
    }

    velmora::bridgetest::BridgeWorld world;
    velmora::test::ScopedEngineRows rows;
    OnlyTheseLoops enumerator;
    VKUIDeviceData catalogue;
};

// The files recovered below `to`, by name less its first letter (that of a
// deleted FAT entry is gone).
std::map<std::string, std::string> Recovered(const std::string& to) {
    std::map<std::string, std::string> found;
    if (!fs::exists(to))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(to)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        found[entry.path().filename().string().substr(1)] = bytes.str();
    }
    return found;
}

// The result file as an earlier version wrote it: the three frames (and
// the valid lengths) without the volume identities, and no checks.
void AsEarlierVersion(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    in.close();
    ASSERT_GE(bytes.size(), static_cast<size_t>(kArchiveHeaderSize));
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + kArchiveHeaderSize);
    std::memset(out.data() + 32, 0, 100);
    vk::StoreLE<int32_t>(out.data() + 20, 0);
    vk::StoreLE<int32_t>(out.data() + 20, FileHeaderCrc(out.data()));
    for (size_t at = kArchiveHeaderSize; at + 36 <= bytes.size();) {
        const uint32_t length = vk::LoadLE<uint32_t>(bytes.data() + at + 32);
        ASSERT_LE(at + 36 + length, bytes.size());
        const uint8_t* id = bytes.data() + at + 16;
        const bool dropped =
            std::memcmp(id, SaveRestoreResult::frVolumeIdentities.bytes, 16) == 0 ||
            std::memcmp(id, SaveRestoreResult::frDiskIdentity.bytes, 16) == 0 ||
            std::memcmp(id, SaveRestoreResult::frFrameChecks.bytes, 16) == 0;
        if (!dropped)
            out.insert(out.end(), bytes.begin() + static_cast<long>(at),
                       bytes.begin() + static_cast<long>(at + 36 + length));
        at += 36 + length;
    }
    velmora::test::WriteFile(path, out);
}

class LoadedDiskSwap : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORA_REQUIRE_TOOL(velmora::test::IsRoot(), "root, to attach loop devices");
        for (const char* tool : {"mkfs.fat", "mkfs.exfat", "mcopy", "mdel", "losetup"})
            VELMORA_REQUIRE_TOOL(!TwinTool(tool).empty(),
                                 std::string(tool) + " (dosfstools, exfatprogs, mtools)");
        bridge_ = std::make_unique<VKBridge>(dir_ / "lock");
    }

    TempDir dir_;
    std::unique_ptr<VKBridge> bridge_;
};

// Which sticks are attached when the result is loaded.
enum class AtLoad { kBothSwapped, kOnlyTheOther, kOnlyTheScanned };

struct SwapCase {
    const char* what;
    StickPlan scanned;
    StickPlan other;
    bool deep = false;     // a deep scan of the disk, else a quick scan of its volume
    bool earlier = false;  // the file as an earlier version wrote it
    AtLoad attached = AtLoad::kBothSwapped;
    Mismatch refused = Mismatch::kNone;  // kNone: the scanned stick's files come back whole
};

TEST_F(LoadedDiskSwap, TheSwapRecoversTheScannedSticksFilesOrSaysWhy) {
    const StickPlan fat{"fat32", "TWINSTICK", "1234ABCD", StickPlan::kTheFiles};
    const StickPlan exfat{"exfat", "TWINSTICK", "", StickPlan::kNone};
    const StickPlan twin{"fat32", "TWINSTICK", "5678EF01", StickPlan::kOtherBytes};
    const SwapCase cases[] = {
        {"one label, another file system", fat, exfat},
        {"other labels",
         {"fat32", "STICKA", "1234ABCD", StickPlan::kTheFiles},
         {"exfat", "STICKB", "", StickPlan::kNone}},
        {"one file system and label, other serials", fat, twin},
        {"one file system and label, other serials, deep scan of the disk", fat, twin, true},
        {"one label, another file system, earlier version", fat, exfat, false, true},
        {"one label, another file system, earlier version, deep scan", fat, exfat, true, true},
        {"one file system and label, other serials, earlier version", fat, twin, false, true,
         AtLoad::kBothSwapped, Mismatch::kCannotTell},
        {"one file system and label, earlier version, only the scanned stick", fat, twin, false,
         true, AtLoad::kOnlyTheScanned},
        {"one file system and label, other serials, only the other stick", fat, twin, false, false,
         AtLoad::kOnlyTheOther, Mismatch::kAnotherDisk},
        {"one label, another file system, deep scan, only the other stick", fat, exfat, true, false,
         AtLoad::kOnlyTheOther, Mismatch::kAnotherDisk},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        const std::string scannedImage = MakeTwinStick(work / "a", c.scanned);
        const std::string otherImage = MakeTwinStick(work / "b", c.other);
        LoopDevice scanned(scannedImage, {"-r"});
        LoopDevice other(otherImage, {"-r"});
        ASSERT_FALSE(scanned.node().empty() || other.node().empty()) << "losetup failed";
        const std::string result = work / "stick.Velmora";
        {
            // Scanned and saved where the scanned stick is the first disk.
            LoopWorld world({scanned.name(), other.name()});
            ASSERT_TRUE(world.ScanToEnd(0, c.deep ? -1 : 0, c.deep));
            ASSERT_EQ(world.SaveOrLoad(*bridge_, 1, result), 0);
        }
        if (c.earlier)
            ASSERT_NO_FATAL_FAILURE(AsEarlierVersion(result));
        // Swapped: the other stick is the first disk now (the only one when
        // the scanned stick is gone).
        std::vector<std::string> now;
        if (c.attached != AtLoad::kOnlyTheScanned)
            now.push_back(other.name());
        if (c.attached != AtLoad::kOnlyTheOther)
            now.push_back(scanned.name());
        LoopWorld world(now);
        const int64_t code = world.SaveOrLoad(*bridge_, 0, result);
        const IBridge::LoadDevice device = bridge_->GetLoadDevice();
        if (c.refused != Mismatch::kNone) {
            EXPECT_EQ(code, SaveRestoreResult::kResultNoDevice);
            EXPECT_EQ(device.mismatch, c.refused);
            std::vector<std::string> named = {other.name()};
            if (c.refused == Mismatch::kCannotTell)
                named.push_back(scanned.name());
            std::sort(named.begin(), named.end());
            std::vector<std::string> candidates = device.candidates;
            std::sort(candidates.begin(), candidates.end());
            EXPECT_EQ(candidates, named);
            EXPECT_TRUE(VKUIScan::instance().GetFileSystemNode().empty());
            continue;
        }
        if (code != 0) {
            ADD_FAILURE() << "the load ended with " << code << ", refused as "
                          << static_cast<int>(device.mismatch);
            continue;
        }
        uint64_t bytes = 0;
        int64_t files = 0;
        bridge_->GetScanFileSize(&bytes, &files);
        EXPECT_GE(files, kTwinFiles);
        const std::string to = work / "recovered";
        const unsigned long long written = world.RecoverAll(to);
        const std::map<std::string, std::string> recovered = Recovered(to);
        int missing = 0, wrong = 0;
        for (int i = 0; i < kTwinFiles; ++i) {
            const std::vector<uint8_t> want = TwinFileBytes(i);
            auto it = recovered.find(TwinFileName(i).substr(1));
            if (it == recovered.end())
                ++missing;
            else if (it->second != std::string(want.begin(), want.end()))
                ++wrong;
        }
        EXPECT_EQ(missing, 0) << "of the " << kTwinFiles << " files, " << written
                              << " said written";
        EXPECT_EQ(wrong, 0) << "of the " << kTwinFiles << " files hold another disk's bytes, "
                            << written << " said written";
    }
}

// The program as it runs: root, started for a user made for the test, who
// owns the folder results are saved into; the sticks' nodes root's alone.
class ForAUser {
public:
    explicit ForAUser(const std::string& folder) {
        if (!user_.ok())
            return;
        uid_ = std::to_string(user_.uid());
        pkexec_.emplace("PKEXEC_UID", uid_.c_str());
        ok_ =
            ::chmod(folder.c_str(), 0755) == 0 && ::chown(folder.c_str(), user_.uid(), 65534) == 0;
    }
    bool ok() const { return ok_; }

private:
    velmora::test::MadeUser user_{false};
    std::string uid_;
    velmora::test::ScopedEnv sudo_{"SUDO_UID", nullptr};
    std::optional<velmora::test::ScopedEnv> pkexec_;
    bool ok_ = false;
};

// Zeros over the first 64 KiB of an image: a stick whose start was wiped.
bool WipeStart(const std::string& image) {
    const std::vector<uint8_t> zeros(64 << 10, 0);
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok =
        ::pwrite(fd, zeros.data(), zeros.size(), 0) == static_cast<ssize_t>(zeros.size());
    return ::close(fd) == 0 && ok;
}

// Two sticks of one size whose start was wiped (a damaged stick, this
// program's ordinary case), one deep-scanned and its result saved: nothing
// at their start is recognised, so their volumes tell nothing apart, and
// only the disk itself can (here a loop device's backing file). With both
// attached, the other first, the scanned one is taken, and what the deep
// scan found comes back with its bytes; with only the other, nothing is
// loaded, and the user hears that nothing shows it is the disk.
TEST_F(LoadedDiskSwap, WipedSticksAreToldApartByTheDiskItselfOrRefused) {
    TempDir work;
    ForAUser user(work.path());
    VELMORA_REQUIRE_TOOL(user.ok(), "useradd and userdel");
    const std::string scannedImage =
        MakeTwinStick(work / "a", {"fat32", "TWINSTICK", "1234ABCD", StickPlan::kTheFiles});
    const std::string otherImage =
        MakeTwinStick(work / "b", {"fat32", "TWINSTICK", "5678EF01", StickPlan::kOtherBytes});
    ASSERT_TRUE(WipeStart(scannedImage) && WipeStart(otherImage));
    LoopDevice scanned(scannedImage, {"-r"});
    LoopDevice other(otherImage, {"-r"});
    ASSERT_FALSE(scanned.node().empty() || other.node().empty()) << "losetup failed";
    const std::string result = work / "stick.Velmora";
    {
        LoopWorld world({scanned.name(), other.name()});
        ASSERT_TRUE(world.ScanToEnd(0, -1, true));
        ASSERT_EQ(world.SaveOrLoad(*bridge_, 1, result), 0);
    }
    {
        LoopWorld world({other.name()});
        EXPECT_EQ(world.SaveOrLoad(*bridge_, 0, result), SaveRestoreResult::kResultNoDevice);
        const IBridge::LoadDevice device = bridge_->GetLoadDevice();
        EXPECT_EQ(device.mismatch, Mismatch::kNothingTells);
        EXPECT_EQ(device.candidates, std::vector<std::string>{other.name()});
        EXPECT_FALSE(device.connected);
        EXPECT_TRUE(VKUIScan::instance().GetFileSystemNode().empty());
    }
    LoopWorld world({other.name(), scanned.name()});
    ASSERT_EQ(world.SaveOrLoad(*bridge_, 0, result), 0)
        << "refused as " << static_cast<int>(bridge_->GetLoadDevice().mismatch);
    int disk = -1, volume = -1;
    world.catalogue.GetDiskVolumeIndexByStorage(VKUIScan::instance().GetSavedStorage(), disk,
                                                volume);
    EXPECT_EQ(disk, 1) << "bound to the other stick";
    // Whatever the deep scan found comes back with the scanned stick's
    // bytes, never the other's.
    const std::string to = work / "recovered";
    world.RecoverAll(to);
    for (int i = 0; i < kTwinFiles; ++i) {
        const std::vector<uint8_t> want = TwinFileBytes(i);
        for (const auto& [name, bytes] : Recovered(to)) {
            if (name == TwinFileName(i).substr(1))
                EXPECT_TRUE(bytes == std::string(want.begin(), want.end())) << name;
        }
    }
}

// Only another stick of the same size, of another label and serial, at the
// scanned one's place: it is not called the scanned disk renamed (whoever
// renamed it would meet the other stick's bytes). Run for a user.
TEST_F(LoadedDiskSwap, AnotherStickAtItsPlaceIsNotCalledTheScannedOne) {
    TempDir work;
    ForAUser user(work.path());
    VELMORA_REQUIRE_TOOL(user.ok(), "useradd and userdel");
    const std::string scannedImage =
        MakeTwinStick(work / "a", {"fat32", "STICKA", "1234ABCD", StickPlan::kTheFiles});
    const std::string otherImage =
        MakeTwinStick(work / "b", {"fat32", "STICKB", "5678EF01", StickPlan::kOtherBytes});
    LoopDevice scanned(scannedImage, {"-r"});
    LoopDevice other(otherImage, {"-r"});
    ASSERT_FALSE(scanned.node().empty() || other.node().empty()) << "losetup failed";
    const std::string result = work / "stick.Velmora";
    {
        LoopWorld world({scanned.name()});
        ASSERT_TRUE(world.ScanToEnd(0, 0, false));
        ASSERT_EQ(world.SaveOrLoad(*bridge_, 1, result), 0);
    }
    LoopWorld world({other.name()});
    EXPECT_EQ(world.SaveOrLoad(*bridge_, 0, result), SaveRestoreResult::kResultNoDevice);
    const IBridge::LoadDevice device = bridge_->GetLoadDevice();
    EXPECT_FALSE(device.connected) << "called the scanned disk, renamed";
    EXPECT_TRUE(VKUIScan::instance().GetFileSystemNode().empty());
}

// A result loaded over the right stick, then the stick swapped for its
// twin (same file system, label and size) while the result is shown: the
// recovery asks the disk again, reads nothing from the twin, and the
// bridge tells the windows why.
TEST_F(LoadedDiskSwap, ARecoveryAfterTheSwapReadsNothing) {
    TempDir work;
    const std::string scannedImage =
        MakeTwinStick(work / "a", {"fat32", "TWINSTICK", "1234ABCD", StickPlan::kTheFiles});
    const std::string twinImage =
        MakeTwinStick(work / "b", {"fat32", "TWINSTICK", "5678EF01", StickPlan::kOtherBytes});
    LoopDevice scanned(scannedImage, {"-r"});
    ASSERT_FALSE(scanned.node().empty()) << "losetup failed";
    const std::string result = work / "stick.Velmora";
    {
        LoopWorld world({scanned.name()});
        ASSERT_TRUE(world.ScanToEnd(0, 0, false));
        ASSERT_EQ(world.SaveOrLoad(*bridge_, 1, result), 0);
    }
    LoopWorld world({scanned.name()});
    ASSERT_EQ(world.SaveOrLoad(*bridge_, 0, result), 0);
    EXPECT_EQ(bridge_->IsLoadedDiskChanged(), 0);
    ASSERT_TRUE(PutInPlace(scanned.node(), twinImage))
        << "LOOP_CHANGE_FD: " << std::strerror(errno);
    EXPECT_EQ(bridge_->IsLoadedDiskChanged(), 1);
    const std::string to = work / "recovered";
    EXPECT_EQ(world.RecoverAll(to), 0u);
    EXPECT_GE(VKUIController::GetRecoveryRefusedFiles(),
              static_cast<unsigned long long>(kTwinFiles));
    // Nothing but the list of the files not recovered.
    for (const auto& [name, bytes] : Recovered(to))
        EXPECT_EQ(name, std::string(VKUIRecovery::kRefusedListName).substr(1))
            << "written from the twin";
    // Back in place: the files come back whole.
    ASSERT_TRUE(PutInPlace(scanned.node(), scannedImage));
    EXPECT_EQ(bridge_->IsLoadedDiskChanged(), 0);
    const std::string again = work / "again";
    EXPECT_GE(world.RecoverAll(again), static_cast<unsigned long long>(kTwinFiles));
    const std::map<std::string, std::string> recovered = Recovered(again);
    for (int i = 0; i < kTwinFiles; ++i) {
        const std::vector<uint8_t> want = TwinFileBytes(i);
        auto it = recovered.find(TwinFileName(i).substr(1));
        ASSERT_NE(it, recovered.end()) << TwinFileName(i);
        EXPECT_TRUE(it->second == std::string(want.begin(), want.end())) << TwinFileName(i);
    }
}

// A disk's node as udev makes it: root's and group disk's alone. Put back
// as it was when the holder goes.
class DiskNode {
public:
    explicit DiskNode(const std::string& node) : node_(node) {
        struct stat st {};
        const struct group* disk = ::getgrnam("disk");
        saved_ = ::stat(node_.c_str(), &st) == 0;
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        ok_ = saved_ && disk != nullptr && ::chown(node_.c_str(), 0, disk->gr_gid) == 0 &&
              ::chmod(node_.c_str(), 0660) == 0;
    }
    ~DiskNode() {
        if (saved_) {
            ::chown(node_.c_str(), uid_, gid_);
            ::chmod(node_.c_str(), mode_);
        }
    }
    DiskNode(const DiskNode&) = delete;
    DiskNode& operator=(const DiskNode&) = delete;
    bool ok() const { return ok_; }

private:
    std::string node_;
    bool saved_ = false, ok_ = false;
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// What happens between the scan and the save.
enum class BeforeSave { kNothing, kSwappedForItsTwin, kPulled, kLoadedAgain, kLoadedThenPulled };

// Started for a user (PKEXEC_UID of a user made for the test, not in group
// disk) over sticks whose nodes only root and group disk may read, as the
// launcher runs the program on a person's machine: the save reads what
// identifies the disk as the program reads it, writes the file as the user,
// and the file names the scanned stick, whatever happened to the stick
// after its scan. A loaded result whose stick is gone cannot say which disk
// it is: its save fails, says why and writes nothing.
TEST_F(LoadedDiskSwap, SavedForAUserTheResultNamesTheScannedStick) {
    velmora::test::MadeUser user(false);
    ASSERT_TRUE(user.ok()) << "useradd failed";
    velmora::test::ScopedEnv sudo("SUDO_UID", nullptr);
    velmora::test::ScopedEnv pkexec("PKEXEC_UID", std::to_string(user.uid()).c_str());
    const std::string serial = "1234ABCD";
    const std::string twinSerial = "5678EF01";
    const struct {
        const char* what;
        BeforeSave before;
        int64_t code;
    } cases[] = {
        {"saved at once", BeforeSave::kNothing, SaveRestoreResult::kResultOk},
        {"saved after the stick was swapped for its twin", BeforeSave::kSwappedForItsTwin,
         SaveRestoreResult::kResultOk},
        {"saved after the stick was pulled", BeforeSave::kPulled, SaveRestoreResult::kResultOk},
        {"loaded and saved again", BeforeSave::kLoadedAgain, SaveRestoreResult::kResultOk},
        {"loaded, the stick pulled, saved again", BeforeSave::kLoadedThenPulled,
         SaveRestoreResult::kResultNoDiskIdentity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
        const std::string scannedImage =
            MakeTwinStick(work / "a", {"fat32", "TWINSTICK", serial, StickPlan::kTheFiles});
        const std::string twinImage =
            MakeTwinStick(work / "b", {"fat32", "TWINSTICK", twinSerial, StickPlan::kOtherBytes});
        // The user's own folder, where the results go.
        const std::string theirs = work / "theirs";
        ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(::chown(theirs.c_str(), user.uid(), 65534), 0);
        LoopDevice scanned(scannedImage, {"-r"});
        LoopDevice other(twinImage, {"-r"});
        ASSERT_FALSE(scanned.node().empty() || other.node().empty()) << "losetup failed";
        DiskNode scannedNode(scanned.node()), otherNode(other.node());
        ASSERT_TRUE(scannedNode.ok() && otherNode.ok()) << "no group disk to give the nodes";
        const std::string first = theirs + "/first.Velmora";
        const std::string result = theirs + "/stick.Velmora";
        const std::string scannedName = scanned.name();
        {
            LoopWorld world({scannedName, other.name()});
            ASSERT_TRUE(world.ScanToEnd(0, 0, false));
            switch (c.before) {
                case BeforeSave::kNothing:
                    break;
                case BeforeSave::kSwappedForItsTwin:
                    ASSERT_TRUE(PutInPlace(scanned.node(), twinImage))
                        << "LOOP_CHANGE_FD: " << std::strerror(errno);
                    break;
                // Pulled under the browser, which keeps its list of disks
                // meanwhile: the stick's device is there and reads nothing.
                case BeforeSave::kPulled:
                    scanned.Detach();
                    break;
                case BeforeSave::kLoadedAgain:
                case BeforeSave::kLoadedThenPulled:
                    ASSERT_EQ(world.SaveOrLoad(*bridge_, 1, first), 0);
                    ASSERT_EQ(world.SaveOrLoad(*bridge_, 0, first), 0);
                    if (c.before == BeforeSave::kLoadedThenPulled)
                        scanned.Detach();
                    break;
            }
            EXPECT_EQ(world.SaveOrLoad(*bridge_, 1, result), c.code);
        }
        struct stat st {};
        if (c.code != SaveRestoreResult::kResultOk) {
            EXPECT_NE(::stat(result.c_str(), &st), 0) << "a file was written";
            continue;
        }
        ASSERT_EQ(::stat(result.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user.uid()) << "not written as the user";
        const auto identities = velmora::test::SavedVolumeIdentities(result);
        ASSERT_TRUE(identities.has_value()) << "no identities frame";
        EXPECT_FALSE(identities->empty());
        EXPECT_TRUE(
            velmora::test::NamesSerial(*identities, velmora::test::FatVolumeIdBytes(serial)))
            << velmora::test::Describe(*identities);
        EXPECT_FALSE(
            velmora::test::NamesSerial(*identities, velmora::test::FatVolumeIdBytes(twinSerial)))
            << velmora::test::Describe(*identities);
    }
}

}  // namespace
