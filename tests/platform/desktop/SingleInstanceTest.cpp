// Where the single-instance lock and the hand-over socket lie for a user
// who starts the program without root and without a runtime folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/desktop/SingleInstance.h"
#include "support/LocalUsers.h"
#include "support/TestSupport.h"

using velmora::platform::InstanceChannel;
using velmora::platform::SingleInstance;
using velmora::test::TempDir;

namespace {

// A folder made for the test outside its own temporary folder, removed at
// its end.
class PlantedFolder {
public:
    PlantedFolder(std::string path, uid_t owner, mode_t mode) : path_(std::move(path)) {
        made_ = ::mkdir(path_.c_str(), mode) == 0 && ::chown(path_.c_str(), owner, owner) == 0 &&
                ::chmod(path_.c_str(), mode) == 0;
    }
    ~PlantedFolder() { velmora::test::RunProgram({"/bin/rm", "-rf", "--", path_}); }
    bool made() const { return made_; }

private:
    std::string path_;
    bool made_ = false;
};

}  // namespace

// Without a runtime folder the lock and the socket lie in the user's home,
// where nobody else can make their folder first: a folder of the name the
// program would have used in /tmp, made there by another user, keeps
// nothing from starting.
TEST(SingleInstance, WithoutARuntimeFolderTheLockLiesWhereOnlyTheUserMayWrite) {
    if (!velmora::test::IsRoot()) {
        if (velmora::test::ToolsRequired())
            FAIL() << "needs root to make a user, and this run does";
        GTEST_SKIP() << "needs root to make a user";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir / "home";
    velmora::test::MadeUser user(false, home);
    ASSERT_TRUE(user.ok()) << "useradd failed";
    // Another local user was there first, in every folder open to all.
    PlantedFolder squatted("/tmp/Tamsweld-" + std::to_string(user.uid()), 4321, 0700);
    ASSERT_TRUE(squatted.made());
    velmora::test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);

    std::string lockPath, socketPath, problem;
    SingleInstance::State first = SingleInstance::State::CannotLock;
    SingleInstance::State second = SingleInstance::State::CannotLock;
    // The thread alone becomes the user (the raw calls change the calling
    // thread only) and ends so.
    std::thread([&] {
        const gid_t nogroup = 65534;
        ASSERT_EQ(::syscall(SYS_setgroups, 0, nullptr), 0);
        ASSERT_EQ(::syscall(SYS_setresgid, nogroup, nogroup, nogroup), 0);
        ASSERT_EQ(::syscall(SYS_setresuid, user.uid(), user.uid(), user.uid()), 0);
        lockPath = SingleInstance::DefaultLockPath();
        SingleInstance running(lockPath);
        first = running.GetState();
        problem = running.Problem();
        SingleInstance again(SingleInstance::DefaultLockPath());
        second = again.GetState();
        socketPath = InstanceChannel::DefaultSocketPath();
    }).join();
    EXPECT_EQ(first, SingleInstance::State::Held) << lockPath << ": " << problem;
    EXPECT_EQ(second, SingleInstance::State::AlreadyRunning);
    EXPECT_EQ(lockPath.rfind(home + "/", 0), 0u) << lockPath;
    EXPECT_EQ(socketPath.rfind(home + "/", 0), 0u) << socketPath;
    struct stat st {};
    const std::string folder = lockPath.substr(0, lockPath.rfind('/'));
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, user.uid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// A cache folder in the user's home that root made (a program once run with
// sudo leaves one behind) keeps the lock's folder from being made: the
// start says that the folder could not be made and why, not that it is
// missing.
TEST(SingleInstance, AFolderThatCannotBeMadeIsToldWithItsCause) {
    if (!velmora::test::IsRoot()) {
        if (velmora::test::ToolsRequired())
            FAIL() << "needs root to make a user, and this run does";
        GTEST_SKIP() << "needs root to make a user";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir / "home";
    velmora::test::MadeUser user(false, home);
    ASSERT_TRUE(user.ok()) << "useradd failed";
    const std::string cache = home + "/.cache";
    ASSERT_EQ(::mkdir(cache.c_str(), 0755), 0);  // root's, open to read
    velmora::test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);

    std::string lockPath, problem;
    SingleInstance::State state = SingleInstance::State::Held;
    std::thread([&] {
        const gid_t nogroup = 65534;
        ASSERT_EQ(::syscall(SYS_setgroups, 0, nullptr), 0);
        ASSERT_EQ(::syscall(SYS_setresgid, nogroup, nogroup, nogroup), 0);
        ASSERT_EQ(::syscall(SYS_setresuid, user.uid(), user.uid(), user.uid()), 0);
        lockPath = SingleInstance::DefaultLockPath();
        SingleInstance lock(lockPath);
        state = lock.GetState();
        problem = lock.Problem();
    }).join();
    EXPECT_EQ(lockPath, cache + "/Tamsweld/instance.lock");
    EXPECT_EQ(state, SingleInstance::State::CannotLock);
    EXPECT_EQ(problem, cache + "/Tamsweld: cannot be made: Permission denied");
    struct stat st {};
    EXPECT_NE(::lstat((cache + "/Tamsweld").c_str(), &st), 0) << "made in root's folder";
}
