// A recovered file gets its name only once it is whole. While it is written
// it has no name at all (O_TMPFILE), or, on a file system that makes no
// unnamed files (exFAT through exfat-fuse and FAT32 through fusefat here),
// a hidden part name that is locked while it is written. Whatever cuts a
// copy short (a kill of the program, a stop, a full destination, nothing
// readable) leaves no file under a final name, a name taken while the copy
// ran is numbered when the file is named (names that differ only in case
// too, where the destination does not tell case), and the part files a
// killed recovery left go at the next recovery into the destination.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DataRecovery.h"
#include "RecoveryOutput.h"
#include "RecoveryTestSupport.h"
#include "platform/UserFiles.h"
#include "support/MemoryStorageDevice.h"
#include "support/TestSupport.h"

using namespace rectest;
using velmora::recovery::Placement;
using velmora::recovery::RecoveryPathBuilder;
using velmora::test::MemoryStorageDevice;
using velmora::test::ReadFile;
using velmora::test::TempDir;

namespace {

constexpr int kSector = 512;
constexpr int kSpc = 8;
constexpr long long kCluster = kSector * kSpc;
constexpr long long kMiB = 1 << 20;
// Six of the copy's 4 MiB pieces: a kill after the first finds the file
// half written.
constexpr long long kFileBytes = 24 * kMiB;
// 2024-02-29 12:34:56 UTC in 100 ns ticks since 1601.
constexpr long long kModified = (1709210096LL + 11644473600LL) * 10000000LL;

// A disk whose reads all fail.
class DeadDisk final : public MemoryStorageDevice {
public:
    using MemoryStorageDevice::MemoryStorageDevice;
    int ReadSector(void*, long long, long long) override { return 0; }
};

// One large file found on a disk, and the recovery that copies it out.
struct Source {
    explicit Source(bool readable = true) {
        std::vector<uint8_t> bytes = PatternBytes(static_cast<size_t>(kFileBytes));
        disk = readable ? std::make_unique<MemoryStorageDevice>(std::move(bytes), kSector)
                        : std::make_unique<DeadDisk>(std::move(bytes), kSector);
        node.modified = kModified;
        partition = Partition(kSpc, kFileBytes / kSector);
        rec = std::make_unique<CDataRecovery>();
        std::vector<CSearchedPartitionInfo*> records{&partition};
        EXPECT_EQ(rec->Initialize(records, disk.get()), VK_OK);
        EXPECT_TRUE(Select(*rec, &node));
    }
    std::unique_ptr<MemoryStorageDevice> disk;
    RecNode node{"big.bin", kFileBytes, {{0, kFileBytes / kCluster}}};
    CSearchedPartitionInfo partition = Partition(kSpc, 0);
    std::unique_ptr<CDataRecovery> rec;
};

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether `entry` has the form of a part file of `name`
// (".NAME.XXXXXXXX.part"), which the clean-up of stale part files knows.
bool IsPartFileOf(const std::string& entry, const std::string& name) {
    const std::string example = velmora::platform::PartFileName(name, 0);
    return entry.size() == example.size() &&
           entry.compare(0, example.size() - 13, example, 0, example.size() - 13) == 0 &&
           IsPartFile(entry);
}

// Whether a write holds `path` locked, as a running recovery holds its
// part file.
bool HeldLocked(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Reports the copy's progress to `onPiece` at each piece written.
class PieceProgress : public IProgress {
public:
    explicit PieceProgress(std::function<bool(long long done)> onPiece)
        : onPiece_(std::move(onPiece)) {}
    void UpdateProgress(_PROGRESS_INFO* info) override {
        if (info->done > 0 && info->done < info->total && !stopped_)
            stopped_ = !onPiece_(info->done);
    }
    int Continued() override { return stopped_ ? 0 : 1; }
    int shouldBuild() override { return 0; }

private:
    std::function<bool(long long)> onPiece_;
    bool stopped_ = false;
};

// A FUSE file system that makes no unnamed files, does not tell case and
// takes no second name, where USB sticks are written: exFAT through
// exfat-fuse on a loop device, or FAT32 through fusefat on its image. The
// test program mounts it in its own mount namespace (entered before), so
// that nothing stays mounted whatever ends the program. Each case has its
// own: a case that breaks its mount (a fault that ends the FUSE server or
// damages the file system) fails on its own checks, and the next case
// writes to a mount made for it.
class FuseMount {
public:
    enum Kind { kExfatFuse, kFuseFat };
    explicit FuseMount(Kind kind) : kind_(kind) {
        const bool exfat = kind == kExfatFuse;
        if (!velmora::test::RunProgram({"sh", "-c",
                                        exfat ? "command -v mkfs.exfat mount.exfat-fuse"
                                              : "command -v mkfs.fat fusefat"})) {
            why_ = exfat ? "mkfs.exfat or mount.exfat-fuse" : "mkfs.fat or fusefat";
            return;
        }
        // Reached by the user the program writes for in one test.
        ::chmod(dir_.path().c_str(), 0755);
        image_ = dir_ / "disk.img";
        mount_ = dir_ / "mnt";
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool made = fd >= 0 && ::ftruncate(fd, 96 * kMiB) == 0 &&
                          velmora::test::RunProgram(
                              exfat ? std::vector<std::string>{"mkfs.exfat", image_}
                                    : std::vector<std::string>{"mkfs.fat", "-F", "32", image_}) &&
                          ::mkdir(mount_.c_str(), 0755) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!made) {
            why_ = std::string("the ") + (exfat ? "exFAT" : "FAT32") + " image could not be made";
            return;
        }
        // Writable for every user (neither keeps owners), as a desktop
        // mounts a stick for its user; the files belong to root.
        std::vector<std::string> mount;
        if (exfat) {
            loop_ = std::make_unique<velmora::test::LoopDevice>(image_);
            if (loop_->node().empty()) {
                why_ = "no loop device could be attached";
                return;
            }
            mount = {"mount.exfat-fuse", "-o", "umask=0", loop_->node(), mount_};
        } else {
            mount = {"fusefat", "-o", "rw+,allow_other,umask=0", image_, mount_};
        }
        if (!velmora::test::RunProgram(mount)) {
            why_ = mount[0] + " could not mount the image";
            return;
        }
        mounted_ = true;
    }
    ~FuseMount() {
        if (mounted_ && !velmora::test::RunProgram({"umount", mount_}))
            ::umount2(mount_.c_str(), MNT_DETACH);
        if (!loop_)
            return;
        // The loop device goes once exfat-fuse, ending after the unmount,
        // has let go of it: waited for, so that cases one after another
        // leave no devices piling up.
        const std::string backing = "/sys/block/" + loop_->name() + "/loop/backing_file";
        std::error_code error;
        const std::string image = std::filesystem::canonical(image_, error).string();
        loop_.reset();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!image.empty() && velmora::test::ReadText(backing).rfind(image, 0) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const char* name() const { return kind_ == kExfatFuse ? "exfat-fuse" : "fusefat"; }
    const std::string& folder() const { return mount_; }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    Kind kind_;
    TempDir dir_;
    std::string image_, mount_, why_;
    std::unique_ptr<velmora::test::LoopDevice> loop_;
    bool mounted_ = false;
};

// A destination and the way a recovered file gets its name there.
struct Road {
    std::string what;
    std::string base;     // the folder the test's destinations are made in
    bool unnamed;         // files without a name until whole
    bool looked = false;  // named by a look at the name, then a rename
};

// Whether the file system of `folder` names a finished file by a look at the
// name and then a plain rename: it takes neither a rename that refuses to
// replace nor a second name. FUSE servers of the older interface take no
// rename flags (Debian 12's exfat-fuse, fusefat); Debian 13's exfat-fuse,
// of the newer one, refuses a taken name itself and so never gets there.
bool NamedByLookAndRename(const std::string& folder) {
    const std::string probe = folder + "/.naming-probe";
    const std::string renamed = probe + "-renamed";
    const std::string linked = probe + "-linked";
    velmora::test::WriteFile(probe, "x");
    if (::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE) == 0) {
        ::unlink(renamed.c_str());
        return false;
    }
    const bool flagsRefused = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    const bool linkTaken = flagsRefused && ::link(probe.c_str(), linked.c_str()) == 0;
    if (linkTaken)
        ::unlink(linked.c_str());
    ::unlink(probe.c_str());
    return flagsRefused && !linkTaken;
}

// A destination of its own below `base`, removed with what is in it.
class Destination {
public:
    explicit Destination(const std::string& base) {
        std::string pattern = base + "/dest-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~Destination() {
        std::error_code error;
        if (!path_.empty())
            std::filesystem::remove_all(path_, error);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class RecoveredNames : public ::testing::Test {
protected:
    // The mount namespace, once for the program (before any thread).
    static void SetUpTestSuite() {
        if (!velmora::test::IsRoot()) {
            why_ = "needs root for a loop device and a FUSE mount";
            return;
        }
        if (!velmora::test::EnterOwnMountNamespace()) {
            why_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
    }
    // The FUSE mounts, each case its own.
    void SetUp() override {
        if (!why_.empty())
            return;
        for (const FuseMount::Kind kind : {FuseMount::kExfatFuse, FuseMount::kFuseFat})
            mounts_.push_back(std::make_unique<FuseMount>(kind));
    }

    // The mounts that make no unnamed files and do not tell case, as roads.
    // False when one is missing, which fails the test where the tools are
    // required.
    bool FuseRoads(std::vector<Road>* roads) {
        bool all = !mounts_.empty();
        if (mounts_.empty() && velmora::test::ToolsRequired())
            ADD_FAILURE() << "FUSE destinations: " << why_;
        for (const auto& mount : mounts_) {
            if (mount->mounted()) {
                roads->push_back({std::string("part file on ") + mount->name(), mount->folder(),
                                  false, NamedByLookAndRename(mount->folder())});
                continue;
            }
            all = false;
            if (velmora::test::ToolsRequired())
                ADD_FAILURE() << mount->name() << ": " << mount->why();
        }
        return all;
    }

    // The test's own folder (the run's TMPDIR: ext4 or tmpfs, both with
    // unnamed files) and each FUSE mount (part files renamed by name alone;
    // fusefat also stamps a renamed file anew, so its dates are a check of
    // their own). False when a mount is missing, which fails the test where
    // the tools are required.
    bool Roads(std::vector<Road>* roads) {
        roads->push_back({"unnamed until whole", tmp_.path(), true});
        return FuseRoads(roads);
    }

    // The exfat-fuse mount; null when it is missing.
    const FuseMount* Exfat() const {
        for (const auto& mount : mounts_)
            if (mount->mounted() && std::string(mount->name()) == "exfat-fuse")
                return mount.get();
        return nullptr;
    }

    // Where "Vol/big.bin" of a FAT tree goes in `destination`.
    static Placement PlaceBigFile(RecoveryPathBuilder& paths) {
        RecoveryPathBuilder::Place place;
        place.type = SEARCHER_FAT;
        place.folders = {"Vol"};
        place.name = "big.bin";
        return paths.PlacementFor(place);
    }

    static std::string why_;
    std::vector<std::unique_ptr<FuseMount>> mounts_;
    TempDir tmp_;
};

std::string RecoveredNames::why_;

}  // namespace

// A recovery killed while a large file is written (the program killed with
// SIGKILL: nothing of it runs again) leaves no file under a final name; on
// exFAT its part file stays, unlocked, for the clean-up of stale part files.
// The next recovery into the folder writes the whole file under the name and
// clears the part file.
TEST_F(RecoveredNames, AKilledRecoveryLeavesNoFileUnderAFinalName) {
    std::vector<Road> roads;
    Roads(&roads);
    Source source;
    const std::vector<uint8_t> whole = PatternBytes(static_cast<size_t>(kFileBytes));
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        Destination destination(road.base);
        ASSERT_FALSE(destination.path().empty());
        RecoveryPathBuilder paths(destination.path(), "D");
        Placement placed = PlaceBigFile(paths);
        ASSERT_FALSE(placed.Empty());
        const std::string folder = paths.RootFor(SEARCHER_FAT) + "/Vol";
        ASSERT_EQ(placed.path, folder + "/big.bin");

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Killed once a piece is written, the next one on its way.
            PieceProgress kill([](long long) {
                ::kill(::getpid(), SIGKILL);
                return true;
            });
            source.rec->RecoverToPlace(placed, &kill, 0);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the copy ended before it was killed: " << status;

        const std::vector<std::string> left = NamesIn(folder);
        if (road.unnamed) {
            EXPECT_TRUE(left.empty()) << left.front();
        } else {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(IsPartFileOf(left[0], "big.bin")) << left[0];
            EXPECT_FALSE(HeldLocked(folder + "/" + left[0]));
        }

        // The next recovery finds the name free and takes it, and clears
        // the part file the killed one left.
        paths.Settle(placed.path);
        Placement again = PlaceBigFile(paths);
        ASSERT_EQ(source.rec->RecoverToPlace(again, nullptr, 0), VK_OK);
        EXPECT_EQ(again.path, folder + "/big.bin");
        EXPECT_TRUE(ReadFile(again.path) == whole);
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"big.bin"});
    }
}

