// Acting for the user who started the program, where root's rights could
// leak through: a user the user database does not know, links met on the
// way to a folder, and the limits a file system sets the user.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RecoveryOutput.h"
#include "RecoveryWriter.h"
#include "platform/UserFiles.h"
#include "support/LocalUsers.h"
#include "support/TestSupport.h"

using velmora::platform::AsFileUser;
using velmora::platform::CheckFolderForUser;
using velmora::platform::FolderCheck;
using velmora::platform::ReplaceUserFile;
using velmora::platform::ResolveUserFileTarget;
using velmora::test::ScopedEnv;
using velmora::test::TempDir;

namespace {

constexpr uid_t kNobody = 65534;

std::vector<gid_t> GroupsOfThisThread() {
    std::vector<gid_t> groups(static_cast<size_t>(::syscall(SYS_getgroups, 0, nullptr)));
    ::syscall(SYS_getgroups, groups.size(), groups.data());
    return groups;
}

// Whether the calling thread's effective set holds `capability`.
bool ThreadHolds(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

bool FolderIsEmpty(const std::string& folder) {
    return std::filesystem::is_empty(folder);
}

std::string RealPathOf(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string out = real ? real : "";
    std::free(real);
    return out;
}

#define REQUIRE_ROOT(why)                                                \
    do {                                                                 \
        if (!velmora::test::IsRoot()) {                                  \
            if (velmora::test::ToolsRequired())                          \
                FAIL() << "needs root " << why << ", and this run does"; \
            GTEST_SKIP() << "needs root " << why;                        \
        }                                                                \
    } while (0)

}  // namespace

// PKEXEC_UID names a uid the user database has no entry for (a removed
// account, a directory service out of reach): no group can be told for
// them, so nothing is written for them, and what writes without asking
// first still does not write as root. Under sudo, which names the
// invoker's group, the user is acted for with that group alone.
TEST(ActingAsUser, AUserTheDatabaseDoesNotKnowIsNeverActedForAsRoot) {
    REQUIRE_ROOT("to act for another user");
    const uid_t stranger = velmora::test::UnknownUid();
    const gid_t strangerGroup = velmora::test::UnknownGid();
    const std::string strangerText = std::to_string(stranger);
    const std::string groupText = std::to_string(strangerGroup);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string rootOnly = dir / "root-only";
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), stranger, strangerGroup), 0);

    const struct {
        const char* name;
        const char* pkexecUid;
        const char* sudoUid;
        const char* sudoGid;
        bool writes;  // in their own folder, as them
    } cases[] = {
        {"pkexec names them", strangerText.c_str(), nullptr, nullptr, false},
        {"sudo names them and no group", nullptr, strangerText.c_str(), nullptr, false},
        {"sudo names them and their group", nullptr, strangerText.c_str(), groupText.c_str(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv pkexec("PKEXEC_UID", c.pkexecUid);
        ScopedEnv sudoUid("SUDO_UID", c.sudoUid);
        ScopedEnv sudoGid("SUDO_GID", c.sudoGid);
        // On a thread of its own whose groups are root's, as pkexec leaves them.
        std::thread([&] {
            const gid_t root = 0;
            ASSERT_EQ(::syscall(SYS_setgroups, 1, &root), 0);
            EXPECT_EQ(CheckFolderForUser(rootOnly), FolderCheck::kNoPermission);
            EXPECT_EQ(CheckFolderForUser(rootOnly + "/new"), FolderCheck::kNoPermission);
            EXPECT_EQ(CheckFolderForUser(theirs),
                      c.writes ? FolderCheck::kUsable : FolderCheck::kNoPermission);
            EXPECT_FALSE(ReplaceUserFile(rootOnly + "/saved.Velmora", "x"));
            EXPECT_EQ(ReplaceUserFile(theirs + "/saved.Velmora", "x"), c.writes);
            {
                AsFileUser as;
                EXPECT_TRUE(as.active());
                EXPECT_EQ(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))), stranger);
                EXPECT_EQ(GroupsOfThisThread(),
                          c.writes ? std::vector<gid_t>{strangerGroup} : std::vector<gid_t>{});
                EXPECT_NE(::mkdir((rootOnly + "/made").c_str(), 0755), 0)
                    << "a write that did not ask was made as root";
            }
            EXPECT_EQ(GroupsOfThisThread(), std::vector<gid_t>{0});
        }).join();
        EXPECT_TRUE(FolderIsEmpty(rootOnly));
        struct stat st {};
        if (c.writes) {
            ASSERT_EQ(::stat((theirs + "/saved.Velmora").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, stranger);
            EXPECT_EQ(st.st_gid, strangerGroup);
            ::unlink((theirs + "/saved.Velmora").c_str());
        }
        EXPECT_TRUE(FolderIsEmpty(theirs));
    }
}

