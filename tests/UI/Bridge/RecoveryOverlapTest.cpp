// The recovery with several files in flight against the same recovery with
// each file written before the next is read: quick scans of the fixture
// images of several file systems, every file ticked, recovered both ways
// into fresh folders (each file twice in a row, so that names clash); the trees
// must be the same byte for byte, with the same names, dates and counts; the
// same with the user stopping at several points. And a destination that
// fails part way, and the interface's news of incomplete files.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "EngineFactories.h"
#include "FatFixtureScan.h"
#include "FileNode.h"
#include "IRecoveryFilter.h"
#include "RecoveryControllers.h"
#include "RecoveryDoubles.h"
#include "StorageDeviceData.h"
#include "StorageDevices.h"
#include "Utility/MessageCenter.h"
#include "VKUIRecovery.h"
#include "support/TestSupport.h"

using velmora::bridgetest::CreateCompleteScanController;
using velmora::bridgetest::OpenVolumeImage;
using velmora::bridgetest::RunToEnd;
using velmora::bridgetest::ScanSourceDouble;
using velmora::test::TempDir;

namespace {

std::string FixturePath(const std::string& name) {
    return velmora::test::BinaryDir() + "/fixtures/" + name;
}

// A quick scan of one volume image, every file it shows ticked, served to
// the recovery as the scan operation would.
class VolumeScan : public IDrirectoryTree, public ScanSourceDouble {
public:
    VolumeScan(const std::string& image, int32_t type, _tagSearcherType searcher) {
        device_ = OpenVolumeImage(image, type, "VOL");
        if (!device_)
            return;
        controller = CreateCompleteScanController();
        RunToEnd progress;
        scanned_ = controller->StartDataRecovery(device_.get(), &progress, this) == VK_OK;
        for (IFileNode* node : files_)
            node->SetCheck(CHECK_CHECKED);
        // Every file listed twice in a row: the second copy lands beside
        // the first under a numbered name, which the pass must choose
        // while the first is still in flight.
        for (IFileNode* node : files_)
            types[0].insert(types[0].end(), {node, node});
        perRoot = [this, searcher](IFileNode*) -> IDataRecovery* {
            if (object_ == nullptr)
                object_ = controller->GetDataRecovery(searcher);
            return object_;
        };
    }
    ~VolumeScan() override {
        VKUIRecovery::instance().ReleaseDataRecovery();
        if (object_ != nullptr)
            object_->Release();
        if (controller != nullptr)
            controller->Release();
    }
    bool Scanned() const { return scanned_ && !files_.empty(); }

    void ShowNodes(IFileNode** nodes, unsigned count, int) override {
        for (unsigned i = 0; i < count; ++i)
            if (nodes[i] != nullptr && !nodes[i]->IsDirectory())
                files_.push_back(nodes[i]);
    }
    void ShowFilesystemNode(IFilesystemNode*) override {}

private:
    std::unique_ptr<IStorageDevice> device_;
    IDataRecovery* object_ = nullptr;
    std::vector<IFileNode*> files_;
    bool scanned_ = false;
};

struct PassCounts {
    uint64_t files = 0;
    uint64_t refused = 0;
    uint64_t bytes = 0;
    bool operator==(const PassCounts&) const = default;
};

void PrintTo(const PassCounts& c, std::ostream* os) {
    *os << c.files << " files, " << c.refused << " refused, " << c.bytes << " bytes";
}

// One pass of the recovery operation over the scan into `to`.
PassCounts RecoverAll(const std::string& to, int inFlight) {
    VKUIRecovery& op = VKUIRecovery::instance();
    VKUIRecovery::SetFilesInFlight(inFlight);
    op.SetRecoveryPath((to + "/").c_str());
    op.ClearCreateDirIndex();
    op.SetStatus(VK_OP_RUNNING);
    op.DoRecovery();
    return {op.GetRecoveriedFilesCnt(), op.GetRefusedFilesCnt(), op.GetRecoveriedFileSize()};
}

// Every entry below `root`: its kind, its bytes for a file, and a file's
// modification time when it was set from the scan (older than `since`).
std::map<std::string, std::string> TreeOf(const std::string& root, time_t since) {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root);
        struct stat st {};
        EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
        if (S_ISDIR(st.st_mode)) {
            tree[rel] = "folder";
            continue;
        }
        const std::vector<uint8_t> bytes = velmora::test::ReadFile(e.path());
        std::string entry(bytes.begin(), bytes.end());
        entry += st.st_mtime < since ? " dated " + std::to_string(st.st_mtime) : " undated";
        tree[rel] = entry;
    }
    return tree;
}

struct OverlapCase {
    const char* image;
    int32_t type;
    _tagSearcherType searcher;
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
    *os << c.image;
}

