// Recovered files on an rclone mount of a local folder, as a user mounts a
// cloud folder: rclone takes no rename that refuses to replace (EINVAL) and
// makes no second name (linkat answers EIO), numbers its files by their
// path (a rename gives the file a new number), and without its cache writes
// a file out only when it is closed. Every file still arrives whole under
// its name, a taken name is numbered and never replaced, and a file that
// fails leaves no part file behind. The program acts for a user made for
// the test (PKEXEC_UID); rclone runs as root for that user, in the test
// program's own mount namespace, so that nothing stays mounted whatever
// ends the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DataRecovery.h"
#include "RecoveryOutput.h"
#include "RecoveryTestSupport.h"
#include "ResultCode.h"
#include "platform/UserFiles.h"
#include "support/LocalUsers.h"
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
// 2024-02-29 12:34:56 UTC in 100 ns ticks since 1601.
constexpr long long kModified = (1709210096LL + 11644473600LL) * 10000000LL;

// Every name below `folder`, at any depth, relative to it.
std::vector<std::string> NamesBelow(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        names.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> PartFilesBelow(const std::string& folder) {
    std::vector<std::string> parts;
    for (const std::string& name : NamesBelow(folder))
        if (IsPartFile(std::filesystem::path(name).filename().string()))
            parts.push_back(name);
    return parts;
}

// Whether `folder` is a mount point of the calling process's namespace.
bool MountedAt(const std::string& folder) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
        size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field)
            at = line.find(' ', at + 1);
        if (at != std::string::npos && line.compare(at + 1, folder.size() + 1, folder + " ") == 0)
            return true;
    }
    return false;
}

