// The tests' loop devices: attached for a holder's life, and gone when the
// process that attached one is killed before it could detach it (a test past
// its time-out), so that no device is left for later tests and runs to see.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using velmora::test::LoopDevice;
using velmora::test::TempDir;

// Whether the kernel still has loop device `name` attached.
bool Attached(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(("/sys/block/" + name + "/loop/backing_file").c_str(), &st) == 0;
}

bool GoneWithin(const std::string& name, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Attached(name)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class TestLoopDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!velmora::test::IsRoot())
            GTEST_SKIP() << "attaching a loop device needs root";
        velmora::test::WriteFile(dir / "disk.img", std::string(1 << 20, '\0'));
    }
    TempDir dir;
};

TEST_F(TestLoopDevice, AttachedForItsHoldersLife) {
    std::string name;
    {
        LoopDevice loop(dir / "disk.img", {"-r"});
        ASSERT_FALSE(loop.node().empty()) << "losetup could not attach the image";
        name = loop.name();
        EXPECT_EQ(loop.node(), "/dev/" + name);
        EXPECT_TRUE(Attached(name));
    }
    EXPECT_TRUE(GoneWithin(name, std::chrono::seconds(10))) << name << " left attached";
}

TEST_F(TestLoopDevice, GoneWhenItsProcessIsKilled) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        LoopDevice loop(dir / "disk.img");
        const std::string name = loop.name() + "\n";
        if (::write(fds[1], name.data(), name.size()) < 0)
            ::_exit(1);
        // As ctest ends a test past its time-out: no destructor runs.
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ::close(fds[1]);
    std::string name;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        name += c;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(name.empty()) << "the child could not attach a loop device";
    const bool gone = GoneWithin(name, std::chrono::seconds(10));
    if (!gone)
        velmora::test::RunProgram({"losetup", "-d", "/dev/" + name});
    EXPECT_TRUE(gone) << name << " stayed attached after its process was killed";
}

}  // namespace
