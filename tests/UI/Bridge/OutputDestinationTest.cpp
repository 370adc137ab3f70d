// The destination of the user's files: checked once, as the user who
// started the program, and refused on the scanned device or any device
// stacked on it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FuseMount.h"
#include "OutputDestination.h"
#include "RemoteFolders.h"
#include "support/LocalUsers.h"
#include "support/TestSupport.h"

namespace velmora::bridge {
// An outcome in a failure's message by its number and its words.
void PrintTo(OutputProblem problem, std::ostream* os) {
    *os << static_cast<int>(problem) << " (" << OutputProblemWords(problem) << ")";
}
}  // namespace velmora::bridge

using velmora::bridge::DevicesOnScanned;
using velmora::bridge::OutputDestination;
using velmora::bridge::OutputProblem;
using velmora::bridge::ScannedSet;
using velmora::platform::FileId;
using velmora::test::LoopDevice;
using velmora::test::ScopedEnv;
using velmora::test::TempDir;

namespace {

constexpr uid_t kNobody = 65534;

FileId FileIdOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? FileId{st.st_dev, st.st_ino} : FileId{};
}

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

// A sysfs tree in small below a folder of its own, read through the block
// registry: whole devices and partitions by their sectors, holders, and
// loop devices by what they read and where it starts.
class FakeSysfs {
public:
    const std::string& root() const { return root_.path(); }

    // A whole device of `sectors` 512-byte sectors at sys/<path>.
    void Whole(const std::string& path, const std::string& dev, const std::string& name,
               uint64_t sectors) {
        Make(path, dev, name, sectors);
    }
    // Partition `number` of the whole device at sys/<disk>, `start` sectors
    // in.
    void Partition(const std::string& disk, const std::string& dev, const std::string& name,
                   int number, uint64_t start, uint64_t sectors) {
        const std::string path = disk + "/" + name;
        Make(path, dev, name, sectors);
        Write(path + "/partition", std::to_string(number));
        Write(path + "/start", std::to_string(start));
    }
    // A loop device reading `backing` (what sysfs shows) from byte `offset`.
    void Loop(const std::string& dev, const std::string& name, uint64_t sectors,
              const std::string& backing, uint64_t offset) {
        const std::string path = "devices/virtual/block/" + name;
        Make(path, dev, name, sectors);
        Write(path + "/loop/backing_file", backing);
        Write(path + "/loop/offset", std::to_string(offset));
    }
    // `name` is made on the device at sys/<path>.
    void Holder(const std::string& path, const std::string& name) {
        std::filesystem::create_directory_symlink(sys() + "/class/block/" + name,
                                                  sys() + "/" + path + "/holders/" + name);
    }
    void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(
            std::filesystem::path(sys() + "/" + path).parent_path());
        velmora::test::WriteFile(sys() + "/" + path, text + "\n");
    }

private:
    std::string sys() const { return root_ / "sys"; }
    void Make(const std::string& path, const std::string& dev, const std::string& name,
              uint64_t sectors) {
        const std::string folder = sys() + "/" + path;
        std::filesystem::create_directories(folder + "/holders");
        Write(path + "/dev", dev);
        Write(path + "/size", std::to_string(sectors));
        std::filesystem::create_directories(sys() + "/class/block");
        std::filesystem::create_directory_symlink(folder, sys() + "/class/block/" + name);
    }
    TempDir root_;
};

// The devices DevicesOnScanned finds, those surely on the scanned data and
// those that perhaps are, each in order.
struct Found {
    std::vector<dev_t> sure;
    std::vector<dev_t> perhaps;
    friend bool operator==(const Found&, const Found&) = default;
};
Found FoundDevices(const velmora::bridge::OnScanned& on) {
    Found found;
    for (const auto& [dev, how] : on.devices)
        (how == OutputProblem::kMayBeOnScanned ? found.perhaps : found.sure).push_back(dev);
    return found;
}
void PrintTo(const Found& found, std::ostream* os) {
    for (const auto* list : {&found.sure, &found.perhaps}) {
        *os << (list == &found.sure ? "sure {" : " perhaps {");
        for (dev_t dev : *list)
            *os << " " << major(dev) << ":" << minor(dev);
        *os << " }";
    }
}