// `rclone mount` of the local folder `backing` at a mount point of its
// own, for the user `uid` (files shown as theirs, reached by them:
// allow_other), with the VFS cache mode given ("off": files are written
// through as they are written, and out when closed; "writes": written to
// the cache in `cacheDir` first). rclone runs in the foreground as a child
// of the test, which it does not outlive.
class RcloneMount {
public:
    RcloneMount(const std::string& backing, const std::string& cacheMode,
                const std::string& cacheDir, uid_t uid, gid_t gid) {
        std::string rclone;
        if (!velmora::test::RunProgram({"sh", "-c", "command -v rclone"}, &rclone)) {
            why_ = "rclone is not installed";
            return;
        }
        rclone.erase(rclone.find_last_not_of("\n") + 1);
        ::chmod(dir_.path().c_str(), 0755);
        mount_ = dir_ / "mnt";
        const std::string log = dir_ / "rclone.log";
        if (::mkdir(mount_.c_str(), 0755) != 0) {
            why_ = "no mount point";
            return;
        }
        const std::vector<std::string> args = {rclone,
                                               "mount",
                                               backing,
                                               mount_,
                                               "--config",
                                               dir_ / "none.conf",
                                               "--vfs-cache-mode",
                                               cacheMode,
                                               "--cache-dir",
                                               cacheDir,
                                               "--allow-other",
                                               "--uid",
                                               std::to_string(uid),
                                               "--gid",
                                               std::to_string(gid)};
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            // Ended with the test, which unmounts it otherwise.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(126);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (child_ < 0) {
            why_ = "no process for rclone";
            return;
        }
        // Ready once the mount stands, or failed once rclone has ended.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!MountedAt(mount_)) {
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_ ||
                std::chrono::steady_clock::now() > until) {
                if (::kill(child_, SIGTERM) == 0)
                    ::waitpid(child_, &status, 0);
                child_ = -1;
                why_ = "rclone did not mount: " + velmora::test::ReadText(log);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~RcloneMount() {
        if (child_ < 0)
            return;
        if (!velmora::test::RunProgram({"fusermount", "-u", mount_}) &&
            !velmora::test::RunProgram({"umount", mount_}))
            ::umount2(mount_.c_str(), MNT_DETACH);
        ::kill(child_, SIGTERM);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    RcloneMount(const RcloneMount&) = delete;
    RcloneMount& operator=(const RcloneMount&) = delete;

    bool mounted() const { return child_ > 0; }
    const std::string& folder() const { return mount_; }
    const std::string& why() const { return why_; }

private:
    TempDir dir_;
    std::string mount_, why_;
    pid_t child_ = -1;
};

// A tmpfs of `bytes` at a folder of its own: a destination that fills.
class SmallFolder {
public:
    explicit SmallFolder(long long bytes) {
        ::chmod(dir_.path().c_str(), 0755);
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           ("size=" + std::to_string(bytes) + ",mode=0755").c_str()) == 0;
    }
    ~SmallFolder() {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    bool mounted_ = false;
};

// Files found on a disk, each its own bytes, and the recovery that copies
// them.
struct Files {
    struct Wanted {
        std::string name;
        long long size;
    };
    explicit Files(const std::vector<Wanted>& wanted) {
        long long clusters = 0;
        for (const Wanted& file : wanted)
            clusters += (file.size + kCluster - 1) / kCluster;
        bytes.resize(static_cast<size_t>(clusters * kCluster));
        long long at = 0;
        unsigned seed = 0;
        for (const Wanted& file : wanted) {
            const long long count = (file.size + kCluster - 1) / kCluster;
            const std::vector<uint8_t> own = PatternBytes(static_cast<size_t>(file.size), ++seed);
            std::copy(own.begin(), own.end(), bytes.begin() + static_cast<long>(at * kCluster));
            nodes.push_back(
                std::make_unique<RecNode>(file.name, file.size, std::vector<DataRun>{{at, count}}));
            nodes.back()->modified = kModified;
            contents.push_back(own);
            at += count;
        }
        disk = std::make_unique<MemoryStorageDevice>(bytes, kSector);
        partition = Partition(kSpc, static_cast<long long>(bytes.size()) / kSector);
        rec = std::make_unique<CDataRecovery>();
        std::vector<CSearchedPartitionInfo*> records{&partition};
        EXPECT_EQ(rec->Initialize(records, disk.get()), VK_OK);
    }
    std::vector<uint8_t> bytes;
    std::unique_ptr<MemoryStorageDevice> disk;
    CSearchedPartitionInfo partition = Partition(kSpc, 0);
    std::vector<std::unique_ptr<RecNode>> nodes;
    std::vector<std::vector<uint8_t>> contents;
    std::unique_ptr<CDataRecovery> rec;
};

// Where a file of a FAT tree's folder "Vol" goes.
Placement PlaceInVol(RecoveryPathBuilder& paths, const std::string& name) {
    RecoveryPathBuilder::Place place;
    place.type = SEARCHER_FAT;
    place.folders = {"Vol"};
    place.name = name;
    return paths.PlacementFor(place);
}

// Stops the copy at its first piece.
class StopAtFirstPiece : public IProgress {
public:
    void UpdateProgress(_PROGRESS_INFO* info) override {
        if (info->done > 0 && info->done < info->total)
            stopped_ = true;
    }
    int Continued() override { return stopped_ ? 0 : 1; }
    int shouldBuild() override { return 0; }

private:
    bool stopped_ = false;
};

class RcloneDestination : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!velmora::test::IsRoot()) {
            why_ = "needs root for FUSE mounts and a user of its own";
            return;
        }
        if (!velmora::test::EnterOwnMountNamespace()) {
            why_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        ready_ = true;
    }

    void SetUp() override {
        if (!ready_) {
            if (velmora::test::ToolsRequired())
                FAIL() << why_;
            GTEST_SKIP() << why_;
        }
        ASSERT_TRUE(user_.ok());
        pkexec_ = std::make_unique<velmora::test::ScopedEnv>("PKEXEC_UID",
                                                             std::to_string(user_.uid()).c_str());
        // Reached by the user the program writes for.
        ::chmod(tmp_.path().c_str(), 0755);
    }

    // An rclone mount for the user, skipped (or failed where the tools are
    // required) when rclone cannot mount.
    std::unique_ptr<RcloneMount> Mount(const std::string& backing, const std::string& cacheMode,
                                       const std::string& cacheDir) {
        auto mount =
            std::make_unique<RcloneMount>(backing, cacheMode, cacheDir, user_.uid(), gid_t{65534});
        if (!mount->mounted()) {
            if (velmora::test::ToolsRequired())
                ADD_FAILURE() << mount->why();
            return nullptr;
        }
        return mount;
    }

    static inline bool ready_ = false;
    static inline std::string why_;
    velmora::test::MadeUser user_{false};
    std::unique_ptr<velmora::test::ScopedEnv> pkexec_;
    TempDir tmp_;
};

}  // namespace

