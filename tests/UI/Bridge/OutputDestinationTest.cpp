// The destination of the user's files: checked once, as the user who
// started the program, and refused on the scanned device or any device
// stacked on it.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OutputDestination.h"
#include "support/TestSupport.h"

using velmora::bridge::DevicesOnScanned;
using velmora::bridge::OutputDestination;
using velmora::bridge::OutputProblem;
using velmora::test::ScopedEnv;
using velmora::test::TempDir;

namespace {

constexpr uid_t kNobody = 65534;

// As root for the nobody user: each folder is judged by what that user may
// do there, never by root's rights.
TEST(OutputDestination, IsJudgedAsTheInvokingUser) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root to act for another user";
    ScopedEnv pkexec("PKEXEC_UID", nullptr), uid("SUDO_UID", "65534"), gid("SUDO_GID", "65534");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::mkdir((dir / "theirs").c_str(), 0755), 0);
    ASSERT_EQ(::chown((dir / "theirs").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::mkdir((dir / "roots").c_str(), 0755), 0);
    velmora::test::WriteFile(dir / "theirs/file", std::string("x"));
    // A link of someone else's on the way; one of the user's own is fine.
    ASSERT_EQ(::symlink((dir / "theirs").c_str(), (dir / "foreign").c_str()), 0);
    ASSERT_EQ(::lchown((dir / "foreign").c_str(), 4321, 4321), 0);
    ASSERT_EQ(::symlink((dir / "theirs").c_str(), (dir / "theirs/own").c_str()), 0);
    ASSERT_EQ(::lchown((dir / "theirs/own").c_str(), kNobody, kNobody), 0);
    struct Case {
        std::string folder;
        OutputProblem problem;
        std::string resolved;
    };
    const Case cases[] = {
        {dir / "theirs", OutputProblem::kNone, dir / "theirs"},
        {dir / "theirs/new/deeper/", OutputProblem::kNone, dir / "theirs/new/deeper"},
        {dir / "theirs/own/x", OutputProblem::kNone, dir / "theirs/x"},
        {dir / "roots", OutputProblem::kNoPermission, ""},
        {dir / "roots/new", OutputProblem::kNoPermission, ""},
        {"/etc", OutputProblem::kNoPermission, ""},
        {dir / "foreign/x", OutputProblem::kForeignLink, ""},
        {dir / "theirs/file", OutputProblem::kNotAFolder, ""},
        {"relative/path", OutputProblem::kNotChosen, ""},
        {"", OutputProblem::kNotChosen, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const OutputDestination d = OutputDestination::Choose(c.folder, {});
        EXPECT_EQ(d.problem(), c.problem);
        EXPECT_EQ(d.folder(), c.resolved);
        EXPECT_EQ(d.Words().empty(), c.problem == OutputProblem::kNone);
    }
    // Nothing was made by the checks.
    EXPECT_FALSE(std::filesystem::exists(dir / "theirs/new"));
}

// A sysfs tree in small: disk 8:0 with partitions 8:1 and 8:2; a LUKS
// mapping 253:0 on 8:2 and an LVM volume 253:1 on that; md 9:0 on 8:1; an
// unrelated disk 8:16 with partition 8:17. Read through the block registry.
TEST(OutputDestination, DevicesStackedOnTheScannedOneAreFound) {
    TempDir root;
    const std::string sys = root / "sys";
    auto device = [&](const std::string& path, const std::string& dev, const std::string& name,
                      bool partition) {
        const std::string folder = sys + "/" + path;
        std::filesystem::create_directories(folder + "/holders");
        velmora::test::WriteFile(folder + "/dev", dev + "\n");
        velmora::test::WriteFile(folder + "/size", std::string("2048\n"));
        if (partition) {
            velmora::test::WriteFile(folder + "/partition", std::string("1\n"));
            velmora::test::WriteFile(folder + "/start", std::string("2048\n"));
        }
        std::filesystem::create_directories(sys + "/class/block");
        std::filesystem::create_directory_symlink(folder, sys + "/class/block/" + name);
    };
    auto holder = [&](const std::string& path, const std::string& name) {
        std::filesystem::create_directory_symlink(sys + "/class/block/" + name,
                                                  sys + "/" + path + "/holders/" + name);
    };
    device("devices/sda", "8:0", "sda", false);
    device("devices/sda/sda1", "8:1", "sda1", true);
    device("devices/sda/sda2", "8:2", "sda2", true);
    device("devices/virtual/dm-0", "253:0", "dm-0", false);
    device("devices/virtual/dm-1", "253:1", "dm-1", false);
    device("devices/virtual/md0", "9:0", "md0", false);
    device("devices/sdb", "8:16", "sdb", false);
    device("devices/sdb/sdb1", "8:17", "sdb1", true);
    holder("devices/sda/sda2", "dm-0");
    holder("devices/virtual/dm-0", "dm-1");
    holder("devices/sda/sda1", "md0");
    // How each lies on the scanned disk: the words the user reads name it.
    std::filesystem::create_directories(sys + "/devices/virtual/dm-0/dm");
    std::filesystem::create_directories(sys + "/devices/virtual/dm-1/dm");
    velmora::test::WriteFile(sys + "/devices/virtual/dm-0/dm/uuid",
                             std::string("CRYPT-LUKS2-0123456789abcdef-sda2_crypt\n"));
    velmora::test::WriteFile(sys + "/devices/virtual/dm-1/dm/uuid",
                             std::string("LVM-AbCdEf0123456789\n"));
    std::filesystem::create_directories(sys + "/devices/virtual/md0/md");
    const velmora::platform::DeviceView view(root.path());
    struct Case {
        dev_t scanned;
        std::vector<dev_t> found;
    };
    const Case cases[] = {
        {makedev(8, 0),
         {makedev(8, 0), makedev(8, 1), makedev(8, 2), makedev(9, 0), makedev(253, 0),
          makedev(253, 1)}},
        {makedev(8, 2), {makedev(8, 2), makedev(253, 0), makedev(253, 1)}},
        // The disk below a scanned mapping holds no other scanned data.
        {makedev(253, 0), {makedev(253, 0), makedev(253, 1)}},
        {makedev(8, 16), {makedev(8, 16), makedev(8, 17)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(major(c.scanned) * 1000 + minor(c.scanned));
        const std::set<dev_t> found = DevicesOnScanned({c.scanned}, view);
        EXPECT_EQ(std::vector<dev_t>(found.begin(), found.end()), c.found);
    }

    const struct {
        dev_t dev;
        OutputProblem how;
        const char* words;
    } hows[] = {
        {makedev(8, 0), OutputProblem::kOnScannedDevice, "scanned;"},
        {makedev(8, 1), OutputProblem::kOnScannedDevice, "scanned;"},
        {makedev(253, 0), OutputProblem::kOnScannedThroughEncrypted,
         "(through an encrypted volume)"},
        {makedev(253, 1), OutputProblem::kOnScannedThroughLvm, "(through an LVM volume)"},
        {makedev(9, 0), OutputProblem::kOnScannedThroughRaid, "(through a RAID array)"},
    };
    for (const auto& h : hows) {
        SCOPED_TRACE(h.words);
        EXPECT_EQ(velmora::bridge::HowOnScannedDevice(h.dev, {makedev(8, 0)}, view.listing), h.how);
        EXPECT_TRUE(velmora::bridge::IsOnScannedDevice(h.how));
        EXPECT_NE(velmora::bridge::OutputProblemWords(h.how).find(h.words), std::string::npos);
    }
}

// The folders of an overlay's options, as mountinfo escapes them.
TEST(OutputDestination, OverlayLayersAreReadFromTheMountOptions) {
    using velmora::platform::OverlayLayers;
    EXPECT_EQ(OverlayLayers("rw,lowerdir=/a:/b\\072c,upperdir=/u\\054v,workdir=/w,xino=off"),
              (std::vector<std::string>{"/a", "/b:c", "/u,v", "/w"}));
    EXPECT_EQ(OverlayLayers("rw,lowerdir=/l1::/data,redirect_dir=on"),
              (std::vector<std::string>{"/l1", "/data"}));
    EXPECT_EQ(OverlayLayers("rw,lowerdir+=/x,datadir+=/y"), (std::vector<std::string>{"/x", "/y"}));
    EXPECT_TRUE(OverlayLayers("rw,errors=remount-ro").empty());
}

// Mounts made by a test, undone (lazily, so a failed case cannot keep them)
// in the reverse order when it ends.
class Mounts {
public:
    ~Mounts() {
        for (auto it = points_.rbegin(); it != points_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
    // 0, or the errno of the failed mount.
    int Mount(const std::string& source, const std::string& point, const char* type,
              const std::string& options = {}) {
        ::mkdir(point.c_str(), 0755);
        if (::mount(source.c_str(), point.c_str(), type, 0,
                    options.empty() ? nullptr : options.c_str()) != 0)
            return errno;
        points_.push_back(point);
        return 0;
    }

private:
    std::vector<std::string> points_;
};

// A sparse image file of `megabytes` attached to a loop device.
std::unique_ptr<velmora::test::LoopDevice> AttachImage(const std::string& path, int megabytes) {
    velmora::test::WriteFile(path, std::string());
    if (::truncate(path.c_str(), static_cast<off_t>(megabytes) << 20) != 0)
        return nullptr;
    auto loop = std::make_unique<velmora::test::LoopDevice>(path);
    if (loop->node().empty())
        return nullptr;
    return loop;
}

dev_t DeviceOf(const std::string& node) {
    struct stat st {};
    return ::stat(node.c_str(), &st) == 0 ? st.st_rdev : 0;
}

// A btrfs volume on two loop devices, the scanned device either of them:
// a folder at its top level and one in a subvolume (each with a device
// number of its own that names neither device) are on the scanned device.
TEST(OutputDestination, AFolderOnABtrfsVolumeOfTheScannedDeviceIsRefused) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root for loop devices and mounts";
    std::string version;
    if (!velmora::test::RunProgram({"mkfs.btrfs", "--version"}, &version)) {
        if (velmora::test::ToolsRequired())
            FAIL() << "mkfs.btrfs is missing (btrfs-progs)";
        GTEST_SKIP() << "mkfs.btrfs is missing (btrfs-progs)";
    }
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto first = AttachImage(dir / "first.img", 128);
    auto second = AttachImage(dir / "second.img", 128);
    auto other = AttachImage(dir / "other.img", 16);
    if (!first || !second || !other)
        GTEST_SKIP() << "no loop device free";
    {
        std::unique_ptr<velmora::test::LoopDevice> inner;
        Mounts mounts;
        ASSERT_TRUE(velmora::test::RunProgram({"mkfs.btrfs", "-q", "-f", "-d", "single", "-m",
                                               "single", first->node(), second->node()}));
        // The kernel learns of the second device before the mount.
        velmora::test::RunProgram({"btrfs", "device", "scan", second->node()});
        const std::string volume = dir / "volume";
        if (const int error = mounts.Mount(first->node(), volume, "btrfs")) {
            // A kernel without btrfs (a container's host) cannot mount it.
            if (error == ENODEV)
                GTEST_SKIP() << "the kernel has no btrfs";
            FAIL() << "mount btrfs: " << std::strerror(error);
        }
        ASSERT_TRUE(
            velmora::test::RunProgram({"btrfs", "-q", "subvolume", "create", volume + "/sub"}));
        ASSERT_EQ(::mkdir((volume + "/top").c_str(), 0755), 0);
        struct stat top {
        }, sub{};
        ASSERT_EQ(::stat((volume + "/top").c_str(), &top), 0);
        ASSERT_EQ(::stat((volume + "/sub").c_str(), &sub), 0);
        ASSERT_NE(top.st_dev, DeviceOf(first->node()));
        ASSERT_NE(sub.st_dev, top.st_dev);
        const struct {
            const char* what;
            std::vector<dev_t> scanned;
            bool refused;
        } cases[] = {
            {"the device it was mounted by", {DeviceOf(first->node())}, true},
            {"its other device", {DeviceOf(second->node())}, true},
            {"another disk", {DeviceOf(other->node())}, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            for (const std::string& folder :
                 {volume + "/top", volume + "/sub", volume + "/sub/not yet/made", volume}) {
                SCOPED_TRACE(folder);
                const OutputDestination d = OutputDestination::Choose(folder, c.scanned);
                EXPECT_EQ(d.problem(),
                          c.refused ? OutputProblem::kOnScannedDevice : OutputProblem::kNone);
            }
        }
        // A disk image kept in the subvolume, attached and mounted: its
        // file's number names no device either.
        inner = AttachImage(volume + "/sub/inner.img", 8);
        ASSERT_TRUE(inner);
        ASSERT_TRUE(velmora::test::RunProgram({"mkfs.ext2", "-q", "-F", inner->node()}));
        ASSERT_EQ(mounts.Mount(inner->node(), dir / "inner", "ext2"), 0);
        EXPECT_EQ(OutputDestination::Choose(dir / "inner", {DeviceOf(second->node())}).problem(),
                  OutputProblem::kOnScannedThroughLoop);
        EXPECT_TRUE(OutputDestination::Choose(dir / "inner", {DeviceOf(other->node())}).ok());
    }
}

// An overlay writes into its upper folder and reads its lower ones: with
// either on the scanned disk, a folder in the overlay is refused; with all
// of them elsewhere it is fine.
TEST(OutputDestination, AFolderInAnOverlayOverTheScannedDeviceIsRefused) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root for loop devices and mounts";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto scannedLoop = AttachImage(dir / "scanned.img", 16);
    if (!scannedLoop)
        GTEST_SKIP() << "no loop device free";
    Mounts mounts;
    ASSERT_TRUE(velmora::test::RunProgram({"mkfs.ext2", "-q", "-F", scannedLoop->node()}));
    const std::string disk = dir / "disk";
    ASSERT_EQ(mounts.Mount(scannedLoop->node(), disk, "ext2"), 0);
    const std::vector<dev_t> scanned = {DeviceOf(scannedLoop->node())};
    // Where each case keeps its layers: on the scanned disk or beside it.
    const struct {
        const char* what;
        bool lowerOnDisk, upperOnDisk;
        bool refused;
    } cases[] = {
        {"upper on the scanned disk", false, true, true},
        {"lower on the scanned disk", true, false, true},
        {"all elsewhere", false, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        const std::string lower = (c.lowerOnDisk ? disk : dir.path()) + "/lower" + tag;
        const std::string upper = (c.upperOnDisk ? disk : dir.path()) + "/upper" + tag;
        const std::string work = (c.upperOnDisk ? disk : dir.path()) + "/work" + tag;
        for (const std::string& folder : {lower, upper, work})
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
        const std::string merged = dir / ("merged" + tag);
        if (const int error =
                mounts.Mount("overlay", merged, "overlay",
                             "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work)) {
            if (error == ENODEV)
                GTEST_SKIP() << "the kernel has no overlay";
            FAIL() << "mount overlay: " << std::strerror(error);
        }
        ASSERT_EQ(::mkdir((merged + "/made").c_str(), 0755), 0);
        for (const std::string& folder : {merged, merged + "/made", merged + "/not yet/made"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(OutputDestination::Choose(folder, scanned).problem(),
                      c.refused ? OutputProblem::kOnScannedDevice : OutputProblem::kNone);
        }
        ::umount2(merged.c_str(), MNT_DETACH);
    }
}

// Real devices: an image attached to a loop device stands for the scanned
// disk; an image file on its file system, attached to a second loop device
// and mounted, is no place for the recovered files (they would land on the
// scanned disk), even in a folder not made yet.
TEST(OutputDestination, ALoopDeviceBackedByAFileOnTheScannedDeviceIsRefused) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root for loop devices and mounts";
    TempDir dir;
    const std::string outer = dir / "scanned.img";
    velmora::test::WriteFile(outer, std::string());
    ASSERT_EQ(::truncate(outer.c_str(), 16 << 20), 0);
    velmora::test::LoopDevice outerAttached(outer);
    if (outerAttached.node().empty())
        GTEST_SKIP() << "no loop device free";
    const std::string outerLoop = outerAttached.node();
    std::unique_ptr<velmora::test::LoopDevice> innerAttached;
    const std::string outerMount = dir / "outer";
    const std::string innerMount = dir / "inner";
    ::mkdir(outerMount.c_str(), 0755);
    ::mkdir(innerMount.c_str(), 0755);
    bool outerMounted = false;
    bool innerMounted = false;
    [&] {
        ASSERT_TRUE(velmora::test::RunProgram({"mkfs.ext2", "-q", "-F", outerLoop}));
        ASSERT_EQ(::mount(outerLoop.c_str(), outerMount.c_str(), "ext2", 0, nullptr), 0)
            << std::strerror(errno);
        outerMounted = true;
        const std::string inner = outerMount + "/inner.img";
        velmora::test::WriteFile(inner, std::string(4 << 20, '\0'));
        innerAttached = std::make_unique<velmora::test::LoopDevice>(inner);
        const std::string innerLoop = innerAttached->node();
        ASSERT_FALSE(innerLoop.empty());
        ASSERT_TRUE(velmora::test::RunProgram({"mkfs.ext2", "-q", "-F", innerLoop}));
        ASSERT_EQ(::mount(innerLoop.c_str(), innerMount.c_str(), "ext2", 0, nullptr), 0)
            << std::strerror(errno);
        innerMounted = true;

        struct stat st {};
        ASSERT_EQ(::stat(outerLoop.c_str(), &st), 0);
        const std::vector<dev_t> scanned = {st.st_rdev};
        // Through the image file the second loop device is backed by.
        EXPECT_EQ(OutputDestination::Choose(innerMount, scanned).problem(),
                  OutputProblem::kOnScannedThroughLoop);
        EXPECT_EQ(OutputDestination::Choose(innerMount + "/not yet/made", scanned).problem(),
                  OutputProblem::kOnScannedThroughLoop);
        EXPECT_EQ(OutputDestination::Choose(outerMount, scanned).problem(),
                  OutputProblem::kOnScannedDevice);
        // Beside the scanned image, on the disk that holds it, is fine.
        EXPECT_TRUE(OutputDestination::Choose(dir.path(), scanned).ok());
    }();
    if (innerMounted)
        ::umount2(innerMount.c_str(), MNT_DETACH);
    innerAttached.reset();
    if (outerMounted)
        ::umount2(outerMount.c_str(), MNT_DETACH);
}

}  // namespace
