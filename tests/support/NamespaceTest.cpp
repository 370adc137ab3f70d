// The test programs that move into a mount namespace of their own must
// still find their work folder when the machine's root is a chroot whose
// root is not its namespace's root (a debootstrap root entered with chroot).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/TestSupport.h"

namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

TEST(OwnMountNamespace, WorkFolderFoundInsideAChroot) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root to chroot";
    const std::string probe = VELMORA_NAMESPACE_PROBE;
    const std::string folder = probe.substr(0, probe.rfind('/'));
    // The machine's root seen through a bind mount of it, entered with
    // chroot: the same paths, but a root that is not the namespace's.
    velmora::test::TempDir root;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/", root.path().c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            std::fprintf(stderr, "cannot make the chroot: %s\n", std::strerror(errno));
            _exit(3);
        }
        // This process stays in the namespace while the probe runs, as the
        // shell that entered the chroot does (a namespace left by its last
        // process takes its mounts with it, and the paths seen through them
        // change again).
        const pid_t inner = fork();
        if (inner == 0) {
            if (chroot(root.path().c_str()) != 0 || chdir("/") != 0)
                _exit(3);
            unsetenv("VELMORA_WORK_PATH");
            execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
            _exit(4);
        }
        int innerStatus = 0;
        if (inner < 0 || waitpid(inner, &innerStatus, 0) != inner || !WIFEXITED(innerStatus))
            _exit(5);
        _exit(WEXITSTATUS(innerStatus));
    }
    close(out[1]);
    std::string printed;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no chroot can be made here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Trimmed(printed), folder);
}

}  // namespace