// A recovery into rclone, with and without its cache: every file arrives
// whole under its name and with its date; a name taken before the file was
// named ("taken.doc", planted after its name was handed out) is left as it
// is and the file takes the next free number; no part file is left in the
// folder shown nor in the folder behind it; and a file taken back is known
// as the one made.
TEST_F(RcloneDestination, EveryFileArrivesWholeUnderItsNameAndNoTakenNameIsReplaced) {
    for (const std::string mode : {"off", "writes"}) {
        SCOPED_TRACE("--vfs-cache-mode " + mode);
        const std::string backing = tmp_ / ("backing-" + mode);
        ASSERT_EQ(::mkdir(backing.c_str(), 0755), 0);
        auto mount = Mount(backing, mode, tmp_ / ("cache-" + mode));
        if (!mount)
            return;
        Files source({{"photo.jpg", 9 * kMiB + 123},
                      {"notes.txt", 1000},
                      {"clip.mov", 600 * 1024},
                      {"taken.doc", 5000},
                      {"empty.txt", 0}});
        RecoveryPathBuilder paths(mount->folder(), "D");
        std::vector<Placement> placed;
        for (const auto& node : source.nodes) {
            placed.push_back(PlaceInVol(paths, node->GetFileName()));
            ASSERT_FALSE(placed.back().Empty());
        }
        const std::string folder = paths.RootFor(SEARCHER_FAT) + "/Vol";
        velmora::test::WriteFile(folder + "/taken.doc", std::string("the user's own"));

        std::vector<int> held;
        for (size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(source.nodes[i]->GetFileName());
            ASSERT_TRUE(Select(*source.rec, source.nodes[i].get()));
            const VKRESULT r = source.rec->RecoverToPlace(placed[i], nullptr, 0);
            // Held open from here on, as a copy in flight holds its file:
            // once the kernel forgets a file no one holds, rclone numbers
            // it anew by its path (see the take-back below).
            held.push_back(::open(placed[i].path.c_str(), O_RDONLY | O_CLOEXEC));
            EXPECT_EQ(r, VK_OK) << Hex(r);
            EXPECT_TRUE(placed[i].made);
            // The date before the bytes: right after a read rclone shows the
            // time of the read for a moment.
            struct stat st {};
            EXPECT_EQ(::stat(placed[i].path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1709210096);
            EXPECT_TRUE(ReadFile(placed[i].path) == source.contents[i]) << placed[i].path;
        }
        source.rec->SetRecoverNode(nullptr);
        EXPECT_EQ(placed[3].path, folder + "/taken_0001.doc");
        EXPECT_EQ(velmora::test::ReadText(folder + "/taken.doc"), "the user's own");
        const std::vector<std::string> expected = {"clip.mov",  "empty.txt", "notes.txt",
                                                   "photo.jpg", "taken.doc", "taken_0001.doc"};
        EXPECT_EQ(NamesBelow(folder), expected);
        EXPECT_EQ(PartFilesBelow(mount->folder()), std::vector<std::string>{});
        // A file the recovery takes back (a stop right after it was named)
        // is found as the very file made, and goes, also once the kernel
        // has looked its name up anew (its entries last a second): rclone
        // answers a look-up with a number of the path, not the file's own.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        struct stat byName {};
        while (::stat(placed[2].path.c_str(), &byName) == 0 &&
               byName.st_ino == placed[2].madeInode && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The kernel may have forgotten the file before it was held (the
        // memory other tests use makes it): rclone then numbers it anew,
        // and a file that cannot be shown to be the one made must stay,
        // whole. Kept while still shown as the one made is the fault.
        if (velmora::recovery::RemovePlacedFile(placed[2])) {
            EXPECT_FALSE(PathExists(folder + "/clip.mov"));
        } else {
            dev_t device = 0;
            ino_t inode = 0;
            ASSERT_EQ(velmora::platform::FreshNumbers(AT_FDCWD, placed[2].path.c_str(),
                                                      AT_SYMLINK_NOFOLLOW, &device, &inode),
                      0);
            EXPECT_NE(inode, placed[2].madeInode) << "kept, yet still the file made";
            EXPECT_TRUE(ReadFile(placed[2].path) == source.contents[2]);
            std::printf("[ NOTE ] %s was numbered anew before it was held: kept, whole\n",
                        placed[2].path.c_str());
        }
        for (const int fd : held)
            ::close(fd);
        // Without the cache the folder behind the mount has them already.
        if (mode == "off")
            EXPECT_EQ(PartFilesBelow(backing), std::vector<std::string>{});
    }
}

// A file that fails for a real reason is reported failed and leaves no part
// file of it behind: the folder behind the mount fills, the cache the
// files are written to first fills, or the copy is stopped (closed, its
// part file would be written out again after its removal). The next file
// into the same folder still arrives whole.
TEST_F(RcloneDestination, AFileThatFailsLeavesNoPartFile) {
    struct Case {
        const char* what;
        const char* mode;
        bool smallBacking;  // the folder behind the mount fills
        bool smallCache;    // the cache fills
        bool stop;
        uint32_t error;
    };
    const Case cases[] = {
        {"the folder behind the mount fills", "off", true, false, false, kErrRecoveryWrite},
        {"the cache fills", "writes", false, true, false, kErrRecoveryWrite},
        {"the copy is stopped", "off", false, false, true, kErrRecoveryStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallFolder small(6 * kMiB);
        ASSERT_TRUE(small.mounted()) << std::strerror(errno);
        const std::string backing = c.smallBacking ? small.path() + "/backing" : tmp_ / "backing";
        std::error_code error;
        std::filesystem::remove_all(tmp_ / "backing", error);
        ASSERT_EQ(::mkdir(backing.c_str(), 0755), 0);
        auto mount =
            Mount(backing, c.mode, c.smallCache ? small.path() + "/cache" : tmp_ / "cache");
        if (!mount)
            return;
        Files source({{"big.bin", 16 * kMiB}, {"after.bin", 300 * 1024}});
        RecoveryPathBuilder paths(mount->folder(), "D");
        Placement big = PlaceInVol(paths, "big.bin");
        ASSERT_FALSE(big.Empty());
        const std::string folder = paths.RootFor(SEARCHER_FAT) + "/Vol";

        ASSERT_TRUE(Select(*source.rec, source.nodes[0].get()));
        StopAtFirstPiece stop;
        const VKRESULT r = source.rec->RecoverToPlace(big, c.stop ? &stop : nullptr, 0);
        EXPECT_TRUE(ResultIs(r, kModuleDataRecovery, c.error)) << Hex(r);
        EXPECT_FALSE(big.made);
        EXPECT_EQ(NamesBelow(folder), std::vector<std::string>{});
        EXPECT_EQ(PartFilesBelow(backing), std::vector<std::string>{});

        // Room again for a small file.
        Placement after = PlaceInVol(paths, "after.bin");
        ASSERT_TRUE(Select(*source.rec, source.nodes[1].get()));
        EXPECT_EQ(source.rec->RecoverToPlace(after, nullptr, 0), VK_OK);
        source.rec->SetRecoverNode(nullptr);
        EXPECT_TRUE(ReadFile(after.path) == source.contents[1]);
        EXPECT_EQ(NamesBelow(folder), std::vector<std::string>{"after.bin"});
    }
}