// Disk 8:0 with partitions 8:1 and 8:2; a LUKS mapping 253:0 on 8:2 and an
// LVM volume 253:1 on that; md 9:0 on 8:1; an unrelated disk 8:16 with
// partition 8:17.
TEST(OutputDestination, DevicesStackedOnTheScannedOneAreFound) {
    FakeSysfs sys;
    sys.Whole("devices/sda", "8:0", "sda", 8192);
    sys.Partition("devices/sda", "8:1", "sda1", 1, 2048, 2048);
    sys.Partition("devices/sda", "8:2", "sda2", 2, 4096, 2048);
    sys.Whole("devices/virtual/dm-0", "253:0", "dm-0", 2000);
    sys.Whole("devices/virtual/dm-1", "253:1", "dm-1", 1000);
    sys.Whole("devices/virtual/md0", "9:0", "md0", 2000);
    sys.Whole("devices/sdb", "8:16", "sdb", 8192);
    sys.Partition("devices/sdb", "8:17", "sdb1", 1, 2048, 2048);
    sys.Holder("devices/sda/sda2", "dm-0");
    sys.Holder("devices/virtual/dm-0", "dm-1");
    sys.Holder("devices/sda/sda1", "md0");
    // How each lies on the scanned disk: the words the user reads name it.
    sys.Write("devices/virtual/dm-0/dm/uuid", "CRYPT-LUKS2-0123456789abcdef-sda2_crypt");
    sys.Write("devices/virtual/dm-1/dm/uuid", "LVM-AbCdEf0123456789");
    std::filesystem::create_directories(sys.root() + "/sys/devices/virtual/md0/md");
    const velmora::platform::DeviceView view(sys.root());
    struct Case {
        dev_t scanned;
        Found found;
    };
    const Case cases[] = {
        {makedev(8, 0),
         {{makedev(8, 0), makedev(8, 1), makedev(8, 2), makedev(9, 0), makedev(253, 0),
           makedev(253, 1)},
          {}}},
        // The disk holds the partition's sectors; its other partition and
        // what is made on it do not.
        {makedev(8, 2), {{makedev(8, 0), makedev(8, 2), makedev(253, 0), makedev(253, 1)}, {}}},
        // Which sectors of the partition below a scanned mapping it takes
        // cannot be read: the partition and its disk perhaps hold it; the
        // other partition lies outside them.
        {makedev(253, 0), {{makedev(253, 0), makedev(253, 1)}, {makedev(8, 0), makedev(8, 2)}}},
        {makedev(8, 16), {{makedev(8, 16), makedev(8, 17)}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(major(c.scanned) * 1000 + minor(c.scanned));
        EXPECT_EQ(FoundDevices(DevicesOnScanned({c.scanned}, view)), c.found);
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
    const velmora::bridge::OnScanned onDisk = DevicesOnScanned({makedev(8, 0)}, view);
    for (const auto& h : hows) {
        SCOPED_TRACE(h.words);
        EXPECT_EQ(onDisk.devices.at(h.dev), h.how);
        EXPECT_TRUE(velmora::bridge::IsOnScannedDevice(h.how));
        EXPECT_NE(velmora::bridge::OutputProblemWords(h.how).find(h.words), std::string::npos);
    }
    const std::string perhaps = velmora::bridge::OutputProblemWords(OutputProblem::kMayBeOnScanned);
    EXPECT_TRUE(velmora::bridge::IsOnScannedDevice(OutputProblem::kMayBeOnScanned));
    EXPECT_NE(perhaps.find("cannot be told"), std::string::npos) << perhaps;
}

// Views of the same sectors through the disk beneath them, where this
// kernel makes none (no partition tables on loop devices, no device
// mapper): disk 8:32 with partitions 8:33 (sectors 2048-22527) and 8:34
// (22528-43007); loop devices over the disk at 8:33's offset (7:0), at
// 8:34's (7:1) and across both (7:2); a linear mapping over the whole disk
// as kpartx makes one for a partition (253:2, its table unknown); an image
// file attached whole with partitions (7:3, 259:0 and 259:1 at the same
// sectors) and again at each partition's offset (7:4, 7:5). Judged by
// sectors: what meets the scanned range is on it, what cannot be read
// perhaps is, a sibling that does not meet is not.
TEST(OutputDestination, ViewsThroughTheDiskBeneathAreJudgedBySectors) {
    TempDir files;
    const std::string image = files / "disk.img";
    velmora::test::WriteFile(image, std::string("image"));
    constexpr uint64_t kFirst = 2048, kSecond = 22528, kSize = 20480;
    FakeSysfs sys;
    sys.Whole("devices/sdc", "8:32", "sdc", 65536);
    sys.Partition("devices/sdc", "8:33", "sdc1", 1, kFirst, kSize);
    sys.Partition("devices/sdc", "8:34", "sdc2", 2, kSecond, kSize);
    sys.Loop("7:0", "loop0", kSize, "/dev/sdc", kFirst * 512);
    sys.Loop("7:1", "loop1", kSize, "/dev/sdc", kSecond * 512);
    sys.Loop("7:2", "loop2", kSize, "/dev/sdc", (kFirst + kSize / 2) * 512);
    sys.Whole("devices/virtual/block/dm-2", "253:2", "dm-2", kSize);
    sys.Write("devices/virtual/block/dm-2/dm/uuid", "part1-sdc");
    sys.Holder("devices/sdc", "dm-2");
    sys.Loop("7:3", "loop3", 65536, image, 0);
    sys.Partition("devices/virtual/block/loop3", "259:0", "loop3p1", 1, kFirst, kSize);
    sys.Partition("devices/virtual/block/loop3", "259:1", "loop3p2", 2, kSecond, kSize);
    sys.Loop("7:4", "loop4", kSize, image, kFirst * 512);
    sys.Loop("7:5", "loop5", kSize, image, kSecond * 512);
    velmora::platform::DeviceView view(sys.root());
    // A fake tree's loop devices cannot be asked what they read: the disk
    // by its number, as the loop device itself would say.
    for (const char* loop : {"7:0", "7:1", "7:2"}) {
        const dev_t dev = makedev(7, static_cast<unsigned>(loop[2] - '0'));
        ASSERT_EQ(view.loops.count(dev), 1u) << loop;
        view.loops[dev] = {makedev(8, 32), {}, "/dev/sdc"};
    }
    ASSERT_EQ(view.loops.at(makedev(7, 3)).file, FileIdOf(image));
    const dev_t sdc = makedev(8, 32), sdc1 = makedev(8, 33), sdc2 = makedev(8, 34);
    const dev_t loop0 = makedev(7, 0), loop1 = makedev(7, 1), loop2 = makedev(7, 2);
    const dev_t mapping = makedev(253, 2);
    const dev_t loop3 = makedev(7, 3), loop3p1 = makedev(259, 0), loop3p2 = makedev(259, 1);
    const dev_t loop4 = makedev(7, 4), loop5 = makedev(7, 5);
    const struct {
        const char* what;
        ScannedSet scanned;
        Found found;
    } cases[] = {
        {"a partition, a loop device at its offset over the disk",
         {sdc1},
         {{loop0, loop2, sdc, sdc1}, {mapping}}},
        {"a loop device at a partition's offset over the disk",
         {loop0},
         {{loop0, loop2, sdc, sdc1}, {mapping}}},
        {"the other partition", {sdc2}, {{loop1, loop2, sdc, sdc2}, {mapping}}},
        {"a mapping of a partition's sectors",
         {mapping},
         {{mapping}, {loop0, loop1, loop2, sdc, sdc1, sdc2}}},
        {"a partition of an attached image", {loop3p1}, {{loop3, loop4, loop3p1}, {}}},
        {"the image file",
         ScannedSet({}, {FileIdOf(image)}),
         {{loop3, loop4, loop5, loop3p1, loop3p2}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FoundDevices(DevicesOnScanned(c.scanned, view)), c.found);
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
    // Only the upper and work folders are written.
    using velmora::platform::PathTie;
    EXPECT_EQ(velmora::platform::OverlayLayerTies("lowerdir=/a:/b,upperdir=/u,workdir=/w,"
                                                  "lowerdir+=/c,datadir+=/d"),
              (std::vector<std::pair<std::string, PathTie>>{{"/a", PathTie::kLowerLayer},
                                                            {"/b", PathTie::kLowerLayer},
                                                            {"/u", PathTie::kWritten},
                                                            {"/w", PathTie::kWritten},
                                                            {"/c", PathTie::kLowerLayer},
                                                            {"/d", PathTie::kLowerLayer}}));
    // The words of an overlay made of the scanned disk say what is so: it
    // is made of that disk; nothing written there overwrites it.
    const std::string words =
        velmora::bridge::OutputProblemWords(OutputProblem::kOnScannedThroughOverlay);
    EXPECT_NE(words.find("overlay"), std::string::npos) << words;
    EXPECT_EQ(words.find("overwrite"), std::string::npos) << words;
}

// A pool's branches as its control file gives them: which it may write
// into (RW, and NC whose existing files are written in place), and text
// that does not read as a list of branches, which then cannot be judged.
TEST(OutputDestination, PoolBranchesAreReadFromTheControlFile) {
    using Branches = std::vector<std::pair<std::string, bool>>;
    const struct {
        const char* text;
        std::optional<Branches> branches;
    } cases[] = {
        {"/mnt/a=RW:/mnt/b=NC:/mnt/c=RO",
         Branches{{"/mnt/a", true}, {"/mnt/b", true}, {"/mnt/c", false}}},
        {"/mnt/a:/mnt/b\n", Branches{{"/mnt/a", true}, {"/mnt/b", true}}},
        {"/mnt/a=RW,100M:/mnt/b=RO,1G", Branches{{"/mnt/a", true}, {"/mnt/b", false}}},
        {"", std::nullopt},
        {"relative=RW", std::nullopt},
        {"/mnt/a=XX", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmora::platform::MergerfsBranches(c.text), c.branches) << c.text;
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
    // `folder` shown at `point` too; 0 or the errno.
    int Bind(const std::string& folder, const std::string& point) {
        if (::mount(folder.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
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

// An overlay writes into its upper folder and only reads its lower ones:
// with the upper folder on the scanned disk a folder in the overlay is
// refused as the scanned disk; with only a lower folder there it is refused
// for what it is, an overlay made of that disk (a live system started from
// it), in words that claim no overwriting; with all of them elsewhere it is
// fine.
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
        OutputProblem problem;
    } cases[] = {
        {"upper on the scanned disk", false, true, OutputProblem::kOnScannedDevice},
        {"lower on the scanned disk", true, false, OutputProblem::kOnScannedThroughOverlay},
        {"both on the scanned disk", true, true, OutputProblem::kOnScannedDevice},
        {"all elsewhere", false, false, OutputProblem::kNone},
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
            const OutputDestination d = OutputDestination::Choose(folder, scanned);
            EXPECT_EQ(d.problem(), c.problem);
            EXPECT_EQ(velmora::bridge::IsOnScannedDevice(d.problem()),
                      c.problem != OutputProblem::kNone);
        }
        ::umount2(merged.c_str(), MNT_DETACH);
    }
}

// An overlay's options name its folders as they were given when it was
// mounted: relative to the folder its mounter was in, or leading elsewhere
// since. What is saved in it lands in its upper folder, so that folder is
// found by what it is, never judged by whatever the old text leads to now;
// where it cannot be found the folder is refused as one that cannot be
// told. A lower folder the text no longer finds is left out (nothing is
// written there). Judged for a user made for the test, as the program runs.
TEST(OutputDestination, AnOverlayIsJudgedByTheUpperFolderItWritesInto) {
    if (!velmora::test::IsRoot()) {
        if (velmora::test::ToolsRequired())
            FAIL() << "needs root for loop devices and mounts";
        GTEST_SKIP() << "needs root for loop devices and mounts";
    }
    velmora::test::MadeUser user(false);
    ASSERT_TRUE(user.ok());
    const std::string uid = std::to_string(user.uid());
    ScopedEnv pkexec("PKEXEC_UID", uid.c_str()), sudo("SUDO_UID", nullptr);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto scannedLoop = AttachImage(dir / "scanned.img", 16);
    ASSERT_TRUE(scannedLoop) << "no loop device free";
    Mounts mounts;
    ASSERT_TRUE(velmora::test::RunProgram({"mkfs.ext2", "-q", "-F", scannedLoop->node()}));
    const std::string disk = dir / "disk";
    ASSERT_EQ(mounts.Mount(scannedLoop->node(), disk, "ext2"), 0);
    ::chmod(disk.c_str(), 0755);
    const std::vector<dev_t> scanned = {DeviceOf(scannedLoop->node())};
    // Where a live system keeps its upper folder: in memory, on a file
    // system of its own.
    const std::string memory = dir / "memory";
    ASSERT_EQ(mounts.Mount("memory", memory, "tmpfs", "mode=0755"), 0);
    enum class Where { kDisk, kBeside, kMemory };
    auto in = [&](Where where) {
        return where == Where::kDisk ? disk : where == Where::kMemory ? memory : dir.path();
    };
    enum class Text {
        kAbsolute,       // as mounted, still leading there
        kRelative,       // all mounted from the upper folder's parent
        kRelativeLower,  // the lower folder alone, from its parent
        kParentRenamed,  // the upper folder's parent renamed since
        kNameTaken,      // and its name now leading to folders made elsewhere
        kCovered,        // file systems mounted over the upper and work folders
    };
    const struct {
        const char* what;
        Text text;
        Where lower, upper;
        OutputProblem problem;
    } cases[] = {
        {"upper on the scanned disk", Text::kAbsolute, Where::kBeside, Where::kDisk,
         OutputProblem::kOnScannedDevice},
        {"upper elsewhere", Text::kAbsolute, Where::kBeside, Where::kBeside, OutputProblem::kNone},
        {"lower alone on the scanned disk", Text::kAbsolute, Where::kDisk, Where::kBeside,
         OutputProblem::kOnScannedThroughOverlay},
        {"a live system's", Text::kAbsolute, Where::kDisk, Where::kMemory,
         OutputProblem::kOnScannedThroughOverlay},
        {"relative, upper on the scanned disk", Text::kRelative, Where::kBeside, Where::kDisk,
         OutputProblem::kMayBeOnScanned},
        {"relative, upper elsewhere", Text::kRelative, Where::kDisk, Where::kBeside,
         OutputProblem::kMayBeOnScanned},
        {"relative lower alone on the scanned disk", Text::kRelativeLower, Where::kDisk,
         Where::kBeside, OutputProblem::kNone},
        {"upper's parent renamed, on the scanned disk", Text::kParentRenamed, Where::kBeside,
         Where::kDisk, OutputProblem::kMayBeOnScanned},
        {"upper's parent renamed, its name leading elsewhere", Text::kNameTaken, Where::kBeside,
         Where::kDisk, OutputProblem::kMayBeOnScanned},
        {"layers covered, on the scanned disk", Text::kCovered, Where::kBeside, Where::kDisk,
         OutputProblem::kMayBeOnScanned},
        {"layers covered, elsewhere", Text::kCovered, Where::kBeside, Where::kBeside,
         OutputProblem::kMayBeOnScanned},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        const std::string lower = in(c.lower) + "/lower" + tag;
        const std::string parent = in(c.upper) + "/layers" + tag;
        for (const std::string& folder : {lower, parent, parent + "/up", parent + "/work"})
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
        std::string options =
            "lowerdir=" + lower + ",upperdir=" + parent + "/up,workdir=" + parent + "/work";
        std::string from;
        if (c.text == Text::kRelative) {
            from = parent;
            options =
                "lowerdir=" + std::filesystem::path(lower).lexically_relative(parent).string() +
                ",upperdir=up,workdir=work";
        } else if (c.text == Text::kRelativeLower) {
            from = in(c.lower);
            options =
                "lowerdir=lower" + tag + ",upperdir=" + parent + "/up,workdir=" + parent + "/work";
        }
        const std::string merged = dir / ("merged" + tag);
        int error = 0;
        {
            // The kernel keeps the text as given, relative to where the
            // mount was made.
            const int back = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(back, 0);
            ASSERT_TRUE(from.empty() || ::chdir(from.c_str()) == 0) << from;
            error = mounts.Mount("overlay", merged, "overlay", options);
            ASSERT_EQ(::fchdir(back), 0);
            ::close(back);
        }
        if (error == ENODEV && !velmora::test::ToolsRequired())
            GTEST_SKIP() << "the kernel has no overlay";
        ASSERT_EQ(error, 0) << "mount overlay " << options << ": " << std::strerror(error);
        const std::string out = merged + "/out";
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(::chown(out.c_str(), user.uid(), 65534), 0);
        if (c.text == Text::kParentRenamed || c.text == Text::kNameTaken) {
            ASSERT_EQ(::rename(parent.c_str(), (parent + "-renamed").c_str()), 0);
        }
        if (c.text == Text::kNameTaken) {
            // Folders such as an overlay leaves, with the kernel's "work"
            // folder as it makes it.
            const std::string decoy = dir / ("decoy" + tag);
            for (const std::string& folder : {decoy, decoy + "/up", decoy + "/work"})
                ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
            ASSERT_EQ(::mkdir((decoy + "/work/work").c_str(), 0), 0);
            ASSERT_EQ(::symlink(decoy.c_str(), parent.c_str()), 0);
        } else if (c.text == Text::kCovered) {
            for (const char* folder : {"/up", "/work"})
                ASSERT_EQ(mounts.Mount("cover", parent + folder, "tmpfs", "mode=0755"), 0);
        }
        for (const std::string& folder : {out, out + "/not yet/made"}) {
            SCOPED_TRACE(folder);
            const OutputDestination d = OutputDestination::Choose(folder, scanned);
            EXPECT_EQ(d.problem(), c.problem);
            EXPECT_EQ(d.ok(), c.problem == OutputProblem::kNone);
            EXPECT_EQ(d.Words().empty(), c.problem == OutputProblem::kNone);
        }
        for (const char* folder : {"/up", "/work"})
            ::umount2((parent + folder).c_str(), MNT_DETACH);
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

bool HaveProgram(const char* path) {
    return ::access(path, X_OK) == 0;
}

// An ext2 file system on `device`, mounted at `point`; 0 or the errno.
int MakeAndMountExt2(Mounts& mounts, const std::string& device, const std::string& point) {
    if (!velmora::test::RunProgram({"mkfs.ext2", "-q", "-F", device}))
        return EIO;
    return mounts.Mount(device, point, "ext2");
}

// Two ext2 disks of `megabytes` on loop devices, mounted in a folder of the
// test's own: the scanned one at `disk`, another at `other`. Undone in the
// reverse order: the mounts, the loop devices, the folder.
struct TwoDisks {
    explicit TwoDisks(int megabytes) : disk(dir / "disk"), other(dir / "otherdisk") {
        ::chmod(dir.path().c_str(), 0755);
        scannedLoop = AttachImage(dir / "scanned.img", megabytes);
        otherLoop = AttachImage(dir / "other.img", megabytes);
        ok = scannedLoop && otherLoop && MakeAndMountExt2(mounts, scannedLoop->node(), disk) == 0 &&
             MakeAndMountExt2(mounts, otherLoop->node(), other) == 0;
    }
    TempDir dir;
    std::unique_ptr<velmora::test::LoopDevice> scannedLoop, otherLoop;
    Mounts mounts;
    const std::string disk, other;
    bool ok = false;
};

// The scanned device a loop device stacked on another one's node, or the
// other way round: loops over a loop report the devtmpfs node's numbers as
// their file's, so the device they read is taken from the node itself.
TEST(OutputDestination, LoopDevicesOverALoopDeviceNodeAreFollowedBothWays) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // "up": the usual mount of a partition of a disk without partition
    // devices (mount -o loop,offset=...), the disk scanned.
    auto disk = AttachImage(dir / "disk.img", 32);
    ASSERT_TRUE(disk);
    LoopDevice partition(disk->node(), {"-o", "1048576"});
    ASSERT_FALSE(partition.node().empty());
    // "down": the scanned device a read-only loop over a loop device (and
    // one over that), the destination on the loop device itself.
    auto volume = AttachImage(dir / "volume.img", 16);
    ASSERT_TRUE(volume);
    LoopDevice readOnly(volume->node(), {"-r"});
    LoopDevice readOnlyTwice(readOnly.node(), {"-r"});
    ASSERT_FALSE(readOnly.node().empty());
    ASSERT_FALSE(readOnlyTwice.node().empty());
    auto other = AttachImage(dir / "other.img", 16);
    ASSERT_TRUE(other);
    {
        Mounts mounts;
        ASSERT_EQ(MakeAndMountExt2(mounts, partition.node(), dir / "up"), 0);
        ASSERT_EQ(MakeAndMountExt2(mounts, volume->node(), dir / "down"), 0);
        const struct {
            const char* what;
            std::string folder;
            ScannedSet scanned;
            OutputProblem problem;
        } cases[] = {
            {"a loop over the scanned loop",
             dir / "up",
             {DeviceOf(disk->node())},
             OutputProblem::kOnScannedDevice},
            {"the loop a scanned loop reads",
             dir / "down",
             {DeviceOf(readOnly.node())},
             OutputProblem::kOnScannedDevice},
            {"two loops down",
             dir / "down",
             {DeviceOf(readOnlyTwice.node())},
             OutputProblem::kOnScannedDevice},
            {"another disk", dir / "up", {DeviceOf(other->node())}, OutputProblem::kNone},
            {"another disk", dir / "down", {DeviceOf(other->node())}, OutputProblem::kNone},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            for (const std::string& folder : {c.folder, c.folder + "/not yet/made"}) {
                SCOPED_TRACE(folder);
                EXPECT_EQ(OutputDestination::Choose(folder, c.scanned).problem(), c.problem);
            }
        }
    }
}

// Loop devices over one disk at offsets, as `mount -o loop,offset=` makes
// them on a disk without partition devices: the scanned one takes 8 MiB from
// 1 MiB in. A loop device over the same sectors is the scanned data; one
// over the sectors after them is not, whether the disk or the other loop
// device is the one scanned.
TEST(OutputDestination, LoopDevicesAtOffsetsOverOneDiskAreJudgedBySectors) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto disk = AttachImage(dir / "disk.img", 32);
    ASSERT_TRUE(disk);
    const std::vector<std::string> first = {"-o", "1048576", "--sizelimit", "8388608"};
    const std::vector<std::string> after = {"-o", "16777216", "--sizelimit", "8388608"};
    LoopDevice scannedPart(disk->node(), first);
    LoopDevice samePart(disk->node(), first);
    LoopDevice nextPart(disk->node(), after);
    ASSERT_FALSE(scannedPart.node().empty() || samePart.node().empty() || nextPart.node().empty());
    Mounts mounts;
    ASSERT_EQ(MakeAndMountExt2(mounts, samePart.node(), dir / "same"), 0);
    ASSERT_EQ(MakeAndMountExt2(mounts, nextPart.node(), dir / "next"), 0);
    const struct {
        const char* what;
        std::string folder;
        ScannedSet scanned;
        OutputProblem problem;
    } cases[] = {
        {"the same sectors",
         dir / "same",
         {DeviceOf(scannedPart.node())},
         OutputProblem::kOnScannedDevice},
        {"the sectors after them",
         dir / "next",
         {DeviceOf(scannedPart.node())},
         OutputProblem::kNone},
        {"the same sectors, the disk scanned",
         dir / "same",
         {DeviceOf(disk->node())},
         OutputProblem::kOnScannedDevice},
        {"the other sectors, the other loop device scanned",
         dir / "same",
         {DeviceOf(nextPart.node())},
         OutputProblem::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& folder : {c.folder, c.folder + "/not yet/made"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(OutputDestination::Choose(folder, c.scanned).problem(), c.problem);
        }
    }
}

// A child in a mount namespace of its own attaches the file `name` of
// `folder`, as seen through `folder` bound at `bindAt` there only; the loop
// device is handed to the test (held, and detached at the test's last
// close). node() is "" when it cannot be.
class LoopFromAnotherNamespace {
public:
    LoopFromAnotherNamespace(const std::string& folder, const std::string& bindAt,
                             const std::string& name) {
        int pipeFd[2];
        if (::pipe2(pipeFd, O_CLOEXEC) != 0)
            return;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFd[0]);
            int number = -1;
            if (::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(folder.c_str(), bindAt.c_str(), nullptr, MS_BIND, nullptr) == 0)
                number = Attach(bindAt + "/" + name);
            // The loop device stays attached when the child ends (its
            // file keeps the namespace's mount alive).
            const ssize_t ignored = ::write(pipeFd[1], &number, sizeof number);
            (void)ignored;
            ::_exit(0);
        }
        int number = -1;
        if (child > 0 && ::read(pipeFd[0], &number, sizeof number) == sizeof number &&
            number >= 0) {
            node_ = "/dev/loop" + std::to_string(number);
            hold_ = ::open(node_.c_str(), O_RDONLY | O_CLOEXEC);
            loop_info64 info{};
            if (hold_ < 0 || ::ioctl(hold_, LOOP_GET_STATUS64, &info) != 0)
                node_.clear();
            info.lo_flags |= LO_FLAGS_AUTOCLEAR;
            if (!node_.empty() && ::ioctl(hold_, LOOP_SET_STATUS64, &info) != 0)
                node_.clear();
        }
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
    }
    ~LoopFromAnotherNamespace() {
        if (hold_ >= 0)
            ::close(hold_);
    }
    const std::string& node() const { return node_; }

private:
    // A free loop device over `path`: its number, or -1.
    static int Attach(const std::string& path) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        int number = -1;
        for (int tries = 0; control >= 0 && file >= 0 && number < 0 && tries < 20; ++tries) {
            const int free = ::ioctl(control, LOOP_CTL_GET_FREE);
            const std::string node = "/dev/loop" + std::to_string(free);
            const int loop = free < 0 ? -1 : ::open(node.c_str(), O_RDWR | O_CLOEXEC);
            if (loop >= 0 && ::ioctl(loop, LOOP_SET_FD, file) == 0)
                number = free;
            if (loop >= 0)
                ::close(loop);
        }
        if (file >= 0)
            ::close(file);
        if (control >= 0)
            ::close(control);
        return number;
    }
    std::string node_;
    int hold_ = -1;
};

// A loop device over a file on the scanned disk is known by what the loop
// device reads, not by the path the kernel shows for it: the file deleted
// since, its folder mounted over, or the loop set up from another mount
// namespace (the path names nothing here) still leads to the scanned disk.
TEST(OutputDestination, ALoopDeviceIsJudgedByTheFileItReadsNotByItsPath) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto scannedLoop = AttachImage(dir / "scanned.img", 32);
    ASSERT_TRUE(scannedLoop);
    Mounts mounts;
    const std::string disk = dir / "disk";
    ASSERT_EQ(MakeAndMountExt2(mounts, scannedLoop->node(), disk), 0);
    const ScannedSet scanned = {DeviceOf(scannedLoop->node())};
    std::vector<std::unique_ptr<LoopDevice>> attached;
    std::vector<std::unique_ptr<LoopFromAnotherNamespace>> adopted;
    const char* const ways[] = {"deleted", "mounted over", "another namespace"};
    int n = 0;
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        const std::string tag = std::to_string(n++);
        const std::string folder = disk + "/sub" + tag;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string image = folder + "/inner.img";
        velmora::test::WriteFile(image, std::string());
        ASSERT_EQ(::truncate(image.c_str(), 4 << 20), 0);
        std::string node;
        if (std::string(way) == "another namespace") {
            const std::string bindAt = dir / ("elsewhere" + tag);
            ASSERT_EQ(::mkdir(bindAt.c_str(), 0755), 0);
            adopted.push_back(
                std::make_unique<LoopFromAnotherNamespace>(folder, bindAt, "inner.img"));
            node = adopted.back()->node();
        } else {
            attached.push_back(std::make_unique<LoopDevice>(image));
            node = attached.back()->node();
        }
        ASSERT_FALSE(node.empty());
        const std::string inner = dir / ("inner" + tag);
        ASSERT_EQ(MakeAndMountExt2(mounts, node, inner), 0);
        const FileId file = FileIdOf(image);
        if (std::string(way) == "deleted")
            ASSERT_EQ(::unlink(image.c_str()), 0);
        else if (std::string(way) == "mounted over")
            ASSERT_EQ(mounts.Mount("tmpfs", folder, "tmpfs"), 0);
        // The path the kernel shows no longer names the loop's file here.
        const std::string shown = velmora::test::ReadText(
            "/sys/block/" + node.substr(node.rfind('/') + 1) + "/loop/backing_file");
        std::string path = shown.substr(0, shown.find('\n'));
        if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0)
            path.resize(path.size() - 10);
        EXPECT_NE(FileIdOf(path), file) << shown;

        for (const std::string& to : {inner, inner + "/not yet/made"}) {
            SCOPED_TRACE(to);
            EXPECT_EQ(OutputDestination::Choose(to, scanned).problem(),
                      OutputProblem::kOnScannedThroughLoop);
        }
    }
}

// An image file on the scanned disk mounted by FUSE (ntfs-3g): what is
// written there is written into the file, onto the scanned disk. The same
// image, itself the scanned one, is refused as the scanned disk.
TEST(OutputDestination, AFuseMountOfAnImageFileIsFollowedToWhatHoldsTheFile) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    VELMORA_NEED(HaveProgram("/usr/bin/ntfs-3g") && HaveProgram("/usr/sbin/mkntfs"),
                 "ntfs-3g and mkntfs (ntfs-3g)");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto scannedLoop = AttachImage(dir / "scanned.img", 32);
    auto other = AttachImage(dir / "other.img", 16);
    ASSERT_TRUE(scannedLoop && other);
    Mounts mounts;
    const std::string disk = dir / "disk";
    ASSERT_EQ(MakeAndMountExt2(mounts, scannedLoop->node(), disk), 0);
    const std::string image = disk + "/ntfs.img";
    velmora::test::WriteFile(image, std::string());
    ASSERT_EQ(::truncate(image.c_str(), 8 << 20), 0);
    ASSERT_TRUE(velmora::test::RunProgram({"mkntfs", "-q", "-F", "-f", image}));
    const std::string fuse = dir / "fuse";
    ::mkdir(fuse.c_str(), 0755);
    ASSERT_TRUE(velmora::test::RunProgram({"ntfs-3g", image, fuse}));
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{fuse};
    const struct {
        const char* what;
        ScannedSet scanned;
        OutputProblem problem;
    } cases[] = {
        {"the disk holding the image",
         {DeviceOf(scannedLoop->node())},
         OutputProblem::kOnScannedThroughLoop},
        {"the image itself", ScannedSet({}, {FileIdOf(image)}), OutputProblem::kOnScannedDevice},
        {"another disk", {DeviceOf(other->node())}, OutputProblem::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& to : {fuse, fuse + "/not yet/made"}) {
            SCOPED_TRACE(to);
            EXPECT_EQ(OutputDestination::Choose(to, c.scanned).problem(), c.problem);
        }
    }
}

// A disk image being scanned has no device number: the scan is its file.
// The same file attached to a loop device and mounted (as a desktop does on
// a double click), whole or by an offset, is the scanned disk; so is a
// second loop over the file when the scanned device is a loop over it. A
// folder beside the image, on the disk that holds it, is fine.
TEST(OutputDestination, AMountOfTheScannedImageFileIsRefused) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string image = dir / "scanned.img";
    velmora::test::WriteFile(image, std::string());
    ASSERT_EQ(::truncate(image.c_str(), 32 << 20), 0);
    LoopDevice whole(image);
    LoopDevice byOffset(image, {"-o", "16777216"});
    LoopDevice scannedLoop(image, {"-r"});
    ASSERT_FALSE(whole.node().empty() || byOffset.node().empty() || scannedLoop.node().empty());
    Mounts mounts;
    // The two file systems lie in separate halves of the image.
    ASSERT_TRUE(velmora::test::RunProgram({"mkfs.ext2", "-q", "-F", whole.node(), "16M"}));
    ASSERT_EQ(mounts.Mount(whole.node(), dir / "whole", "ext2"), 0);
    ASSERT_EQ(MakeAndMountExt2(mounts, byOffset.node(), dir / "offset"), 0);
    const ScannedSet asFile({}, {FileIdOf(image)});
    const ScannedSet asLoop = {DeviceOf(scannedLoop.node())};
    for (const std::string& to : {dir / "whole", dir / "offset/not yet/made"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(OutputDestination::Choose(to, asFile).problem(), OutputProblem::kOnScannedDevice);
        EXPECT_EQ(OutputDestination::Choose(to, asLoop).problem(), OutputProblem::kOnScannedDevice);
    }
    EXPECT_TRUE(OutputDestination::Choose(dir.path(), asFile).ok());
    EXPECT_TRUE(OutputDestination::Choose(dir / "beside", asLoop).ok());
}

// What an image file on one disk is made into and how it is mounted, for
// each FUSE program.
struct FuseProgram {
    const char* name;
    std::vector<std::string> make;   // the image's path is added
    std::vector<std::string> serve;  // foreground; source and point are added
};
const FuseProgram kNtfs3g{"ntfs-3g", {"mkntfs", "-q", "-F", "-f"}, {"ntfs-3g", "-o", "no_detach"}};
const FuseProgram kFuse2fs{"fuse2fs", {"mkfs.ext2", "-q", "-F"}, {"fuse2fs", "-f"}};
const FuseProgram kFusefat{"fusefat", {"mkfs.vfat"}, {"fusefat", "-f", "-o", "rw+"}};

bool HaveFusePrograms() {
    return HaveProgram("/usr/bin/ntfs-3g") && HaveProgram("/usr/sbin/mkntfs") &&
           HaveProgram("/usr/bin/fuse2fs") && HaveProgram("/usr/bin/fusefat") &&
           HaveProgram("/usr/sbin/mkfs.vfat");
}

// A FUSE mount is judged by what its server holds open, never by the source
// text mountinfo shows: an image on the scanned disk renamed, deleted, its
// folder covered by another disk's folder holding a file of that name, or
// mounted by a relative name, and a program whose source is its own name
// (fusefat), are each refused as a disk image on the scanned disk. An image
// on another disk whose folder is then covered by one of the scanned disk's
// is not. Where the kernel does not name each server's mount (before 6.16),
// each is at least refused.
TEST(OutputDestination, AFuseMountIsJudgedByWhatItsServerHoldsOpen) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    VELMORA_NEED(HaveFusePrograms(), "ntfs-3g, fuse2fs, fusefat and mkfs.vfat");
    TwoDisks disks(48);
    ASSERT_TRUE(disks.ok);
    const TempDir& dir = disks.dir;
    Mounts& mounts = disks.mounts;
    const std::string& disk = disks.disk;
    const std::string& other = disks.other;
    const ScannedSet scanned = {DeviceOf(disks.scannedLoop->node())};
    const ScannedSet otherScanned = {DeviceOf(disks.otherLoop->node())};
    enum Twist { kPlain, kRenamed, kDeleted, kCovered, kRelative };
    const struct {
        const char* what;
        const FuseProgram& program;
        Twist twist;
        bool onScanned;  // where the image lies
    } cases[] = {
        {"ntfs-3g, the image renamed", kNtfs3g, kRenamed, true},
        {"ntfs-3g, the image deleted", kNtfs3g, kDeleted, true},
        {"ntfs-3g, its folder covered", kNtfs3g, kCovered, true},
        {"fuse2fs, the image renamed", kFuse2fs, kRenamed, true},
        {"fuse2fs, the image deleted", kFuse2fs, kDeleted, true},
        {"fuse2fs, its folder covered", kFuse2fs, kCovered, true},
        {"fuse2fs by a relative name", kFuse2fs, kRelative, true},
        {"fusefat, whose source is its name", kFusefat, kPlain, true},
        {"fusefat, the image deleted", kFusefat, kDeleted, true},
        {"fuse2fs of another disk's image covered by the scanned disk's folder", kFuse2fs, kCovered,
         false},
    };
    std::vector<std::unique_ptr<velmora::bridgetest::FuseMount>> served;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        const std::string folder = (c.onScanned ? disk : other) + "/f" + tag;
        // The folder that covers it, on the other disk, holds a file of the
        // image's name.
        const std::string cover = (c.onScanned ? other : disk) + "/cover" + tag;
        const std::string image = folder + "/img";
        for (const std::string& f : {folder, cover})
            ASSERT_EQ(::mkdir(f.c_str(), 0755), 0) << f;
        for (const std::string& f : {image, cover + "/img"}) {
            velmora::test::WriteFile(f, std::string());
            ASSERT_EQ(::truncate(f.c_str(), 8 << 20), 0);
        }
        std::vector<std::string> make = c.program.make;
        make.push_back(image);
        ASSERT_TRUE(velmora::test::RunProgram(make)) << c.program.name;
        const std::string point = dir / ("fuse" + tag);
        std::vector<std::string> serve = c.program.serve;
        serve.push_back(c.twist == kRelative ? "img" : image);
        serve.push_back(point);
        served.push_back(std::make_unique<velmora::bridgetest::FuseMount>(
            serve, point, c.twist == kRelative ? folder : ""));
        ASSERT_TRUE(served.back()->mounted()) << c.program.name;
        if (c.twist == kRenamed)
            ASSERT_EQ(::rename(image.c_str(), (folder + "/moved").c_str()), 0);
        else if (c.twist == kDeleted)
            ASSERT_EQ(::unlink(image.c_str()), 0);
        else if (c.twist == kCovered)
            ASSERT_EQ(mounts.Bind(cover, folder), 0);
        const bool told = velmora::platform::ReadFuseServers().told;
        for (const std::string& to : {point, point + "/not yet/made"}) {
            SCOPED_TRACE(to);
            const OutputProblem onImageDisk = OutputProblem::kOnScannedThroughLoop;
            const OutputProblem onScannedDisk = OutputDestination::Choose(to, scanned).problem();
            const OutputProblem onOtherDisk = OutputDestination::Choose(to, otherScanned).problem();
            if (!told) {
                EXPECT_TRUE(
                    velmora::bridge::IsOnScannedDevice(c.onScanned ? onScannedDisk : onOtherDisk));
                continue;
            }
            EXPECT_EQ(onScannedDisk, c.onScanned ? onImageDisk : OutputProblem::kNone);
            EXPECT_EQ(onOtherDisk, c.onScanned ? OutputProblem::kNone : onImageDisk);
        }
    }
}