// While the copy runs, nothing stands under the file's name: on exFAT only
// its part file, locked by the copy. A file planted under the name then is
// left alone, and the whole file takes the next free number when it is
// named, with its dates; the path reported is the one it got, and no part
// file is left.
TEST_F(RecoveredNames, ANameTakenWhileTheCopyRunsIsNumberedWhenTheFileIsNamed) {
    std::vector<Road> roads;
    Roads(&roads);
    Source source;
    const std::vector<uint8_t> whole = PatternBytes(static_cast<size_t>(kFileBytes));
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        Destination destination(road.base);
        RecoveryPathBuilder paths(destination.path(), "D");
        Placement placed = PlaceBigFile(paths);
        ASSERT_FALSE(placed.Empty());
        const std::string folder = paths.RootFor(SEARCHER_FAT) + "/Vol";
        int pieces = 0;
        PieceProgress midway([&](long long) {
            if (++pieces > 1)
                return true;
            const std::vector<std::string> now = NamesIn(folder);
            if (road.unnamed) {
                EXPECT_TRUE(now.empty()) << now.front();
            } else {
                EXPECT_EQ(now.size(), 1u);
                for (const std::string& name : now) {
                    EXPECT_TRUE(IsPartFileOf(name, "big.bin")) << name;
                    EXPECT_TRUE(HeldLocked(folder + "/" + name));
                }
            }
            velmora::test::WriteFile(folder + "/big.bin", std::string("planted"));
            return true;
        });
        ASSERT_EQ(source.rec->RecoverToPlace(placed, &midway, 0), VK_OK);
        EXPECT_EQ(pieces, 5);
        EXPECT_EQ(placed.path, folder + "/big_0001.bin");
        EXPECT_TRUE(ReadFile(placed.path) == whole);
        struct stat st {};
        ASSERT_EQ(::stat(placed.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1709210096);
        EXPECT_TRUE(velmora::test::ReadText(folder + "/big.bin") == "planted");
        EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"big.bin", "big_0001.bin"}));
    }
}

