// A recovered file gets its name only once it is whole. While it is written
// it has no name at all (O_TMPFILE), or, on a file system that makes no
// unnamed files (exFAT through exfat-fuse here), a hidden part name that is
// locked while it is written. Whatever cuts a copy short (a kill of the
// program, a stop, a full destination, nothing readable) leaves no file
// under a final name, and a name taken while the copy ran is numbered when
// the file is named.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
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

std::vector<uint8_t> PatternBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 131 + (i >> 12) * 7) % 251);
    return bytes;
}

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
    static const std::regex form("\\..*\\.[0-9a-f]{8}\\.part");
    return entry.size() == example.size() &&
           entry.compare(0, example.size() - 13, example, 0, example.size() - 13) == 0 &&
           std::regex_match(entry, form);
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

// exFAT through exfat-fuse on a loop device: the file system without
// unnamed files. Mounted in the test program's own mount namespace, so that
// nothing stays mounted whatever ends the program.
class ExfatFuse {
public:
    ExfatFuse() {
        if (!velmora::test::IsRoot()) {
            why_ = "needs root for a loop device and a FUSE mount";
            return;
        }
        if (!velmora::test::RunProgram({"sh", "-c", "command -v mkfs.exfat mount.exfat-fuse"})) {
            why_ = "mkfs.exfat or mount.exfat-fuse";
            return;
        }
        if (!velmora::test::EnterOwnMountNamespace()) {
            why_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        // Reached by the user the program writes for in one test.
        ::chmod(dir_.path().c_str(), 0755);
        image_ = dir_ / "exfat.img";
        mount_ = dir_ / "mnt";
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, 96 * kMiB) != 0 ||
            !velmora::test::RunProgram({"mkfs.exfat", image_}) ||
            ::mkdir(mount_.c_str(), 0755) != 0) {
            if (fd >= 0)
                ::close(fd);
            why_ = "the exFAT image could not be made";
            return;
        }
        ::close(fd);
        loop_ = std::make_unique<velmora::test::LoopDevice>(image_);
        // Writable for every user (exFAT keeps no owners), as a desktop
        // mounts a stick for its user; the files belong to root.
        if (loop_->node().empty() ||
            !velmora::test::RunProgram(
                {"mount.exfat-fuse", "-o", "umask=0", loop_->node(), mount_})) {
            why_ = "exfat-fuse could not mount the image";
            return;
        }
        mounted_ = true;
    }
    ~ExfatFuse() {
        if (mounted_ && !velmora::test::RunProgram({"umount", mount_}))
            ::umount2(mount_.c_str(), MNT_DETACH);
    }
    const std::string& folder() const { return mount_; }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    TempDir dir_;
    std::string image_, mount_, why_;
    std::unique_ptr<velmora::test::LoopDevice> loop_;
    bool mounted_ = false;
};

// A destination and the way a recovered file gets its name there.
struct Road {
    std::string what;
    std::string base;  // the folder the test's destinations are made in
    bool unnamed;      // files without a name until whole
};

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
    static void SetUpTestSuite() { exfat_ = new ExfatFuse(); }
    static void TearDownTestSuite() {
        delete exfat_;
        exfat_ = nullptr;
    }

    // The test's own folder (the run's TMPDIR: ext4 or tmpfs, both with
    // unnamed files) and the exFAT mount. False when the mount is missing,
    // which fails the test where the tools are required.
    bool Roads(std::vector<Road>* roads) {
        roads->push_back({"unnamed until whole", tmp_.path(), true});
        if (exfat_->mounted()) {
            roads->push_back({"part file on exfat-fuse", exfat_->folder(), false});
            return true;
        }
        if (velmora::test::ToolsRequired())
            ADD_FAILURE() << "exFAT through FUSE: " << exfat_->why();
        return false;
    }

    // Where "Vol/big.bin" of a FAT tree goes in `destination`.
    static Placement PlaceBigFile(RecoveryPathBuilder& paths) {
        RecoveryPathBuilder::Place place;
        place.type = SEARCHER_FAT;
        place.folders = {"Vol"};
        place.name = "big.bin";
        return paths.PlacementFor(place);
    }

    static ExfatFuse* exfat_;
    TempDir tmp_;
};

ExfatFuse* RecoveredNames::exfat_ = nullptr;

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
    if (!Roads(&roads))
        GTEST_SKIP() << "exFAT through FUSE: " << exfat_->why();
    velmora::test::ScopedEnv pkexec("PKEXEC_UID", nullptr);
    velmora::test::ScopedEnv sudoUid("SUDO_UID", "65534");
    velmora::test::ScopedEnv sudoGid("SUDO_GID", "65534");
    Source source;
    Destination destination(exfat_->folder());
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
