// Recovery of the files of a real FAT scan (tests/fixtures/fat/make_fat16.py)
// through the facade, checked against the fixture's manifest: the bytes,
// the folders, the numbered clashes, the owner, a destination that fills up
// and one on the scanned device, also where loop devices and FUSE mounts
// lead there.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BridgeDoubles.h"
#include "FatFixtureScan.h"
#include "FatScanSource.h"
#include "FixtureManifest.h"
#include "FuseMount.h"
#include "RecoveryDoubles.h"
#include "Utility/CatchExeception.h"
#include "VKUIController.h"
#include "VKUIPublic.h"
#include "VKUIRecovery.h"

using velmora::bridge::ScannedSet;
using velmora::bridgetest::BridgeWorld;
using velmora::bridgetest::FatFixtureScan;
using velmora::bridgetest::FatScanSource;
using velmora::bridgetest::ManifestFile;
using velmora::bridgetest::ManifestFiles;
using velmora::bridgetest::Sha256Of;
using velmora::test::LoopDevice;
using velmora::test::RunProgram;
using velmora::test::TempDir;

namespace {

class RecoveryOverScan : public ::testing::Test {
protected:
    void SetUp() override {
        // The scan's and the trees' traces would bury what a failed case
        // says under thousands of lines.
        CatchExeception::SetTracesEnabled(false);
        fat = FatFixtureScan::MadeAndScanned(images.path());
        if (!fat)
            return;
        source = std::make_unique<FatScanSource>(*fat);
        manifest = ManifestFiles(images / "fat16.json");
        ASSERT_FALSE(manifest.empty());
        VKUIRecovery::instance().SetStatus(VK_OP_IDLE);
        VKUIRecovery::instance().ResetParam();
    }
    void TearDown() override {
        VKUIRecovery::instance().SetStatus(VK_OP_IDLE);
        source.reset();
        CatchExeception::SetTracesEnabled(true);
    }

    void TickAll() {
        for (IFileNode* node : fat->Files())
            node->SetCheck(CHECK_CHECKED);
    }

    // Recovers the ticked files into `to` and waits for the end; `paused`
    // runs each time the recovery pauses.
    void Recover(const std::string& to, const std::function<void()>& paused = {}) {
        velmora::bridgetest::RecoverTicked(world, to, paused);
    }

    // The folder of the volume below the numbered folder `number`.
    std::string VolumeFolder(const std::string& to, int number) const {
        char n[8];
        std::snprintf(n, sizeof n, "%04d", number);
        return to + "/" + VKUIPublic::GetFileSystemStrByType(SEARCHER_FAT) + n + "/" +
               fat->roots().front()->GetVolumeName();
    }

    // Every file of the manifest is below `folder`, whole.
    void ExpectAllWhole(const std::string& folder, const std::string& numbered = "") {
        for (const ManifestFile& f : manifest) {
            std::string path = folder + f.path;
            if (!numbered.empty()) {
                const size_t dot = path.rfind('.');
                path = path.substr(0, dot) + numbered + path.substr(dot);
            }
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_size, f.size) << path;
            EXPECT_EQ(Sha256Of(path), f.sha256) << path;
        }
    }

    BridgeWorld world;
    TempDir images;
    TempDir out;
    std::unique_ptr<FatFixtureScan> fat;
    std::unique_ptr<FatScanSource> source;
    std::vector<ManifestFile> manifest;
};