// A copy cut short by a stop, a full destination or a disk of which nothing
// can be read fails with its reason and leaves nothing in the folder: no
// file under the name and no part file.
TEST_F(RecoveredNames, ACopyCutShortLeavesNothingBehind) {
    std::vector<Road> roads;
    Roads(&roads);
    struct Case {
        const char* what;
        bool readable;
        bool stop;
        long long sizeLimit;  // the process's file size limit: a full disk
        uint32_t error;
    };
    const Case cases[] = {
        {"stopped after a piece", true, true, 0, kErrRecoveryStopped},
        {"a full destination", true, false, 10 * kMiB, kErrRecoveryWrite},
        {"nothing readable", false, false, 0, kErrRecoveryUnreadable},
    };
    for (const Road& road : roads) {
        for (const Case& c : cases) {
            SCOPED_TRACE(road.what + ", " + c.what);
            Source source(c.readable);
            Destination destination(road.base);
            RecoveryPathBuilder paths(destination.path(), "D");
            Placement placed = PlaceBigFile(paths);
            ASSERT_FALSE(placed.Empty());
            const std::string folder = paths.RootFor(SEARCHER_FAT) + "/Vol";
            PieceProgress progress([&](long long) { return !c.stop; });
            struct rlimit saved {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
            if (c.sizeLimit > 0) {
                struct rlimit small = saved;
                small.rlim_cur = static_cast<rlim_t>(c.sizeLimit);
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            const VKRESULT r = source.rec->RecoverToPlace(placed, &progress, 0);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, oldHandler);
            EXPECT_TRUE(ResultIs(r, kModuleDataRecovery, c.error)) << Hex(r);
            EXPECT_EQ(NamesIn(folder), std::vector<std::string>{});
            EXPECT_FALSE(placed.made);
        }
    }
}

// The dates are part of what comes back: a file whose dates could not be
// set is reported, though it is whole and has its name. Here the program
// writes for a user other than the one exFAT through FUSE gives every file
// to, and only the owner may set a file's dates.
TEST_F(RecoveredNames, DatesThatCannotBeSetAreReported) {
    std::vector<Road> roads;
    const FuseMount* exfat = Roads(&roads) ? Exfat() : nullptr;
    if (exfat == nullptr)
        GTEST_SKIP() << "exFAT through FUSE is not mounted";
    velmora::test::ScopedEnv pkexec("PKEXEC_UID", nullptr);
    velmora::test::ScopedEnv sudoUid("SUDO_UID", "65534");
    velmora::test::ScopedEnv sudoGid("SUDO_GID", "65534");
    Source source;
    Destination destination(exfat->folder());
    RecoveryPathBuilder paths(destination.path(), "D");
    Placement placed = PlaceBigFile(paths);
    ASSERT_FALSE(placed.Empty());
    RecordingProgress progress;
    const VKRESULT r = source.rec->RecoverToPlace(placed, &progress, 0);
    EXPECT_TRUE(ResultIs(r, kModuleDataRecovery, kErrRecoveryTimes)) << Hex(r);
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_TRUE(ResultIs(progress.reports.back().result, kModuleDataRecovery, kErrRecoveryTimes));
    EXPECT_EQ(placed.path, paths.RootFor(SEARCHER_FAT) + "/Vol/big.bin");
    EXPECT_TRUE(ReadFile(placed.path) == PatternBytes(static_cast<size_t>(kFileBytes)));
}

namespace {

using velmora::platform::PartFileMoment;

// Meets the program's two files in flight at their naming where a name is
// looked at and then renamed to (a part file on FUSE): a file whose name
// was just found free is held there until the other copy has come there
// too, or waits to name its file while this one is named, or has nothing
// left to copy. Without one namer at a time both copies then look before
// either renames; with it, the other copy waits for the namer every time.
class NamingMeeting {
public:
    explicit NamingMeeting(int copiers) {
        std::lock_guard<std::mutex> hold(lock_);
        running_ = copiers;
        copies_.clear();
        waits_ = 0;
        velmora::platform::SetPartFileStepForTests(&Step);
    }
    ~NamingMeeting() { velmora::platform::SetPartFileStepForTests(nullptr); }
    NamingMeeting(const NamingMeeting&) = delete;
    NamingMeeting& operator=(const NamingMeeting&) = delete;
    // A copier has nothing left to copy.
    static void CopierDone() {
        std::lock_guard<std::mutex> hold(lock_);
        --running_;
        changed_.notify_all();
    }
    // How often a copy waited for the other's naming.
    static int Waits() {
        std::lock_guard<std::mutex> hold(lock_);
        return waits_;
    }

private:
    struct Copy {
        bool waitsForNamer = false;  // from its wait until its own naming
        bool atNaming = false;       // held at its naming
        bool met = false;            // another came to its naming meanwhile
    };
    static void Step(int, PartFileMoment moment) {
        std::unique_lock<std::mutex> hold(lock_);
        Copy& self = copies_[std::this_thread::get_id()];
        if (moment == PartFileMoment::kNamerBusy) {
            self.waitsForNamer = true;
            ++waits_;
            changed_.notify_all();
            return;
        }
        if (moment != PartFileMoment::kNaming)
            return;
        self.waitsForNamer = false;
        for (auto& [thread, other] : copies_) {
            if (&other != &self && other.atNaming && !other.met) {
                other.met = true;
                changed_.notify_all();
                return;
            }
        }
        self.atNaming = true;
        self.met = false;
        changed_.wait(hold, [&] {
            if (self.met || running_ <= 1)
                return true;
            for (const auto& [thread, other] : copies_)
                if (&other != &self && other.waitsForNamer)
                    return true;
            return false;
        });
        self.atNaming = false;
        self.met = false;
    }

    static inline std::mutex lock_;
    static inline std::condition_variable changed_;
    static inline std::map<std::thread::id, Copy> copies_;
    static inline int running_ = 0;
    static inline int waits_ = 0;
};

// Files of one folder whose names differ only in case, each its own bytes,
// on a disk, and the recovery that copies them.
struct CaseTwins {
    static constexpr long long kClusters = 4;  // 16 KiB a file
    explicit CaseTwins(size_t pairs) {
        const size_t files = 2 * pairs;
        bytes = PatternBytes(files * kClusters * kCluster + kCluster);
        // Each file's first bytes say which it is: the pattern repeats.
        for (size_t i = 0; i < files; ++i)
            std::snprintf(reinterpret_cast<char*>(&bytes[i * kClusters * kCluster]), 16,
                          "file %03zu", i);
        disk = std::make_unique<MemoryStorageDevice>(bytes, kSector);
        partition = Partition(kSpc, static_cast<long long>(bytes.size()) / kSector);
        for (size_t i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, i % 2 == 0 ? "Report%03zu.doc" : "REPORT%03zu.DOC",
                          i / 2);
            nodes.push_back(std::make_unique<RecNode>(
                name, kClusters * kCluster,
                std::vector<DataRun>{{static_cast<long long>(i) * kClusters, kClusters}}));
            nodes.back()->modified = kModified;
        }
        rec = std::make_unique<CDataRecovery>();
        std::vector<CSearchedPartitionInfo*> records{&partition};
        EXPECT_EQ(rec->Initialize(records, disk.get()), VK_OK);
    }
    std::vector<uint8_t> BytesOf(size_t file) const {
        const auto from = bytes.begin() + static_cast<long>(file * kClusters * kCluster);
        return {from, from + kClusters * kCluster};
    }
    std::vector<uint8_t> bytes;
    std::unique_ptr<MemoryStorageDevice> disk;
    CSearchedPartitionInfo partition = Partition(kSpc, 0);
    std::vector<std::unique_ptr<RecNode>> nodes;
    std::unique_ptr<CDataRecovery> rec;
};

}  // namespace