// The same mounts where the kernel does not say which mount each FUSE
// server serves (a kernel before 6.16), or the server is not to be seen
// (another PID namespace): a mount is perhaps on the scanned disk when a
// server that may be its own holds an image there, or when none can be
// seen; one whose possible servers hold nothing there is not.
TEST(OutputDestination, AFuseMountWhoseServerCannotBeToldIsPerhapsOnTheScannedDisk) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    VELMORA_NEED(HaveProgram("/usr/bin/fuse2fs"), "fuse2fs");
    TwoDisks disks(32);
    ASSERT_TRUE(disks.ok);
    const TempDir& dir = disks.dir;
    const std::string& disk = disks.disk;
    const std::string& other = disks.other;
    for (const std::string& image : {disk + "/a.img", other + "/b.img"}) {
        velmora::test::WriteFile(image, std::string());
        ASSERT_EQ(::truncate(image.c_str(), 8 << 20), 0);
        ASSERT_TRUE(velmora::test::RunProgram({"mkfs.ext2", "-q", "-F", image}));
    }
    const std::string onDisk = dir / "a", elsewhere = dir / "b";
    velmora::bridgetest::FuseMount a({"fuse2fs", "-f", disk + "/a.img", onDisk}, onDisk);
    velmora::bridgetest::FuseMount b({"fuse2fs", "-f", other + "/b.img", elsewhere}, elsewhere);
    ASSERT_TRUE(a.mounted() && b.mounted());
    const ScannedSet scanned = {DeviceOf(disks.scannedLoop->node())};
    velmora::platform::DeviceView view;
    if (!view.fuse.told)
        GTEST_LOG_(INFO) << "this kernel does not name each FUSE server's mount";
    EXPECT_EQ(velmora::bridge::ProblemOnScanned(elsewhere, scanned, view), OutputProblem::kNone);
    // Every server untold, as an older kernel leaves them.
    std::vector<pid_t> all = view.fuse.untold;
    for (const auto& [connection, pids] : view.fuse.byConnection)
        all.insert(all.end(), pids.begin(), pids.end());
    view.fuse = {};
    view.fuse.untold = all;
    for (const std::string& to : {onDisk, elsewhere})
        EXPECT_EQ(velmora::bridge::ProblemOnScanned(to, scanned, view),
                  OutputProblem::kMayBeOnScanned)
            << to;
    // Only servers that hold nothing on the scanned disk: the one holding
    // a.img left out.
    struct stat aImage {};
    ASSERT_EQ(::stat((disk + "/a.img").c_str(), &aImage), 0);
    std::erase_if(view.fuse.untold, [&](pid_t pid) {
        for (const auto& entry : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(pid) + "/fd",
                 std::filesystem::directory_options::skip_permission_denied)) {
            struct stat held {};
            if (::stat(entry.path().c_str(), &held) == 0 && held.st_dev == aImage.st_dev &&
                held.st_ino == aImage.st_ino)
                return true;
        }
        return false;
    });
    EXPECT_EQ(velmora::bridge::ProblemOnScanned(elsewhere, scanned, view), OutputProblem::kNone);
    // No server to be seen at all.
    view.fuse = {};
    for (const std::string& to : {onDisk, elsewhere})
        EXPECT_EQ(velmora::bridge::ProblemOnScanned(to, scanned, view),
                  OutputProblem::kMayBeOnScanned)
            << to;
}