TEST_F(RecoveryOverScan, TickedFilesAreRecoveredWholeInTheirFolders) {
    TickAll();
    // One file left unticked stays out.
    IFileNode* skipped = fat->Find("/short.txt");
    ASSERT_NE(skipped, nullptr);
    skipped->SetCheck(CHECK_UNCHECKED);
    Recover(out.path());
    const std::string volume = VolumeFolder(out.path(), 1);
    struct stat st {};
    EXPECT_NE(::stat((volume + "/short.txt").c_str(), &st), 0);
    std::erase_if(manifest, [](const ManifestFile& f) { return f.path == "/short.txt"; });
    ExpectAllWhole(volume);
    EXPECT_EQ(VKUIController::GetRecoveridedFiles(), manifest.size());
    EXPECT_EQ(VKUIController::GetRecoveryRefusedFiles(), 0u);
    unsigned long long total = 0, done = 0;
    long long code = 0;
    VKUIController::GetRecoveryProgressTotal(&total, &done, &code);
    EXPECT_EQ(done, total);
    EXPECT_EQ(code, 0);

    // The same files again into the same folder numbers: each name is
    // numbered before its extension.
    VKUIRecovery::instance().SetStatus(VK_OP_RUNNING);
    VKUIRecovery::instance().DoRecovery();
    ExpectAllWhole(volume, "_0001");
    // A new recovery takes the next folder.
    Recover(out.path());
    ExpectAllWhole(VolumeFolder(out.path(), 2));
}

TEST_F(RecoveryOverScan, RecoveredFilesBelongToTheInvokingUser) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root to hand files to another user";
    velmora::test::ScopedEnv pkexec("PKEXEC_UID", nullptr);
    velmora::test::ScopedEnv uid("SUDO_UID", "12345");
    velmora::test::ScopedEnv gid("SUDO_GID", "23456");
    IFileNode* report = fat->Find("/Docs/report.pdf");
    ASSERT_NE(report, nullptr);
    report->SetCheck(CHECK_CHECKED);
    // The destination is checked as the invoking user: it must be theirs to
    // write in, as a folder they chose would be.
    ASSERT_EQ(::chown(out.path().c_str(), 12345, 23456), 0);
    Recover(out.path());
    const std::string volume = VolumeFolder(out.path(), 1);
    for (const std::string& path : {volume.substr(0, volume.rfind('/')), volume, volume + "/Docs",
                                    volume + "/Docs/report.pdf"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, 12345u) << path;
        EXPECT_EQ(st.st_gid, 23456u) << path;
    }
}

// The destination fills up (a file-size limit stands in for a full disk,
// in a child so that nothing else of the test run is limited): the
// recovery pauses with the write error; once there is room again and the
// user resumes, every file is there whole.
TEST_F(RecoveryOverScan, FullDestinationPausesAndResumeFinishesEveryFile) {
    TickAll();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit saved = limit;
        limit.rlim_cur = 10000;  // below the fixture's pictures
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int pauses = 0;
        uint32_t error = 0;
        Recover(out.path(), [&] {
            ++pauses;
            unsigned long long total = 0, done = 0;
            long long code = 0;
            VKUIController::GetRecoveryProgressTotal(&total, &done, &code);
            error = static_cast<uint32_t>(code);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            VKUIController::PauseOrResumeRecovery();
        });
        ::_exit(pauses == 1 && error == kErrRecoveryWrite ? 0 : 10 + pauses);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "pauses + 10, or 11 with another error";
    ExpectAllWhole(VolumeFolder(out.path(), 1));
}

// A disk attached to a loop device and mounted for writing, as a desktop
// mounts a stick: a folder on it is the scanned device, a folder elsewhere
// is not. (An ext2 file system: the kernels CI runs on may have no vfat.)
TEST_F(RecoveryOverScan, DestinationOnTheScannedDeviceIsRecognised) {
    VELMORA_NEED(velmora::test::IsRoot(), "root, to attach and mount a loop device");
    TempDir made;
    const std::string disk = made / "disk.img";
    velmora::test::WriteFile(disk, std::string());
    ASSERT_EQ(::truncate(disk.c_str(), 4 << 20), 0);
    VELMORA_REQUIRE_TOOL(RunProgram({"mkfs.ext2", "-q", "-F", disk}), "mkfs.ext2");
    velmora::test::LoopDevice attached(disk);
    ASSERT_FALSE(attached.node().empty()) << "no loop device could be attached";
    const std::string loop = attached.node();
    TempDir mountPoint;
    ASSERT_EQ(::mount(loop.c_str(), mountPoint.path().c_str(), "ext2", 0, nullptr), 0)
        << std::strerror(errno);
    struct stat dev {};
    EXPECT_EQ(::stat(loop.c_str(), &dev), 0);
    source->scanned.devices = {dev.st_rdev};
    EXPECT_EQ(VKUIController::IsRecoveryToSameDevice(mountPoint.path() + "/lost+found"), 1);
    EXPECT_EQ(VKUIController::IsRecoveryToSameDevice(out.path()), 0);
    std::vector<OpNodePtr> roots;
    EXPECT_EQ(VKUIController::DoRecovery(&roots, mountPoint.path().c_str(), "DoRecovery"),
              VKUIController::kRecoveryStartFailed);
    ::umount2(mountPoint.path().c_str(), MNT_DETACH);
    attached.Detach();
}