// Where the destination does not tell case (FAT32 and exFAT through FUSE,
// as USB sticks are written), "Report000.doc" and "REPORT000.DOC" are one
// name. Both are placed ahead of their copies, as a recovery places a
// batch, and copied at once, two files in flight (where the names are
// looked at and then renamed to, meeting at their naming every time): each
// comes back whole, the second of a pair under the next free number, none
// replaces another, and the files counted recovered are the files in the
// folder.
TEST_F(RecoveredNames, CaseTwinsInFlightAllArriveWhereTheDestinationTellsNoCase) {
    std::vector<Road> roads;
    if (!FuseRoads(&roads) && roads.empty())
        GTEST_SKIP() << "no FUSE destination: " << why_;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        // fusefat takes a quarter of a second a file in a folder of a few
        // hundred: fewer pairs there, which meet at their naming all the
        // same.
        CaseTwins source(road.what.find("fusefat") != std::string::npos ? 40 : 150);
        Destination destination(road.base);
        ASSERT_FALSE(destination.path().empty());
        RecoveryPathBuilder paths(destination.path(), "D");
        std::vector<Placement> placed;
        for (const auto& node : source.nodes) {
            RecoveryPathBuilder::Place place;
            place.type = SEARCHER_FAT;
            place.folders = {"Vol"};
            place.name = node->GetFileName();
            placed.push_back(paths.PlacementFor(place));
            ASSERT_FALSE(placed.back().Empty());
        }
        const std::string folder = paths.RootFor(SEARCHER_FAT) + "/Vol";

        std::vector<VKRESULT> results(placed.size(), VK_OK);
        std::atomic<size_t> next{0};
        {
            NamingMeeting meeting(velmora::recovery::kRecoveryFilesInFlight);
            const auto copier = [&] {
                for (size_t i = next++; i < placed.size(); i = next++) {
                    results[i] = Select(*source.rec, source.nodes[i].get())
                                     ? source.rec->RecoverToPlace(placed[i], nullptr, 0)
                                     : VK_ERROR(kModuleDataRecovery, kErrRecoveryNoNode);
                }
                source.rec->SetRecoverNode(nullptr);
                NamingMeeting::CopierDone();
            };
            std::vector<std::thread> copiers;
            for (int t = 0; t < velmora::recovery::kRecoveryFilesInFlight; ++t)
                copiers.emplace_back(copier);
            for (std::thread& thread : copiers)
                thread.join();
            // The two copies did meet at their naming.
            if (road.looked)
                EXPECT_GT(NamingMeeting::Waits(), 0);
        }

        size_t recovered = 0;
        std::vector<std::string> wrong;
        for (size_t i = 0; i < placed.size(); ++i) {
            if (ResultFailed(results[i]))
                continue;
            ++recovered;
            if (ReadFile(placed[i].path) != source.BytesOf(i))
                wrong.push_back(source.nodes[i]->GetFileName() + (" at " + placed[i].path));
        }
        const std::vector<std::string> names = NamesIn(folder);
        EXPECT_EQ(recovered, placed.size());
        EXPECT_EQ(names.size(), recovered) << "files counted recovered and files in the folder";
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " not there whole under the name given, "
                                   << (wrong.empty() ? "" : wrong.front());
        EXPECT_EQ(std::count_if(names.begin(), names.end(), IsPartFile), 0);
    }
}