// A loop device over a file on btrfs whose path is gone (deleted, or its
// folder or subvolume mounted over) is placed by the file's numbers, which
// are its subvolume's own (no mount shows them): the file is looked up among
// the file system's subvolumes, at the top, in a subvolume and in one nested
// in that. A file no mounted file system can be asked for (the whole volume
// mounted over) cannot be placed: perhaps on the scanned disk.
TEST(OutputDestination, ALoopOverAFileOnBtrfsIsPlacedWithoutItsPath) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    VELMORA_NEED(HaveProgram("/usr/sbin/mkfs.btrfs") && HaveProgram("/usr/bin/btrfs"),
                 "btrfs-progs");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto scannedLoop = AttachImage(dir / "scanned.img", 128);
    auto other = AttachImage(dir / "other.img", 16);
    ASSERT_TRUE(scannedLoop && other);
    std::vector<std::unique_ptr<LoopDevice>> inner;
    Mounts mounts;
    ASSERT_TRUE(velmora::test::RunProgram({"mkfs.btrfs", "-q", "-f", scannedLoop->node()}));
    const std::string volume = dir / "volume";
    if (const int error = mounts.Mount(scannedLoop->node(), volume, "btrfs")) {
        if (error == ENODEV)
            VELMORA_NEED(false, "a kernel with btrfs");
        FAIL() << "mount btrfs: " << std::strerror(error);
    }
    const ScannedSet scanned = {DeviceOf(scannedLoop->node())};
    const ScannedSet otherScanned = {DeviceOf(other->node())};
    auto subvolume = [](const std::string& path) {
        return velmora::test::RunProgram({"btrfs", "-q", "subvolume", "create", path});
    };
    enum Where { kTop, kSubvolume, kNested };
    enum Twist { kDeleted, kFolderCovered, kSubvolumeCovered };
    const struct {
        const char* what;
        Where where;
        Twist twist;
    } cases[] = {
        {"at the top, deleted", kTop, kDeleted},
        {"at the top, its folder covered", kTop, kFolderCovered},
        {"in a subvolume, deleted", kSubvolume, kDeleted},
        {"in a subvolume, its folder covered", kSubvolume, kFolderCovered},
        {"in a subvolume, the subvolume covered", kSubvolume, kSubvolumeCovered},
        {"in a nested subvolume, deleted", kNested, kDeleted},
        {"in a nested subvolume, the subvolume covered", kNested, kSubvolumeCovered},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        std::string root = volume;
        if (c.where != kTop) {
            root = volume + "/s" + tag;
            ASSERT_TRUE(subvolume(root));
        }
        if (c.where == kNested) {
            root += "/nested";
            ASSERT_TRUE(subvolume(root));
        }
        const std::string folder = root + "/f" + tag;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string image = folder + "/inner.img";
        velmora::test::WriteFile(image, std::string());
        ASSERT_EQ(::truncate(image.c_str(), 8 << 20), 0);
        const FileId file = FileIdOf(image);
        // Its number is its subvolume's, not the one mountinfo shows.
        ASSERT_NE(
            file.device,
            velmora::platform::MountHolding(volume, velmora::platform::MountTable())->deviceId);
        inner.push_back(std::make_unique<LoopDevice>(image));
        const std::string to = dir / ("inner" + tag);
        ASSERT_EQ(MakeAndMountExt2(mounts, inner.back()->node(), to), 0);
        if (c.twist == kDeleted)
            ASSERT_EQ(::unlink(image.c_str()), 0);
        else
            ASSERT_EQ(mounts.Mount("tmpfs", c.twist == kFolderCovered ? folder : root, "tmpfs"), 0);
        ASSERT_NE(FileIdOf(image), file);
        EXPECT_EQ(OutputDestination::Choose(to, scanned).problem(),
                  OutputProblem::kOnScannedThroughLoop);
        EXPECT_EQ(OutputDestination::Choose(to + "/not yet/made", scanned).problem(),
                  OutputProblem::kOnScannedThroughLoop);
        EXPECT_TRUE(OutputDestination::Choose(to, otherScanned).ok());
    }
    // The whole volume mounted over: no mount of it is left to ask.
    ASSERT_EQ(mounts.Mount("tmpfs", volume, "tmpfs"), 0);
    for (const ScannedSet& set : {scanned, otherScanned})
        EXPECT_EQ(OutputDestination::Choose(dir / "inner0", set).problem(),
                  OutputProblem::kMayBeOnScanned);
}

