// Writing for the user who started the program: as that user with that
// user's own groups, and a file replaced only once it is whole, with
// nothing left behind by a write that was killed.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/UserFiles.h"
#include "support/TestSupport.h"

using velmora::platform::AsFileUser;
using velmora::platform::CheckFolderForUser;
using velmora::platform::FolderCheck;
using velmora::platform::ReplaceUserFile;
using velmora::platform::ReplacingFile;
using velmora::test::ScopedEnv;
using velmora::test::TempDir;

namespace {

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<gid_t> ThreadGroups() {
    std::vector<gid_t> groups(static_cast<size_t>(::syscall(SYS_getgroups, 0, nullptr)));
    ::syscall(SYS_getgroups, groups.size(), groups.data());
    return groups;
}

// A user and a group of its own made for the test (the user a member of the
// group, its login group nogroup), removed again at the end.
class MadeUser {
public:
    MadeUser() {
        const std::string tag = std::to_string(::getpid());
        group_ = "vlmg" + tag;
        user_ = "vlmu" + tag;
        if (!velmora::test::RunProgram({"groupadd", group_}))
            return;
        groupMade_ = true;
        if (!velmora::test::RunProgram({"useradd", "-M", "-N", "-g", "65534", "-G", group_, "-s",
                                        "/usr/sbin/nologin", user_}))
            return;
        userMade_ = true;
        const struct passwd* pw = ::getpwnam(user_.c_str());
        const struct group* gr = ::getgrnam(group_.c_str());
        if (pw == nullptr || gr == nullptr)
            return;
        uid_ = pw->pw_uid;
        gid_ = gr->gr_gid;
        ok_ = true;
    }
    ~MadeUser() {
        if (userMade_)
            velmora::test::RunProgram({"userdel", user_});
        if (groupMade_)
            velmora::test::RunProgram({"groupdel", group_});
    }
    bool ok() const { return ok_; }
    uid_t uid() const { return uid_; }
    gid_t group() const { return gid_; }

private:
    std::string user_, group_;
    bool groupMade_ = false, userMade_ = false, ok_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// pkexec and sudo leave root's group 0 among the process's groups. Acting
// for the user must drop it and take the user's own: a root:root 0770
// folder is not theirs to write, a root:their-group 0770 folder is.
TEST(UserFiles, ActingForTheUserTakesTheirOwnGroupsNotRoots) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root to act for another user";
    MadeUser user;
    if (!user.ok()) {
        if (velmora::test::ToolsRequired())
            FAIL() << "groupadd/useradd failed";
        GTEST_SKIP() << "cannot make a user here";
    }
    ScopedEnv pkexec("PKEXEC_UID", nullptr);
    ScopedEnv sudoUid("SUDO_UID", std::to_string(user.uid()).c_str());
    ScopedEnv sudoGid("SUDO_GID", "65534");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string roots = dir / "roots";
    const std::string groups = dir / "groups";
    ASSERT_EQ(::mkdir(roots.c_str(), 0770), 0);
    ASSERT_EQ(::mkdir(groups.c_str(), 0770), 0);
    ASSERT_EQ(::chown(roots.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(groups.c_str(), 0, user.group()), 0);
    ::chmod(roots.c_str(), 0770);
    ::chmod(groups.c_str(), 0770);

    // On a thread of its own whose groups are root's, as pkexec leaves them.
    std::thread([&] {
        const gid_t root = 0;
        ASSERT_EQ(::syscall(SYS_setgroups, 1, &root), 0);
        struct Case {
            std::string folder;
            FolderCheck check;
        };
        const Case cases[] = {{roots, FolderCheck::kNoPermission},
                              {roots + "/new", FolderCheck::kNoPermission},
                              {groups, FolderCheck::kUsable},
                              {groups + "/new", FolderCheck::kUsable}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.folder);
            EXPECT_EQ(CheckFolderForUser(c.folder), c.check);
            const bool written = ReplaceUserFile(c.folder + "/file", "x");
            EXPECT_EQ(written, c.check == FolderCheck::kUsable && c.folder == groups);
            {
                // The window's own check of a folder, as the user.
                const std::string existing = c.folder.rfind(groups, 0) == 0 ? groups : roots;
                AsFileUser as;
                EXPECT_EQ(::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) == 0,
                          c.check == FolderCheck::kUsable);
            }
        }
        // The thread has root's groups again once the scopes ended.
        EXPECT_EQ(ThreadGroups(), std::vector<gid_t>{0});
    }).join();
    EXPECT_FALSE(std::filesystem::exists(roots + "/file"));
    struct stat st {};
    ASSERT_EQ(::stat((groups + "/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid());
}

// A write killed half-way (the program killed while it saves) leaves
// nothing beside the file it would have replaced.
TEST(UserFiles, AKilledWriteLeavesNothingBehind) {
    TempDir dir;
    const std::string target = dir / "r.Velmora";
    velmora::test::WriteFile(target, std::string("old"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReplacingFile file;
        if (!file.Begin(target) || ::write(file.fd(), "half", 4) != 4)
            ::_exit(2);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write could not begin: " << status;
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"r.Velmora"});
    EXPECT_EQ(velmora::test::ReadText(target), "old");
}

// Where a new file must have a name from the start, the part files killed
// writes left are removed by the next write of that name: the user's own
// plain files only, never one a running write holds, and nothing else.
TEST(UserFiles, StalePartFilesOfTheUsersOwnGoAtTheNextWrite) {
    TempDir dir;
    const std::string target = dir / "r.Velmora";
    const std::string own = ".r.Velmora.0123abcd.part";
    const std::string held = ".r.Velmora.89abcdef.part";
    const std::vector<std::string> kept = {
        ".r.Velmora.0123ABCD.part",  // not a name this writer gives
        ".r.Velmora.0123abc.part",   // too short
        ".other.0123abcd.part",      // another file's
        "r.Velmora.0123abcd.part",   // not hidden
    };
    velmora::test::WriteFile(dir / own, std::string("stale"));
    velmora::test::WriteFile(dir / held, std::string("being written"));
    for (const std::string& name : kept)
        velmora::test::WriteFile(dir / name, std::string("x"));
    // A FIFO and a link under such names open nothing and stay.
    ASSERT_EQ(::mkfifo((dir / ".r.Velmora.deadbeef.part").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(target.c_str(), (dir / ".r.Velmora.cafebabe.part").c_str()), 0);
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(),
                    {held, ".r.Velmora.deadbeef.part", ".r.Velmora.cafebabe.part", "r.Velmora"});
    if (velmora::test::IsRoot()) {
        // Someone else's is not the user's to remove.
        velmora::test::WriteFile(dir / ".r.Velmora.00000001.part", std::string("theirs"));
        ASSERT_EQ(::chown((dir / ".r.Velmora.00000001.part").c_str(), 4321, 4321), 0);
        expected.push_back(".r.Velmora.00000001.part");
    }
    std::sort(expected.begin(), expected.end());
    const int holding = ::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holding, 0);
    ASSERT_EQ(::flock(holding, LOCK_EX), 0);

    ASSERT_TRUE(ReplaceUserFile(target, "new"));
    ::close(holding);
    EXPECT_EQ(NamesIn(dir.path()), expected);
    EXPECT_EQ(velmora::test::ReadText(target), "new");
    EXPECT_EQ(velmora::test::ReadText(dir / held), "being written");
}

// Where the file system can, the new file has no name until it is whole.
TEST(UserFiles, TheNewFileHasNoNameUntilItIsWhole) {
    TempDir dir;
    const std::string target = dir / "r.Velmora";
    ReplacingFile file;
    ASSERT_TRUE(file.Begin(target));
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "this file system makes no file without a name";
    ::close(probe);
    EXPECT_TRUE(file.unnamed());
    EXPECT_TRUE(NamesIn(dir.path()).empty());
    ASSERT_EQ(::write(file.fd(), "whole", 5), 5);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"r.Velmora"});
    EXPECT_EQ(velmora::test::ReadText(target), "whole");
}

}  // namespace