class OverlappedRecovery : public ::testing::TestWithParam<OverlapCase> {
protected:
    void SetUp() override { VKUIRecovery::instance().SetStatus(VK_OP_IDLE); }
    void TearDown() override {
        VKUIRecovery::SetFilesInFlight(VKUIRecovery::kFilesInFlightByDefault);
        VKUIRecovery::instance().SetStatus(VK_OP_IDLE);
    }
};

TEST_P(OverlappedRecovery, RecoversTheSameTreeAsOneFileAtATime) {
    const std::string image = FixturePath(GetParam().image);
    VELMORA_REQUIRE_FIXTURE_FILE(image);
    const time_t start = ::time(nullptr) - 5;
    VolumeScan scan(image, GetParam().type, GetParam().searcher);
    ASSERT_TRUE(scan.Scanned());
    TempDir overlapped, serial;
    const PassCounts many = RecoverAll(overlapped.path(), 4);
    const PassCounts one = RecoverAll(serial.path(), 1);
    EXPECT_EQ(many, one);
    EXPECT_GT(many.files, 0u);
    const auto a = TreeOf(overlapped.path(), start);
    const auto b = TreeOf(serial.path(), start);
    EXPECT_EQ(a.size(), b.size());
    for (const auto& [path, entry] : b) {
        const auto found = a.find(path);
        ASSERT_NE(found, a.end()) << path << " only where files came one at a time";
        EXPECT_TRUE(found->second == entry) << path << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OverlappedRecovery,
                         ::testing::Values(OverlapCase{"fat/fat16.img", FS_FAT16, SEARCHER_FAT},
                                           OverlapCase{"fat/fat32.img", FS_FAT32, SEARCHER_FAT},
                                           OverlapCase{"exfat/exfat.img", FS_EXFAT, SEARCHER_EXFAT},
                                           OverlapCase{"ntfs/ntfs.img", FS_NTFS, SEARCHER_NTFS},
                                           OverlapCase{"hfsplus/hfsplus.img", FS_HFSPLUS,
                                                       SEARCHER_HFSPLUS}),
                         [](const ::testing::TestParamInfo<OverlapCase>& info) {
                             std::string name = std::filesystem::path(info.param.image).stem();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Where the user stops: as the `file`-th file's copy begins (nothing of it
// written yet) or once it (or, empty, the next one with bytes) is whole,
// counted in the order the windows show the files.
struct StopCase {
    int file;
    bool whole;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << "file " << c.file << (c.whole ? " whole" : " begun");
}

struct StoppedPass {
    PassCounts counts;
    std::string notWritten;
    bool stopped = false;
};

// A pass stopped at `at`.
StoppedPass RecoverUntil(const std::string& to, int inFlight, StopCase at) {
    VKUIRecovery& op = VKUIRecovery::instance();
    int begun = 0;
    bool stopped = false;
    VKUIRecovery::WatchShownProgress([&](const _PROGRESS_INFO& info) {
        // A copy's first post says nothing of its size yet.
        if (info.total == 0 && info.done == 0 && info.result == 0)
            ++begun;
        const bool now = at.whole ? info.total > 0 && info.done == info.total : info.total == 0;
        if (!stopped && begun >= at.file && now && info.result == 0) {
            stopped = true;
            op.StopOperation(1);
        }
    });
    StoppedPass pass;
    pass.counts = RecoverAll(to, inFlight);
    VKUIRecovery::WatchShownProgress(nullptr);
    pass.stopped = stopped;
    const std::string list = op.GetRefusedListPath();
    if (!list.empty()) {
        const std::vector<uint8_t> bytes = velmora::test::ReadFile(list);
        pass.notWritten.assign(bytes.begin(), bytes.end());
    }
    return pass;
}

class OverlappedRecoveryStopped : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override { VKUIRecovery::instance().SetStatus(VK_OP_IDLE); }
    void TearDown() override {
        VKUIRecovery::WatchShownProgress(nullptr);
        VKUIRecovery::SetFilesInFlight(VKUIRecovery::kFilesInFlightByDefault);
        VKUIRecovery::instance().SetStatus(VK_OP_IDLE);
    }
};

// A stop leaves with files in flight exactly what it leaves when each file
// is written before the next is read: the files before the stop and the
// one it found whole, the same counts, the same list of files not written,
// no file or folder made for what came after.
TEST_P(OverlappedRecoveryStopped, LeavesWhatOneFileAtATimeLeaves) {
    const std::string image = FixturePath("ntfs/ntfs.img");
    VELMORA_REQUIRE_FIXTURE_FILE(image);
    const time_t start = ::time(nullptr) - 5;
    VolumeScan scan(image, FS_NTFS, SEARCHER_NTFS);
    ASSERT_TRUE(scan.Scanned());
    TempDir whole, overlapped, serial;
    const PassCounts all = RecoverAll(whole.path(), 4);
    const StoppedPass many = RecoverUntil(overlapped.path(), 4, GetParam());
    const StoppedPass one = RecoverUntil(serial.path(), 1, GetParam());
    ASSERT_TRUE(one.stopped && many.stopped) << "the stop point was never shown";
    EXPECT_LT(one.counts.files, all.files);
    EXPECT_EQ(many.counts, one.counts);
    EXPECT_EQ(many.notWritten, one.notWritten);
    // Every ticked file is either among those written or named in the list
    // of those not written (those the stop cut or never reached too), and
    // the count is of the files kept.
    EXPECT_EQ(all.refused, 0u);
    const auto listed =
        static_cast<uint64_t>(std::count(one.notWritten.begin(), one.notWritten.end(), '\n'));
    EXPECT_EQ(listed + one.counts.files, all.files) << one.notWritten;
    size_t kept = 0;
    for (const auto& [path, entry] : TreeOf(serial.path(), start))
        kept += entry != "folder" && path.find(VKUIRecovery::kRefusedListName) == std::string::npos;
    EXPECT_EQ(kept, one.counts.files);
    const auto a = TreeOf(overlapped.path(), start);
    const auto b = TreeOf(serial.path(), start);
    for (const auto& [path, entry] : b) {
        const auto found = a.find(path);
        EXPECT_TRUE(found != a.end() && found->second == entry)
            << path << (found == a.end() ? " only where files came one at a time" : " differs");
    }
    for (const auto& [path, entry] : a)
        EXPECT_TRUE(b.count(path) != 0) << path << " only where files were in flight";
}

INSTANTIATE_TEST_SUITE_P(StopPoints, OverlappedRecoveryStopped,
                         ::testing::Values(StopCase{1, false}, StopCase{1, true},
                                           StopCase{2, false}, StopCase{5, true},
                                           StopCase{9, false}, StopCase{12, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return "file" + std::to_string(info.param.file) +
                                    (info.param.whole ? "whole" : "begun");
                         });

// The destination refuses every write past a few KiB (a file-size limit
// stands in for a full disk, in a child so that nothing else of the run is
// limited), and the user stops at the pause: no file cut short is left or
// counted, and every file counted is there whole.
TEST(OverlappedRecoveryFailing, AWriteFailurePartWayLeavesOnlyWholeFilesCounted) {
    const std::string image = FixturePath("ntfs/ntfs.img");
    VELMORA_REQUIRE_FIXTURE_FILE(image);
    VolumeScan scan(image, FS_NTFS, SEARCHER_NTFS);
    ASSERT_TRUE(scan.Scanned());
    TempDir reference, out;
    const PassCounts whole = RecoverAll(reference.path(), 1);
    const auto wanted = TreeOf(reference.path(), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 3000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        VKUIRecovery& op = VKUIRecovery::instance();
        VKUIRecovery::SetFilesInFlight(VKUIRecovery::kFilesInFlightByDefault);
        op.SetRecoveryPath((out.path() + "/").c_str());
        op.ClearCreateDirIndex();
        op.SetStatus(VK_OP_RUNNING);
        // The pass pauses at the first file that did not fit; the user
        // stops there.
        std::thread stopper([&] {
            while (op.GetStatus() == VK_OP_RUNNING)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (op.GetStatus() == VK_OP_PAUSED)
                op.StopOperation(1);
        });
        op.DoRecovery();
        stopper.join();
        // Every file left and counted is whole.
        uint64_t left = 0;
        for (const auto& [path, entry] : TreeOf(out.path(), 0)) {
            if (entry == "folder" || path.find("files not recovered") != std::string::npos)
                continue;
            ++left;
            const auto found = wanted.find(path);
            if (found == wanted.end() || found->second != entry)
                ::_exit(2);
        }
        const uint64_t counted = op.GetRecoveriedFilesCnt();
        ::_exit(counted == left && counted < whole.files ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a file cut short or changed; 3: the count is wrong";
}

// The files the event relay says came back incomplete, by path below the
// destination, in the order the interface hears of them.
class IncompleteHeard : public INotifyCenter {
public:
    IncompleteHeard() {
        CMessageCenter* relay = CMessageCenter::Instance();
        relay->RegisterNotifyCenter(kKey, this);
        relay->SetDeliveryInterval(std::chrono::milliseconds(1));
    }
    ~IncompleteHeard() {
        CMessageCenter::Instance()->StopReceiveMessage();
        CMessageCenter::Instance()->UnregisterNotifyCenter(kKey);
    }
    void Listen() {
        heard_.clear();
        CMessageCenter::Instance()->StartReceiveMessage();
    }
    // Everything the pass pushed, once delivered.
    std::vector<std::string> Heard(const std::string& root) {
        CMessageCenter* relay = CMessageCenter::Instance();
        while (relay->QueuedCount() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Ends with the delivery under way.
        relay->StopReceiveMessage();
        std::vector<std::string> out;
        for (const std::string& path : heard_)
            out.push_back(path.rfind(root, 0) == 0 ? path.substr(root.size())
                                                   : "elsewhere " + path);
        return out;
    }
    void Notify(_MSG_EVENT* e) override {
        if (e->type == kEventFileIncomplete && e->length > 16)
            heard_.emplace_back(reinterpret_cast<const char*>(e->payload + 16));
    }

private:
    static constexpr int kKey = 0x1c0;
    // Written on the relay's thread, read once it has stopped.
    std::vector<std::string> heard_;
};

// The engine's object with the pass's first copy held back until three
// copies after it have ended, so that copies end out of the pass's order.
class FirstCopyHeldBack : public IDataRecovery {
public:
    explicit FirstCopyHeldBack(IDataRecovery* engine) : engine_(engine) {}
    VKRESULT Initialize(IFileSystemSearchController* searcher, IStorageDevice* device) override {
        return engine_->Initialize(searcher, device);
    }
    IFileReader* SetRecoverNode(IFileNode* node) override { return engine_->SetRecoverNode(node); }
    VKRESULT RecoverTo(const char* path, IProgress* progress, int limit) override {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            if (!firstTaken_) {
                firstTaken_ = true;
                // Bounded: a pass that keeps fewer files in flight goes on.
                ended_.wait_for(hold, std::chrono::seconds(10),
                                [this] { return endedCount_ >= 3; });
            }
        }
        const VKRESULT result = engine_->RecoverTo(path, progress, limit);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++endedCount_;
        }
        ended_.notify_all();
        return result;
    }
    int ReadSmallJPG(char* buffer, unsigned size) override {
        return engine_->ReadSmallJPG(buffer, size);
    }
    void Release() override {}
    int CopiesConcurrently() const override { return engine_->CopiesConcurrently(); }
    const CLostRanges& GetLostRanges() const override { return engine_->GetLostRanges(); }

private:
    IDataRecovery* engine_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool firstTaken_ = false;
    int endedCount_ = 0;
};

// Every file of the volume marked damaged comes back incomplete. The
// interface hears of them in the order the pass shows its files, as when
// each file is written before the next, though the copies end in another
// order; and, when the user stops, never of a file taken back.
TEST(OverlappedRecoveryIncomplete, TheInterfaceHearsInThePassOrderAndNeverOfAFileTakenBack) {
    const std::string image = FixturePath("ntfs/ntfs.img");
    VELMORA_REQUIRE_FIXTURE_FILE(image);
    VolumeScan scan(image, FS_NTFS, SEARCHER_NTFS);
    ASSERT_TRUE(scan.Scanned());
    for (IFileNode* node : scan.types[0]) {
        auto* file = dynamic_cast<CFileNode*>(node);
        ASSERT_NE(file, nullptr);
        file->MarkDamaged();
    }
    IDataRecovery* engine = scan.perRoot(nullptr);
    ASSERT_NE(engine, nullptr);
    const auto plain = scan.perRoot;
    IncompleteHeard relay;
    const struct {
        const char* what;
        std::optional<StopCase> stop;
    } cases[] = {{"whole pass", std::nullopt},
                 {"stopped at the second file", StopCase{2, false}},
                 {"stopped once the fifth is whole", StopCase{5, true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir serial, overlapped;
        scan.perRoot = plain;
        relay.Listen();
        if (c.stop)
            RecoverUntil(serial.path(), 1, *c.stop);
        else
            RecoverAll(serial.path(), 1);
        const std::vector<std::string> oneAtATime = relay.Heard(serial.path());

        FirstCopyHeldBack held(engine);
        scan.perRoot = [&held](IFileNode*) -> IDataRecovery* { return &held; };
        relay.Listen();
        if (c.stop)
            RecoverUntil(overlapped.path(), 4, *c.stop);
        else
            RecoverAll(overlapped.path(), 4);
        const std::vector<std::string> inFlight = relay.Heard(overlapped.path());
        scan.perRoot = plain;

        EXPECT_FALSE(oneAtATime.empty());
        EXPECT_EQ(inFlight, oneAtATime);
        for (const std::string& path : inFlight)
            EXPECT_TRUE(std::filesystem::exists(overlapped.path() + path)) << path << " is gone";
    }
}

}  // namespace