using velmora::bridgetest::FreeLoopbackPort;
using velmora::bridgetest::NetworkNamespace;
using velmora::bridgetest::Sshd;

bool HaveWriteByPathPrograms() {
    for (const char* p :
         {"/usr/bin/mergerfs", "/usr/bin/bindfs", "/usr/bin/fuse-overlayfs", "/usr/bin/rclone",
          "/usr/bin/sshfs", "/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/encfs"})
        if (!HaveProgram(p))
            return false;
    return true;
}

// Debian 13 ships no unionfs-fuse (install-deps.sh takes it where the release
// has it): only there may its case be left out, never where it is missing by
// mistake.
bool ReleaseShipsUnionfs() {
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line))
        if (line.rfind("VERSION_ID=", 0) == 0) {
            const std::string id = line.substr(std::string("VERSION_ID=").size());
            return std::atoi(id.c_str() + (id.empty() || id[0] != '"' ? 0 : 1)) < 13;
        }
    return true;
}

// FUSE servers that write by path wherever they were told, judged for the
// user who started the program: by the branches a pool may write into, by
// every mount below a folder a server holds, and, where a server holds
// nothing that places its writes, refused in words of their own unless its
// only ties lead to another machine. The scanned disk is reached by each
// refused one; each accepted one writes elsewhere.
TEST(OutputDestination, AFuseServerWritingByPathIsJudgedByWhereItWrites) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    VELMORA_NEED(HaveWriteByPathPrograms(),
                 "mergerfs, bindfs, fuse-overlayfs, rclone, sshfs, sshd and encfs");
    const bool unionfs = HaveProgram("/usr/bin/unionfs-fuse");
    VELMORA_NEED(unionfs || !ReleaseShipsUnionfs(), "unionfs-fuse");
    velmora::test::MadeUser user;
    ASSERT_TRUE(user.ok());
    TwoDisks disks(48);
    ASSERT_TRUE(disks.ok);
    const TempDir& dir = disks.dir;
    const std::string& disk = disks.disk;
    const std::string& other = disks.other;
    const ScannedSet scanned = {DeviceOf(disks.scannedLoop->node())};
    // A folder for the user, made as root: `path` owned by it.
    auto folderFor = [&](const std::string& path) {
        std::filesystem::create_directories(path);
        return ::chown(path.c_str(), user.uid(), 65534) == 0 && ::chmod(path.c_str(), 0755) == 0;
    };
    // The scanned disk mounted again below a folder on the other disk (a
    // stick mounted in a folder that is bound or pooled elsewhere).
    auto stickBelow = [&](const std::string& folder) {
        std::filesystem::create_directories(folder + "/STICK");
        return disks.mounts.Mount(disks.scannedLoop->node(), folder + "/STICK", "ext2") == 0;
    };
    ASSERT_TRUE(folderFor(disk + "/Recovered"));
    const int loopbackPort = FreeLoopbackPort();
    ASSERT_NE(loopbackPort, 0);
    TempDir keys;
    Sshd loopbackSshd(keys.path(), "127.0.0.1", loopbackPort);
    ASSERT_TRUE(loopbackSshd.ok()) << "sshd on the loopback port";
    NetworkNamespace netns;
    ASSERT_TRUE(netns.ok()) << "a network namespace with a veth pair";
    TempDir remoteKeys;
    Sshd remoteSshd(remoteKeys.path(), netns.address(), 22, netns.name());
    ASSERT_TRUE(remoteSshd.ok()) << "sshd in the network namespace";
    ScopedEnv pkexec("PKEXEC_UID", std::to_string(user.uid()).c_str()), sudo("SUDO_UID", nullptr);
    velmora::test::WriteFile(dir / "password", std::string("not a secret\n"));
    const OutputProblem untold = OutputProblem::kMayBeOnScannedThroughServer;
    const std::string point = dir / "fuse";
    const struct {
        const char* what;
        // Makes what it serves; false when it cannot.
        std::function<bool()> prepare;
        std::vector<std::string> serve;
        std::string to;  // below the mount point
        OutputProblem problem;
    } cases[] = {
        {"a mergerfs pool of a folder on the scanned disk and one on another",
         [&] {
             return folderFor(disk + "/pool/Recovered") && folderFor(other + "/pool/Recovered");
         },
         {"mergerfs", "-f", "-o", "allow_other", disk + "/pool:" + other + "/pool", point},
         "/Recovered",
         OutputProblem::kOnScannedDevice},
        {"a mergerfs pool whose writable branch has the scanned disk mounted below it",
         [&] {
             return folderFor(other + "/p2/Recovered") && stickBelow(other + "/p2") &&
                    folderFor(other + "/p2/STICK/Recovered");
         },
         {"mergerfs", "-f", "-o", "allow_other", other + "/p2=RW:" + other + "/p2b=RO", point},
         "/Recovered",
         OutputProblem::kOnScannedDevice},
        {"a mergerfs pool whose branches all lie elsewhere, one only read on the scanned disk",
         [&] {
             return folderFor(other + "/p3a/Recovered") && folderFor(other + "/p3b") &&
                    folderFor(disk + "/p3c");
         },
         {"mergerfs", "-f", "-o", "allow_other",
          other + "/p3a=RW:" + other + "/p3b=RW:" + disk + "/p3c=RO", point},
         "/Recovered",
         OutputProblem::kNone},
        {"bindfs of a folder with the scanned disk mounted below it",
         [&] {
             return folderFor(other + "/media") && stickBelow(other + "/media") &&
                    folderFor(other + "/media/STICK/Recovered");
         },
         {"bindfs", "-f", "-o", "allow_other", other + "/media", point},
         "/STICK/Recovered",
         OutputProblem::kOnScannedDevice},
        {"bindfs of a folder elsewhere",
         [&] { return folderFor(other + "/plain/Recovered"); },
         {"bindfs", "-f", "-o", "allow_other", other + "/plain", point},
         "/Recovered",
         OutputProblem::kNone},
        {"unionfs-fuse whose writable branch has the scanned disk mounted below it",
         [&] {
             return folderFor(other + "/u/Recovered") && stickBelow(other + "/u") &&
                    folderFor(other + "/lower");
         },
         {"unionfs-fuse", "-f", "-o", "allow_other,cow", other + "/u=RW:" + other + "/lower=RO",
          point},
         "/Recovered",
         OutputProblem::kOnScannedDevice},
        {"fuse-overlayfs whose upper folder has the scanned disk mounted below it",
         [&] {
             return folderFor(other + "/upper/Recovered") && stickBelow(other + "/upper") &&
                    folderFor(other + "/ovl-lower") && folderFor(other + "/work");
         },
         {"fuse-overlayfs", "-f", "-o",
          "allow_other,lowerdir=" + other + "/ovl-lower,upperdir=" + other +
              "/upper,workdir=" + other + "/work",
          point},
         "/Recovered",
         OutputProblem::kOnScannedDevice},
        {"rclone mount of a folder on the scanned disk",
         [&] { return folderFor(disk + "/rc/Recovered"); },
         {"rclone", "mount", "--allow-other", "--uid", std::to_string(user.uid()), disk + "/rc",
          point},
         "/Recovered",
         untold},
        {"encfs of a folder on the scanned disk",
         [&] { return folderFor(disk + "/enc"); },
         {"encfs", "-f", "--standard", "--extpass=cat " + (dir / "password"), "-o", "allow_other",
          disk + "/enc", point},
         "",
         untold},
        {"sshfs to an sshd on this machine's loopback",
         [&] { return folderFor(disk + "/ssh/Recovered"); },
         loopbackSshd.Sshfs(disk + "/ssh", point), "/Recovered", untold},
        {"sshfs to an sshd of another machine", [&] { return folderFor(other + "/ssh/Recovered"); },
         remoteSshd.Sshfs(other + "/ssh", point), "/Recovered", OutputProblem::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.serve[0] == "unionfs-fuse" && !unionfs) {
            std::printf("left out, this release ships no unionfs-fuse: %s\n", c.what);
            continue;
        }
        ASSERT_TRUE(c.prepare());
        velmora::bridgetest::FuseMount served(c.serve, point, "", true);
        ASSERT_TRUE(served.mounted()) << c.serve[0];
        std::string to = point + c.to;
        if (c.to.empty()) {
            // Made through the mount, for the user.
            to = point + "/Recovered";
            ASSERT_TRUE(folderFor(to));
        }
        for (const std::string& folder : {to, to + "/not yet/made"}) {
            SCOPED_TRACE(folder);
            const OutputDestination d = OutputDestination::Choose(folder, scanned);
            EXPECT_EQ(d.problem(), c.problem);
            if (c.problem != OutputProblem::kNone)
                EXPECT_FALSE(d.Words().empty());
        }
    }
}