namespace {

// Swaps another file in for the part file about to be renamed.
void SwapThePartFile(int dirFd, PartFileMoment moment) {
    if (moment != PartFileMoment::kNaming)
        return;
    std::string part;
    for (const std::string& name : NamesIn(velmora::platform::PathOfDescriptor(dirFd)))
        if (IsPartFile(name))
            part = name;
    const int fd = ::openat(dirFd, "stranger", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        EXPECT_EQ(::write(fd, "not the file", 12), 12);
        ::close(fd);
    }
    EXPECT_EQ(::renameat(dirFd, "stranger", dirFd, part.c_str()), 0) << part;
}

}  // namespace

// What a recovery counts recovered is the file its name leads to: where a
// name is looked at and then renamed to, and something else stands under
// the name after the rename, the file is reported failed, and what stands
// there is left alone.
TEST_F(RecoveredNames, ANameThatLeadsToAnotherFileAfterItsRenameIsNoFileRecovered) {
    std::vector<Road> roads;
    if (!FuseRoads(&roads) && roads.empty())
        GTEST_SKIP() << "no FUSE destination: " << why_;
    Source source;
    int looked = 0;
    for (const Road& road : roads) {
        if (!road.looked)
            continue;
        ++looked;
        SCOPED_TRACE(road.what);
        Destination destination(road.base);
        RecoveryPathBuilder paths(destination.path(), "D");
        Placement placed = PlaceBigFile(paths);
        ASSERT_FALSE(placed.Empty());
        velmora::platform::SetPartFileStepForTests(&SwapThePartFile);
        const VKRESULT r = source.rec->RecoverToPlace(placed, nullptr, 0);
        velmora::platform::SetPartFileStepForTests(nullptr);
        EXPECT_TRUE(ResultIs(r, kModuleDataRecovery, kErrRecoveryOpenTarget)) << Hex(r);
        EXPECT_FALSE(placed.made);
        const std::string folder = paths.RootFor(SEARCHER_FAT) + "/Vol";
        EXPECT_EQ(velmora::test::ReadText(folder + "/big.bin"), "not the file");
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"big.bin"});
    }
    // fusefat names so on either release.
    if (looked == 0 && velmora::test::ToolsRequired())
        ADD_FAILURE() << "no FUSE destination names its files by a look and a rename";
}