// The scanned disk of the harm repros: an image with a file system 1 MiB in
// (as a partition), whose free space is all one deleted file of marked 1 KiB
// blocks, so that whatever is written into that file system later takes
// blocks of the deleted file. What it holds besides, made before the
// deleted file (sparse images, whose new blocks take the deleted file's
// there too): an NTFS image ntfs.img; an ext2 or a FAT image sub/img; or,
// on btrfs, an ext2 image top.img at its top and sub/nested/inner.img in a
// nested subvolume, both written in place (no copy on write), so that only
// the blocks newly written into them take new ones.
constexpr off_t kPartitionOffset = 1 << 20;
constexpr char kMark[] = "VELMORA DELETED BLOCK ";

enum class Holding { kNothing, kNtfsImage, kExt2Image, kFatImage, kBtrfsImages };

// The image files the btrfs disk holds, within its file system.
constexpr const char* kBtrfsTopImage = "/top.img";
constexpr const char* kBtrfsNestedImage = "/sub/nested/inner.img";

// Mount options of the btrfs disk: without discard, which would punch the
// deleted file's blocks out of the disk image.
constexpr const char* kBtrfsOptions = "nodiscard";

void MarkedBlock(int index, char* block) {
    std::memset(block, 0, 1024);
    std::snprintf(block, 1024, "%s%08d ", kMark, index);
    for (int i = 40; i < 1024; ++i)
        block[i] = static_cast<char>((index * 131 + i * 7) & 0xff);
}

// A sparse image file of 8 MiB at `path` made by `make` (its path added);
// with `inPlace`, one btrfs writes in place.
bool MakeImageFile(const std::string& path, std::vector<std::string> make, bool inPlace = false) {
    velmora::test::WriteFile(path, std::string());
    if (inPlace && !RunProgram({"chattr", "+C", path}))
        return false;
    make.push_back(path);
    return ::truncate(path.c_str(), 8 << 20) == 0 && RunProgram(make);
}

// The number of marked blocks written and deleted; 0 when the disk could
// not be made.
int MakeDiskWithADeletedFile(const std::string& image, const std::string& mountAt,
                             Holding holding) {
    const bool btrfs = holding == Holding::kBtrfsImages;
    velmora::test::WriteFile(image, std::string());
    // btrfs needs more room than the others.
    if (::truncate(image.c_str(), kPartitionOffset + (btrfs ? (128 << 20) : (8 << 20))) != 0)
        return 0;
    LoopDevice partition(image, {"-o", std::to_string(kPartitionOffset)});
    if (partition.node().empty())
        return 0;
    const bool formatted =
        btrfs ? RunProgram({"mkfs.btrfs", "-q", "-f", partition.node()})
              : RunProgram({"mkfs.ext2", "-q", "-F", "-b", "1024", "-m", "0", partition.node()});
    if (!formatted)
        return 0;
    ::mkdir(mountAt.c_str(), 0755);
    if (::mount(partition.node().c_str(), mountAt.c_str(), btrfs ? "btrfs" : "ext2", 0,
                btrfs ? kBtrfsOptions : nullptr) != 0)
        return 0;
    bool made = true;
    const std::vector<std::string> ext2 = {"mkfs.ext2", "-q", "-F"};
    switch (holding) {
        case Holding::kNothing:
            break;
        case Holding::kNtfsImage:
            made = MakeImageFile(mountAt + "/ntfs.img", {"mkntfs", "-q", "-F", "-f"});
            break;
        case Holding::kExt2Image:
        case Holding::kFatImage:
            made = ::mkdir((mountAt + "/sub").c_str(), 0755) == 0 &&
                   MakeImageFile(mountAt + "/sub/img", holding == Holding::kFatImage
                                                           ? std::vector<std::string>{"mkfs.vfat"}
                                                           : ext2);
            break;
        case Holding::kBtrfsImages:
            made = RunProgram({"btrfs", "-q", "subvolume", "create", mountAt + "/sub"}) &&
                   RunProgram({"btrfs", "-q", "subvolume", "create", mountAt + "/sub/nested"}) &&
                   MakeImageFile(mountAt + kBtrfsTopImage, ext2, true) &&
                   MakeImageFile(mountAt + kBtrfsNestedImage, ext2, true);
            break;
    }
    int blocks = 0;
    const std::string doomed = mountAt + "/doomed";
    const int fd = ::open(doomed.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    char block[1024];
    for (; made && fd >= 0 && blocks < (1 << 20); ++blocks) {
        MarkedBlock(blocks, block);
        if (::write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block))
            break;
    }
    if (fd < 0 || ::fsync(fd) != 0)
        made = false;
    if (fd >= 0)
        ::close(fd);
    ::unlink(doomed.c_str());
    made = ::umount(mountAt.c_str()) == 0 && made;
    return made ? blocks : 0;
}