// The user's own link may lead through links of others: each link met on
// the way is judged, not only those the chosen path names. A link of
// another user is refused wherever it is met (it could be turned at any
// time to a folder that user reads); the user's own and root's are
// followed; a link that leads nowhere or round in a circle is no folder.
TEST(ActingAsUser, EveryLinkMetOnTheWayMustBeTheUsersOrRoots) {
    REQUIRE_ROOT("to own links as other users");
    constexpr uid_t kOther = 4321;
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string base = RealPathOf(dir.path());
    const auto folder = [&](const std::string& name, uid_t owner, mode_t mode) {
        ASSERT_EQ(::mkdir((base + "/" + name).c_str(), mode), 0);
        ASSERT_EQ(::chown((base + "/" + name).c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod((base + "/" + name).c_str(), mode), 0);
    };
    const auto link = [&](const std::string& target, const std::string& name, uid_t owner) {
        ASSERT_EQ(::symlink(target.c_str(), (base + "/" + name).c_str()), 0);
        ASSERT_EQ(::lchown((base + "/" + name).c_str(), owner, owner), 0);
    };
    folder("home", kNobody, 0755);
    folder("shared", 0, 01777);      // a folder open to all, as /tmp is
    folder("theirs", kOther, 0777);  // another user's, which the user may write
    folder("mine", kNobody, 0755);
    link(base + "/theirs", "shared/their-link", kOther);
    link(base + "/mine", "shared/root-link", 0);
    link(base + "/shared/their-link", "home/Recovered", kNobody);
    link("../shared/their-link/sub", "home/relative", kNobody);
    link(base + "/shared/root-link", "home/through-root", kNobody);
    link("chain2", "home/chain", kNobody);
    link("../mine", "home/chain2", kNobody);
    link("loop2", "home/loop", kNobody);
    link("loop", "home/loop2", kNobody);
    link(base + "/gone", "home/dangling", kNobody);
    ASSERT_EQ(::mkdir((base + "/theirs/sub").c_str(), 0777), 0);

    ScopedEnv pkexec("PKEXEC_UID", nullptr);
    ScopedEnv sudoUid("SUDO_UID", "65534");
    ScopedEnv sudoGid("SUDO_GID", "65534");
    const struct {
        const char* path;
        FolderCheck check;
        const char* existing;  // below base, for kUsable
        const char* missing;
    } cases[] = {
        {"home/Recovered", FolderCheck::kForeignLink, "", ""},
        {"home/Recovered/new", FolderCheck::kForeignLink, "", ""},
        {"home/relative", FolderCheck::kForeignLink, "", ""},
        {"shared/their-link", FolderCheck::kForeignLink, "", ""},
        {"home/through-root/new/deeper", FolderCheck::kUsable, "/mine", "new/deeper"},
        {"home/chain", FolderCheck::kUsable, "/mine", ""},
        {"home/chain/../home/./new", FolderCheck::kUsable, "/home", "new"},
        {"home/loop", FolderCheck::kNoParent, "", ""},
        {"home/dangling/new", FolderCheck::kNoParent, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string existing, missing;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(CheckFolderForUser(base + "/" + c.path, &existing, &missing), c.check);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        if (c.check == FolderCheck::kUsable) {
            EXPECT_EQ(existing, base + c.existing);
            EXPECT_EQ(missing, c.missing);
        }
    }
    // A saved result goes the same road.
    errno = 0;
    EXPECT_EQ(ResolveUserFileTarget(base + "/home/Recovered/r.Velmora"), "");
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(ReplaceUserFile(base + "/home/Recovered/r.Velmora", "result"));
    EXPECT_EQ(ResolveUserFileTarget(base + "/home/chain/r.Velmora"), base + "/mine/r.Velmora");
    EXPECT_TRUE(FolderIsEmpty(base + "/theirs/sub"));
    ::rmdir((base + "/theirs/sub").c_str());
    EXPECT_TRUE(FolderIsEmpty(base + "/theirs"));
}

namespace {

// An ext4 file system of `megabytes` with half its blocks kept for root,
// mounted on a loop device for the object's life.
class ReservedExt4 {
public:
    explicit ReservedExt4(const std::string& dir, int megabytes) : mountPoint_(dir + "/mnt") {
        const std::string image = dir + "/ext4.img";
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const bool sized = ::ftruncate(fd, off_t{megabytes} << 20) == 0;
        ::close(fd);
        if (!sized || !velmora::test::RunProgram({"mkfs.ext4", "-q", "-F", "-m", "50", image}))
            return;
        loop_ = std::make_unique<velmora::test::LoopDevice>(image);
        if (loop_->node().empty() || ::mkdir(mountPoint_.c_str(), 0755) != 0)
            return;
        if (::mount(loop_->node().c_str(), mountPoint_.c_str(), "ext4", 0, nullptr) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~ReservedExt4() {
        if (mounted_ && ::umount(mountPoint_.c_str()) != 0)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        loop_.reset();
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return mountPoint_; }

private:
    std::string mountPoint_;
    std::string error_ = "not made";
    std::unique_ptr<velmora::test::LoopDevice> loop_;
    bool mounted_ = false;
};

// Writes the recovered file `path` with `bytes` the recovery's way: made as
// the user, written by its writer in pieces, on the caller's thread or on
// the writer's own. True when every piece was written.
bool Recover(const std::string& path, const std::string& bytes, bool threaded) {
    const int fd = velmora::recovery::OpenRecoveredFile(path.c_str());
    if (fd < 0)
        return false;
    constexpr size_t kPiece = 1 << 20;
    velmora::recovery::RecoveryWriter writer(kPiece, 2);
    writer.Begin(fd, threaded);
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        char* buffer = writer.Acquire();
        if (buffer == nullptr)
            break;
        const size_t length = std::min(kPiece, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, length);
        writer.Submit(buffer, length, static_cast<long long>(at));
    }
    const bool whole = writer.Finish();
    const int error = errno;
    ::close(fd);
    errno = error;
    return whole;
}

}  // namespace

// Root may write into the blocks a file system keeps for it (and past disk
// quotas); the user may not. Each road that writes for the user stops where
// the user's share of the disk ends, and root's own writes on the same
// thread afterwards still reach the kept blocks.
TEST(ActingAsUserOnALoopDevice, WritesForTheUserStopAtTheirShareOfTheDisk) {
    REQUIRE_ROOT("for loop devices and mounts");
    VELMORA_REQUIRE_TOOL(
        ::access("/usr/sbin/mkfs.ext4", X_OK) == 0 || ::access("/sbin/mkfs.ext4", X_OK) == 0,
        "mkfs.ext4");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ReservedExt4 disk(dir.path(), 40);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    const std::string folder = disk.path() + "/user";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(disk.path().c_str(), &fs), 0);
    const uint64_t usersShare = uint64_t{fs.f_bavail} * fs.f_frsize;
    const uint64_t free = uint64_t{fs.f_bfree} * fs.f_frsize;
    ASSERT_GT(free, usersShare + (8u << 20)) << "no blocks kept for root";
    // More than the user may have, well less than there is.
    const std::string bytes(usersShare + (free - usersShare) / 2, 'u');

    const struct {
        const char* name;
        std::function<bool(const std::string& path)> write;
    } roads[] = {
        {"a file replaced whole (a saved result, settings)",
         [&](const std::string& path) { return ReplaceUserFile(path, bytes); }},
        {"a recovered file written on the caller's thread",
         [&](const std::string& path) { return Recover(path, bytes, false); }},
        {"a recovered file written on the writer's thread",
         [&](const std::string& path) { return Recover(path, bytes, true); }},
    };
    // The right over limits is let go while the thread acts as the user,
    // and is the thread's again after (where root holds it at all: a
    // container may have taken it from every process).
    std::thread([&] {
        ScopedEnv pkexec("PKEXEC_UID", nullptr);
        ScopedEnv sudoUid("SUDO_UID", "65534");
        ScopedEnv sudoGid("SUDO_GID", "65534");
        const bool held = ThreadHolds(CAP_SYS_RESOURCE);
        {
            AsFileUser as;
            ASSERT_TRUE(as.active());
            EXPECT_FALSE(ThreadHolds(CAP_SYS_RESOURCE));
        }
        EXPECT_EQ(ThreadHolds(CAP_SYS_RESOURCE), held);
    }).join();
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        std::thread([&] {
            {
                ScopedEnv pkexec("PKEXEC_UID", nullptr);
                ScopedEnv sudoUid("SUDO_UID", "65534");
                ScopedEnv sudoGid("SUDO_GID", "65534");
                errno = 0;
                EXPECT_FALSE(road.write(folder + "/as-user"))
                    << "the user's write went into the blocks kept for root";
                EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
            }
            ::unlink((folder + "/as-user").c_str());
            ::sync();
            ScopedEnv pkexec("PKEXEC_UID", nullptr);
            ScopedEnv sudoUid("SUDO_UID", nullptr);
            EXPECT_TRUE(road.write(folder + "/as-root"))
                << "root's own write cannot reach the kept blocks: " << std::strerror(errno);
            ::unlink((folder + "/as-root").c_str());
            ::sync();
        }).join();
    }
}