// A recovery killed while it writes leaves its part file in its numbered
// folder, where no later recovery writes again (each makes a numbered
// folder of its own). The next recovery into the destination clears the
// user's own stale part files of every numbered folder there, of any tree
// and any day, at any depth, once it writes a part file itself; a part file
// a running recovery holds stays, and so does everything outside the
// numbered folders.
TEST_F(RecoveredNames, AKilledRecoverysPartFilesGoAtTheNextRecoveryIntoTheDestination) {
    std::vector<Road> roads;
    if (!FuseRoads(&roads) && roads.empty())
        GTEST_SKIP() << "no FUSE destination: " << why_;
    Source source;
    const std::vector<uint8_t> whole = PatternBytes(static_cast<size_t>(kFileBytes));
    const struct Row {
        const char* what;
        std::string path;  // below the destination
        bool held;
        bool removed;
    } rows[] = {
        {"another tree's, another day's, deeper",
         "ExFat_Recovered Data2020-01-01_0002/Vol/Sub/.a.jpg.0badf00d.part", false, true},
        {"the number alone", "0003/.b.doc.00c0ffee.part", false, true},
        {"a running recovery's", "Fat_D_0004/Vol/.c.bin.00000004.part", true, false},
        {"in a folder of the user's own", "Mine/.d.bin.00000005.part", false, false},
        {"in the destination itself", ".e.bin.00000006.part", false, false},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        Destination destination(road.base);
        ASSERT_FALSE(destination.path().empty());
        // The earlier recovery, killed once a piece of its file is written.
        {
            RecoveryPathBuilder earlier(destination.path(), "D");
            Placement placed = PlaceBigFile(earlier);
            ASSERT_EQ(placed.path, destination.path() + "/Fat_D_0001/Vol/big.bin");
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                PieceProgress kill([](long long) {
                    ::kill(::getpid(), SIGKILL);
                    return true;
                });
                source.rec->RecoverToPlace(placed, &kill, 0);
                ::_exit(3);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended before it was killed: " << status;
        }
        const std::string killedIn = destination.path() + "/Fat_D_0001/Vol";
        ASSERT_EQ(NamesIn(killedIn).size(), 1u);
        ASSERT_TRUE(IsPartFile(NamesIn(killedIn)[0]));

        std::vector<int> holds;
        for (const Row& row : rows) {
            const std::string path = destination.path() + "/" + row.path;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            velmora::test::WriteFile(path, std::string(row.what));
            if (row.held) {
                holds.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(::flock(holds.back(), LOCK_EX), 0);
            }
        }

        RecoveryPathBuilder paths(destination.path(), "D");
        Placement again = PlaceBigFile(paths);
        ASSERT_EQ(again.path, destination.path() + "/Fat_D_0002/Vol/big.bin");
        ASSERT_EQ(source.rec->RecoverToPlace(again, nullptr, 0), VK_OK);
        EXPECT_TRUE(ReadFile(again.path) == whole);
        for (const int fd : holds)
            ::close(fd);

        EXPECT_EQ(NamesIn(killedIn), std::vector<std::string>{}) << "the killed one's part file";
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(!PathExists(destination.path() + "/" + row.path), row.removed);
        }
    }
}
