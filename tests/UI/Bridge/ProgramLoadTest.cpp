// Result files through the program's own bridge (the calls the windows
// make) over the program's scan road, and what the bridge tells the windows
// afterwards: the disk a load needs and cannot find, why a file is no scan
// result, an empty result loaded back; and the file-type table the program
// reads at its start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BridgeDoubles.h"
#include "BridgeSeam/VKBridge.h"
#include "EngineResultAdapters.h"
#include "ImageScanWorld.h"
#include "ScanSources.h"
#include "StartThread.h"
#include "VKUIController.h"
#include "VKUIScan.h"
#include "support/TestSupport.h"

using velmora::bridgetest::FixturePath;
using velmora::bridgetest::NotificationLog;
using velmora::bridgetest::ScanWorld;
using velmora::bridgetest::VolumePlan;
using velmora::seam::IBridge;
using velmora::seam::VKBridge;
using velmora::test::TempDir;

namespace {

// Made first in its process (each suite runs in one of its own): the
// bridge reads the type table when it is made. A program whose table is
// missing must be told which file it is, through the bridge the main window
// asks, or it would scan with every file counted as "other".
TEST(ProgramBridgeFileTypes, AMissingTypeTableIsNamed) {
    TempDir work;
    velmora::test::ScopedEnv env("VELMORA_WORK_PATH", work.path().c_str());
    VKBridge bridge(work / "lock");
    EXPECT_EQ(bridge.initFileType(), work / "FileType.plist");
}

// The program's scan road over a world's catalogue, for one test.
class ProgramRoad {
public:
    explicit ProgramRoad(VKUIDeviceData& catalogue) {
        velmora::bridge::InstallScanSources(&catalogue);
    }
    ~ProgramRoad() { velmora::bridge::UninstallScanSources(); }
    ProgramRoad(const ProgramRoad&) = delete;
    ProgramRoad& operator=(const ProgramRoad&) = delete;
};

// Drives the test's main loop until `done`, bounded.
bool RunUntil(ScanWorld& world, const std::function<bool()>& done) {
    return ScanWorld::WaitUntil(
        [&] {
            world.world.poster->RunPending();
            return done();
        },
        120);
}

// Saves (save 1) or loads (save 0) `path` through the bridge as the windows
// do, and gives the code the progress window reads at the end.
int64_t SaveOrLoad(VKBridge& bridge, ScanWorld& world, int save, const std::string& path) {
    NotificationLog finished("QueryProgressFinish");
    // The watch as the bridge starts it, without its relay to the windows'
    // notification centre (this test has no Qt main loop).
    VKUIController::RestorPostUIUpdate(save != 0 ? "QueryProgressInfo" : "NormalScranValue", save);
    bridge.beginSaveOrRestoreNode(save, path, std::nullopt);
    EXPECT_TRUE(RunUntil(world, [&] { return !finished.objects.empty(); }));
    velmora::bridge::JoinBackgroundThreads();
    world.world.poster->RunPending();
    uint64_t total = 0, current = 0;
    int64_t code = -1;
    bridge.GetSaveorRestoreProgress(&total, &current, &code, save);
    EXPECT_EQ(current, total);
    return code;
}

// A file of zeros of `bytes`, a disk with no file system on it.
std::string ZeroImage(const TempDir& dir, const std::string& name, off_t bytes) {
    const std::string path = dir / name;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
    return path;
}

class ProgramBridgeLoad : public ::testing::Test {
protected:
    void SetUp() override { bridge_ = std::make_unique<VKBridge>(dir_ / "lock"); }
    TempDir dir_;
    std::unique_ptr<VKBridge> bridge_;
};

// A result whose disk is not attached: the bridge names the disk as the
// file does, with its size, so that the user is told what to connect.
TEST_F(ProgramBridgeLoad, AMissingDiskIsNamedWithItsSize) {
    const std::string image = FixturePath("fat/fat16.img");
    if (!std::filesystem::exists(image))
        VELMORA_REQUIRE_TOOL(false, image + " was not made (the \"fixtures\" test)");
    const std::string result = dir_ / "scan.Velmora";
    SaveRestoreResult::DiskVolumeRecord scanned;
    {
        ScanWorld world(image, {{-1, 0, FS_FAT16}});
        ProgramRoad road(world.catalogue);
        ASSERT_TRUE(world.ScanToEnd(0, 0, false));
        scanned = SaveRestoreResult::DeviceRecordOf(world.enumerator.Volume(0), 0, 0);
        ASSERT_FALSE(scanned.name.empty());
        ASSERT_EQ(SaveOrLoad(*bridge_, world, 1, result), 0);
    }
    // Another disk is attached; the scanned one is not.
    ScanWorld other(ZeroImage(dir_, "other.img", 8 << 20), {{-1, 0, FS_FAT16}});
    ProgramRoad road(other.catalogue);
    EXPECT_EQ(SaveOrLoad(*bridge_, other, 0, result), SaveRestoreResult::kResultNoDevice);
    const IBridge::LoadDevice missing = bridge_->GetLoadDevice();
    EXPECT_EQ(missing.name, scanned.name);
    EXPECT_EQ(missing.size, scanned.size);
    EXPECT_EQ(missing.size, static_cast<int64_t>(std::filesystem::file_size(image)));
    EXPECT_TRUE(missing.image.empty());
    EXPECT_FALSE(missing.connected);
}

// A scan that found no file system it reads (a disk of zeros, quick and
// deep) is saved like any other. A disk of zeros names nothing, and this
// one (an image under a name of the test's own) says nothing of itself
// either: nothing shows that the disk attached is the one scanned, and the
// load says so rather than take it. (A real disk or loop device says who
// it is, and the empty result loads back over it: the empty-result walk.)
TEST_F(ProgramBridgeLoad, AnEmptyScanLoadsBackEmpty) {
    const std::string image = ZeroImage(dir_, "zeros.img", 16 << 20);
    const struct {
        const char* what;
        int volume;
        bool deep;
    } scans[] = {{"a quick scan of its volume", 0, false}, {"a deep scan of the disk", -1, true}};
    for (const auto& s : scans) {
        SCOPED_TRACE(s.what);
        ScanWorld world(image, {{-1, 0, FS_UNKNOWN}});
        ProgramRoad road(world.catalogue);
        ASSERT_TRUE(world.ScanToEnd(0, s.volume, s.deep));
        ASSERT_TRUE(VKUIScan::instance().GetFileSystemNode().empty());
        const std::string result = dir_ / "empty.Velmora";
        ASSERT_EQ(SaveOrLoad(*bridge_, world, 1, result), 0);
        EXPECT_EQ(SaveOrLoad(*bridge_, world, 0, result), SaveRestoreResult::kResultNoDevice);
        EXPECT_TRUE(VKUIScan::instance().GetFileSystemNode().empty());
        const IBridge::LoadDevice device = bridge_->GetLoadDevice();
        EXPECT_EQ(device.mismatch, IBridge::LoadDevice::Mismatch::kNothingTells);
        EXPECT_EQ(device.candidates.size(), 1u);
        EXPECT_FALSE(device.connected);
    }
}

// Files named as results that are none (nothing, random bytes, a pipe):
// the bridge tells the windows what each is.
TEST_F(ProgramBridgeLoad, AFileThatIsNoResultSaysWhat) {
    ScanWorld world(ZeroImage(dir_, "zeros.img", 8 << 20), {{-1, 0, FS_UNKNOWN}});
    ProgramRoad road(world.catalogue);
    velmora::test::WriteFile(dir_ / "empty.Velmora", std::string());
    velmora::test::WriteFile(dir_ / "random.Velmora", std::string(4096, '\x5a'));
    const std::string pipe = dir_ / "pipe.Velmora";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    using Why = IBridge::LoadUnreadable;
    const struct {
        std::string path;
        int64_t code;
        Why why;
    } cases[] = {
        {dir_ / "empty.Velmora", SaveRestoreResult::kResultBadHeader, Why::kEmpty},
        {dir_ / "random.Velmora", SaveRestoreResult::kResultBadHeader, Why::kNotAResult},
        {pipe, SaveRestoreResult::kResultCannotOpen, Why::kSpecialFile},
        {dir_ / "none.Velmora", SaveRestoreResult::kResultCannotOpen, Why::kMissing},
        {dir_.path(), SaveRestoreResult::kResultCannotOpen, Why::kFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SaveOrLoad(*bridge_, world, 0, c.path), c.code);
        EXPECT_EQ(bridge_->GetLoadUnreadable(), c.why);
    }
}

}  // namespace