// A pool's server opens and closes files all the time (each file of a
// recovery in flight goes through it): a file checked meanwhile is judged by
// what the server still holds, never refused for a descriptor it closed
// while the check looked at it.
TEST(OutputDestination, AFileInAPoolIsNotRefusedForWhatTheServerClosesMeanwhile) {
    VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices and mounts)");
    VELMORA_NEED(HaveProgram("/usr/bin/mergerfs"), "mergerfs");
    velmora::test::MadeUser user;
    ASSERT_TRUE(user.ok());
    TwoDisks disks(32);
    ASSERT_TRUE(disks.ok);
    const std::string& other = disks.other;
    const ScannedSet scanned = {DeviceOf(disks.scannedLoop->node())};
    for (const std::string& branch : {other + "/a", other + "/b"}) {
        std::filesystem::create_directories(branch);
        ASSERT_EQ(::chown(branch.c_str(), user.uid(), 65534), 0);
    }
    const std::string point = disks.dir / "fuse";
    velmora::bridgetest::FuseMount served({"mergerfs", "-f", "-o", "allow_other,minfreespace=1K",
                                           other + "/a:" + other + "/b", point},
                                          point, "", true);
    ASSERT_TRUE(served.mounted());
    ScopedEnv pkexec("PKEXEC_UID", std::to_string(user.uid()).c_str()), sudo("SUDO_UID", nullptr);
    const OutputDestination d = OutputDestination::Choose(point, scanned);
    ASSERT_TRUE(d.ok()) << static_cast<int>(d.problem());
    ASSERT_TRUE(d.fileCheck());
    const int fd = ::open((point + "/checked").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 3; ++t)
        churn.emplace_back([&, t] {
            const std::string name = point + "/churn" + std::to_string(t);
            while (!stop.load()) {
                const int opened = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (opened >= 0)
                    ::close(opened);
            }
        });
    int refused = 0;
    for (int i = 0; i < 1000; ++i)
        if (d.fileCheck()->Check(fd) != OutputProblem::kNone)
            ++refused;
    stop = true;
    for (std::thread& t : churn)
        t.join();
    ::close(fd);
    EXPECT_EQ(refused, 0) << "of 1000 checks";
    EXPECT_EQ(d.fileCheck()->refused(), OutputProblem::kNone);
}

}  // namespace