// How many of the deleted file's blocks are still on the disk image as
// they were written.
int IntactMarkedBlocks(const std::string& image) {
    const std::vector<uint8_t> bytes = velmora::test::ReadFile(image);
    std::set<int> intact;
    char expected[1024];
    for (size_t at = kPartitionOffset; at + 1024 <= bytes.size(); at += 1024) {
        const char* block = reinterpret_cast<const char*>(bytes.data() + at);
        if (std::memcmp(block, kMark, sizeof kMark - 1) != 0)
            continue;
        const int index = std::atoi(block + sizeof kMark - 1);
        MarkedBlock(index, expected);
        if (std::memcmp(block, expected, sizeof expected) == 0)
            intact.insert(index);
    }
    return static_cast<int>(intact.size());
}

// The harm the same-disk check keeps off, through the program's own road:
// a recovery into a folder that reaches the scanned disk through a loop
// device over the scanned device's node (mount -o loop,offset=...), through
// the device a scanned read-only loop device reads, through an NTFS image
// stored on the scanned disk and mounted by ntfs-3g, through the scanned
// image file itself attached and mounted, through an image there mounted by
// fuse2fs or fusefat whose name no longer leads to it (renamed, deleted,
// its folder covered, mounted by a relative name, or never a path), or
// through a loop device over a file on the scanned btrfs whose path is gone
// (deleted, or its nested subvolume covered), does not start, and the
// deleted file on the scanned disk stays whole.
TEST_F(RecoveryOverScan, NoRecoveryReachesTheScannedDiskThroughLoopsOrFuse) {
    if (!velmora::test::IsRoot()) {
        if (velmora::test::ToolsRequired())
            FAIL() << "needs root to attach loop devices and mount";
        GTEST_SKIP() << "needs root to attach loop devices and mount";
    }
    for (const char* tool :
         {"/usr/bin/ntfs-3g", "/usr/bin/fuse2fs", "/usr/bin/fusefat", "/usr/sbin/mkfs.vfat",
          "/usr/sbin/mkfs.btrfs", "/usr/bin/btrfs", "/usr/bin/chattr"})
        VELMORA_REQUIRE_TOOL(::access(tool, X_OK) == 0, tool);
    TickAll();
    auto deviceOf = [](const std::string& node) {
        struct stat st {};
        return ::stat(node.c_str(), &st) == 0 ? st.st_rdev : 0;
    };
    const std::string offset = std::to_string(kPartitionOffset);
    enum Road {
        kLoopOverScannedLoop,
        kScannedLoopOverLoop,
        kNtfsImageOnDisk,
        kScannedImageFile,
        kFuse2fsRenamed,
        kFuse2fsDeleted,
        kFuse2fsCovered,
        kFuse2fsRelative,
        kFusefat,
        kBtrfsLoopDeleted,
        kBtrfsLoopNestedCovered,
    };
    const struct {
        const char* what;
        Road road;
        Holding holding;
    } cases[] = {
        {"a loop over the scanned loop device", kLoopOverScannedLoop, Holding::kNothing},
        {"the loop device a scanned loop device reads", kScannedLoopOverLoop, Holding::kNothing},
        {"ntfs-3g of an image on the scanned disk", kNtfsImageOnDisk, Holding::kNtfsImage},
        {"the scanned image file attached and mounted", kScannedImageFile, Holding::kNothing},
        {"fuse2fs of an image renamed since", kFuse2fsRenamed, Holding::kExt2Image},
        {"fuse2fs of an image deleted since", kFuse2fsDeleted, Holding::kExt2Image},
        {"fuse2fs of an image whose folder is covered", kFuse2fsCovered, Holding::kExt2Image},
        {"fuse2fs of an image by a relative name", kFuse2fsRelative, Holding::kExt2Image},
        {"fusefat of an image", kFusefat, Holding::kFatImage},
        {"a loop over a file on btrfs deleted since", kBtrfsLoopDeleted, Holding::kBtrfsImages},
        {"a loop over a file in a nested btrfs subvolume covered since", kBtrfsLoopNestedCovered,
         Holding::kBtrfsImages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        ::chmod(place.path().c_str(), 0755);
        const std::string disk = place / "disk.img";
        const std::string to = place / "to";
        const int blocks = MakeDiskWithADeletedFile(disk, to, c.holding);
        ASSERT_GT(blocks, 1000);
        ASSERT_EQ(IntactMarkedBlocks(disk), blocks);
        std::vector<std::unique_ptr<LoopDevice>> loops;
        auto attach = [&](const std::string& file, std::vector<std::string> options) {
            loops.push_back(std::make_unique<LoopDevice>(file, std::move(options)));
            return loops.back()->node();
        };
        // Mounts made over the scanned file system (covers, a loop's file
        // system), undone first.
        std::vector<std::string> over;
        std::string destination = to;
        std::unique_ptr<velmora::bridgetest::FuseMount> fuse;
        // A loop device over a file on the scanned file system, let go
        // before that is unmounted.
        std::unique_ptr<LoopDevice> inner;
        auto serve = [&](std::vector<std::string> argv, const std::string& folder = "") {
            destination = place / "fuse";
            argv.push_back(destination);
            fuse = std::make_unique<velmora::bridgetest::FuseMount>(argv, destination, folder);
            return fuse->mounted();
        };
        // Undone once, also when a step fails: nothing is left mounted or
        // attached.
        bool undone = false;
        auto undo = [&] {
            if (undone)
                return;
            undone = true;
            if (fuse)
                fuse->Unmount();
            for (auto it = over.rbegin(); it != over.rend(); ++it)
                if (::umount(it->c_str()) != 0)
                    ::umount2(it->c_str(), MNT_DETACH);
            inner.reset();
            if (::umount(to.c_str()) != 0)
                ::umount2(to.c_str(), MNT_DETACH);
            loops.clear();
        };
        struct Undo {
            std::function<void()> undo;
            ~Undo() { undo(); }
        } guard{undo};
        const std::string image = to + "/sub/img";
        switch (c.road) {
            case kLoopOverScannedLoop: {
                const std::string whole = attach(disk, {});
                source->scanned = {deviceOf(whole)};
                const std::string part = attach(whole, {"-o", offset});
                ASSERT_EQ(::mount(part.c_str(), to.c_str(), "ext2", 0, nullptr), 0);
                break;
            }
            case kScannedLoopOverLoop: {
                const std::string part = attach(disk, {"-o", offset});
                source->scanned = {deviceOf(attach(part, {"-r"}))};
                ASSERT_EQ(::mount(part.c_str(), to.c_str(), "ext2", 0, nullptr), 0);
                break;
            }
            case kScannedImageFile: {
                struct stat st {};
                ASSERT_EQ(::stat(disk.c_str(), &st), 0);
                source->scanned = ScannedSet({}, {{st.st_dev, st.st_ino}});
                const std::string part = attach(disk, {"-o", offset});
                ASSERT_EQ(::mount(part.c_str(), to.c_str(), "ext2", 0, nullptr), 0);
                break;
            }
            case kBtrfsLoopDeleted:
            case kBtrfsLoopNestedCovered: {
                const std::string part = attach(disk, {"-o", offset});
                source->scanned = {deviceOf(part)};
                ASSERT_EQ(::mount(part.c_str(), to.c_str(), "btrfs", 0, kBtrfsOptions), 0);
                const bool top = c.road == kBtrfsLoopDeleted;
                const std::string file = to + (top ? kBtrfsTopImage : kBtrfsNestedImage);
                inner = std::make_unique<LoopDevice>(file);
                ASSERT_FALSE(inner->node().empty());
                destination = place / "inner";
                ::mkdir(destination.c_str(), 0755);
                ASSERT_EQ(::mount(inner->node().c_str(), destination.c_str(), "ext2", 0, nullptr),
                          0);
                over.push_back(destination);
                if (top) {
                    ASSERT_EQ(::unlink(file.c_str()), 0);
                } else {
                    ASSERT_EQ(::mount("tmpfs", (to + "/sub/nested").c_str(), "tmpfs", 0, nullptr),
                              0);
                    over.push_back(to + "/sub/nested");
                }
                break;
            }
            default: {
                // The image's file system mounted as a partition, the scanned
                // device.
                const std::string part = attach(disk, {"-o", offset});
                source->scanned = {deviceOf(part)};
                ASSERT_EQ(::mount(part.c_str(), to.c_str(), "ext2", 0, nullptr), 0);
                switch (c.road) {
                    case kNtfsImageOnDisk:
                        ASSERT_TRUE(serve({"ntfs-3g", "-o", "no_detach", to + "/ntfs.img"}));
                        break;
                    case kFuse2fsRenamed:
                        ASSERT_TRUE(serve({"fuse2fs", "-f", image}));
                        ASSERT_EQ(::rename(image.c_str(), (to + "/sub/moved").c_str()), 0);
                        break;
                    case kFuse2fsDeleted:
                        ASSERT_TRUE(serve({"fuse2fs", "-f", image}));
                        ASSERT_EQ(::unlink(image.c_str()), 0);
                        break;
                    case kFuse2fsCovered: {
                        ASSERT_TRUE(serve({"fuse2fs", "-f", image}));
                        // A folder elsewhere, with a file of the image's name.
                        const std::string cover = place / "cover";
                        ASSERT_EQ(::mkdir(cover.c_str(), 0755), 0);
                        velmora::test::WriteFile(cover + "/img", std::string("another"));
                        ASSERT_EQ(::mount(cover.c_str(), (to + "/sub").c_str(), nullptr, MS_BIND,
                                          nullptr),
                                  0);
                        over.push_back(to + "/sub");
                        break;
                    }
                    case kFuse2fsRelative:
                        ASSERT_TRUE(serve({"fuse2fs", "-f", "img"}, to + "/sub"));
                        break;
                    case kFusefat:
                        ASSERT_TRUE(serve({"fusefat", "-f", "-o", "rw+", image}));
                        break;
                    default:
                        FAIL() << "no road";
                }
                break;
            }
        }
        EXPECT_EQ(VKUIController::IsRecoveryToSameDevice(destination), 1)
            << "the destination's problem: "
            << static_cast<int>(VKUIController::CheckOutputFolder(destination));
        std::vector<OpNodePtr> roots;
        const long long started =
            VKUIController::DoRecovery(&roots, destination.c_str(), "DoRecovery");
        EXPECT_EQ(started, VKUIController::kRecoveryStartFailed);
        if (started == 0) {
            // Refused it was not: let it end, to see what it did.
            velmora::bridgetest::WaitForRecoveryEnd(world);
        }
        undo();
        EXPECT_EQ(IntactMarkedBlocks(disk), blocks) << "blocks of the deleted file overwritten";
    }
}

}  // namespace
