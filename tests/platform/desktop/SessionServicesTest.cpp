// The single-instance lock, the invoking user's files and opening links and
// folders as that user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/desktop/InvokingUser.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/Workspace.h"
#include "support/TestSupport.h"

using namespace velmora::platform;
using velmora::test::ScopedEnv;
using velmora::test::TempDir;

namespace {

// The user tests hand files to when they run as root.
constexpr uid_t kNobody = 65534;

// Lists only the folder's own entries, so a leftover temporary file would show up, and sorts them
// so that comparisons do not depend on the order the directory is read in.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A second lock on the same path reports AlreadyRunning with an empty Problem(), unlike the
// CannotLock cases below, which must say why.
TEST(SingleInstance, OneHolderAtATimeAndNoFollowedLinks) {
    TempDir dir;
    {
        SingleInstance first(dir / "lock");
        EXPECT_EQ(first.GetState(), SingleInstance::State::Held);
        SingleInstance second(dir / "lock");
        EXPECT_EQ(second.GetState(), SingleInstance::State::AlreadyRunning);
        EXPECT_TRUE(second.Problem().empty());
    }
    // `first` and `second` have both been destroyed here, so this acquisition shows that
    // destruction releases the lock.
    SingleInstance again(dir / "lock");
    EXPECT_TRUE(again.Acquired()) << "the lock goes with its holder";
    // The lock file holds the holder's process id and a newline, for example "4242\n" for process
    // 4242.
    EXPECT_EQ(velmora::test::ReadText(dir / "lock"), std::to_string(getpid()) + "\n");
}

// What others may leave where the lock goes: each is told apart from a copy
// that runs (the start says why it cannot go on), nothing is created or
// written through it, and no open waits.
TEST(SingleInstance, WhatOthersPlantedIsNoLockAndNotWrittenThrough) {
    // Each row compares "victim" with this text afterwards, so any write made through the planted
    // lock would show up.
    const std::string kept = "someone else's data\n";
    const struct {
        const char* name;
        bool needsRoot;
        // Prepares `dir`; the lock is dir/"lock"; "victim" must stay as it is.
        std::function<void(const std::string& dir)> plant;
    } cases[] = {
        {"a link to another file", false,
         [](const std::string& d) {
             // A symbolic link named lock that points at victim.
             ASSERT_EQ(symlink((d + "/victim").c_str(), (d + "/lock").c_str()), 0);
         }},
        {"a hard link to another file", false,
         [](const std::string& d) {
             // A hard link shares victim's inode, so a write through "lock" would change victim
             // itself.
             ASSERT_EQ(link((d + "/victim").c_str(), (d + "/lock").c_str()), 0);
         }},
        {"a FIFO", false,
         [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/lock").c_str(), 0600), 0); }},
        {"a folder others may write", false,
         [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 01777), 0); }},
        {"a lock file of another user", true,
         [](const std::string& d) {
             // Changing the owner to kNobody is why this row needs root.
             velmora::test::WriteFile(d + "/lock", "1\n");
             ASSERT_EQ(chown((d + "/lock").c_str(), kNobody, kNobody), 0);
         }},
    };
    // A row that needs root is failed where this run requires every row,
    // and otherwise reported as skipped once the others have run: never
    // passed over unseen.
    std::string notRun;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that need root are handled here, before any folder is made for them.
        if (c.needsRoot && !velmora::test::IsRoot()) {
            if (velmora::test::ToolsRequired())
                ADD_FAILURE()
                    << "needs root to plant another user's file, and this run requires it";
            else
                notRun += std::string(notRun.empty() ? "" : "; ") + c.name;
            // The row is dropped, but its name stays in notRun for the skip report at the end.
            continue;
        }
        TempDir dir;
        velmora::test::WriteFile(dir / "victim", kept);
        c.plant(dir.path());
        // The time is measured around the constructor alone, so an open that stalls and then
        // returns fails the check below.
        const auto started = std::chrono::steady_clock::now();
        SingleInstance lock(dir / "lock");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(lock.GetState(), SingleInstance::State::CannotLock);
        // The problem text must name the folder it concerns.
        EXPECT_NE(lock.Problem().find(dir.path()), std::string::npos) << lock.Problem();
        EXPECT_EQ(velmora::test::ReadText(dir / "victim"), kept);
        // Puts back the folder mode that the 01777 row changed. For the other rows it changes
        // nothing that matters.
        chmod(dir.path().c_str(), 0700);
    }
    // A link to a file not there yet creates nothing.
    TempDir dir;
    // "planted" is a dangling link whose target, victim, does not exist yet.
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "planted").c_str()), 0);
    SingleInstance planted(dir / "planted");
    EXPECT_FALSE(planted.Acquired());
    struct stat st {};
    // If lstat succeeds, opening the lock went through the link and created the target.
    EXPECT_NE(lstat((dir / "victim").c_str(), &st), 0) << "a planted link made root create a file";
    // The skip comes only after every assertion above has run, so the rows that did run still
    // count.
    if (!notRun.empty())
        GTEST_SKIP() << "rows not run without root: " << notRun;
}

// The running copy and a second start in one process: paths handed over
// reach the running copy's handler; other users' claims and peers, and
// clients that stall, get nothing in.
TEST(InstanceChannel, SecondStartHandsItsFileToTheRunningCopyOnly) {
    TempDir dir;
    const std::string socket = dir / "instance.sock";
    const uid_t me = geteuid();
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> received;
    // Returns false when 20 seconds pass first. The predicate also covers a path that arrived
    // before the wait began.
    const auto waitFor = [&](std::size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, std::chrono::seconds(20),
                                [&] { return received.size() >= count; });
    };
    {
        // The handler may run on another thread, so it appends under `lock` and wakes waitFor.
        InstanceChannel running(socket, me, [&](const std::string& path) {
            std::lock_guard<std::mutex> hold(lock);
            received.push_back(path);
            arrived.notify_all();
        });
        ASSERT_TRUE(running.Listening());

        // A client that connects and says nothing does not hold up the next.
        const int staller = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The address is zero-initialised and strncpy copies at most sun_path minus one byte, so
        // the path stays terminated.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        // This raw client connects and never sends, so it stays open during both hand-overs below.
        ASSERT_EQ(connect(staller, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

        // The hand-over must succeed while the silent client is still connected.
        EXPECT_EQ(InstanceChannel::HandOver(socket, me, "/home/u/scan.Velmora", 10000),
                  InstanceChannel::Handover::Taken);
        ASSERT_TRUE(waitFor(1));
        // The working directory is captured to build the absolute path expected for
        // "rel/scan.Velmora".
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(InstanceChannel::HandOver(socket, me, "rel/scan.Velmora"),
                  InstanceChannel::Handover::Taken)
            << "a relative name is made absolute by the second start";
        ASSERT_TRUE(waitFor(2));
        // Closed only after both hand-overs were taken.
        close(staller);

        // Another invoking user's start (root acting for them, or that user
        // itself) is answered with a refusal.
        EXPECT_EQ(InstanceChannel::HandOver(socket, me + 1000, "/home/other/theirs.Velmora"),
                  InstanceChannel::Handover::Refused);
        if (velmora::test::IsRoot()) {
            // A process of another user that reaches the socket: the kernel's
            // credentials of the peer are what the running copy goes by.
            chmod(dir.path().c_str(), 0777);
            // The folder and socket are opened to everyone so the child, once it runs as nobody,
            // can connect. A refusal then cannot come from file permissions.
            chmod(socket.c_str(), 0666);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The group is set first, because after setuid to a non-root user setgid would
                // fail.
                if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                    _exit(90);
                // It claims to act for the running copy's user.
                const auto answer = InstanceChannel::HandOver(socket, me, "/tmp/x.Velmora");
                // _exit skips atexit handlers and stdio flushing in the forked copy of the test
                // process, and reports the answer as an exit code.
                _exit(answer == InstanceChannel::Handover::Refused ? 0
                      : answer == InstanceChannel::Handover::Taken ? 1
                                                                   : 2);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken, 2: no answer, 90: no setuid";
        }
        // Exactly two paths arrived, so neither refused hand-over reached the handler.
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(received, (std::vector<std::string>{"/home/u/scan.Velmora",
                                                      std::string(cwd) + "/rel/scan.Velmora"}));
    }
    // The copy ended: its socket is gone and a start is told nobody answered.
    struct stat st {};
    // Destroying the channel removed its socket file.
    EXPECT_NE(lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(InstanceChannel::HandOver(socket, me, "/home/u/scan.Velmora"),
              InstanceChannel::Handover::NoAnswer);
}

TEST(InvokingUser, AtomicWriteReplacesWholeFilesAndLeavesNothingBehind) {
    TempDir dir;
    // As root, SUDO_UID and SUDO_GID name nobody, so the written file is expected to belong to
    // nobody. Otherwise both are unset and the file stays the test user's.
    ScopedEnv pkexec("PKEXEC_UID", nullptr);
    ScopedEnv sudo("SUDO_UID", velmora::test::IsRoot() ? std::to_string(kNobody).c_str() : nullptr);
    ScopedEnv sudoGid("SUDO_GID",
                      velmora::test::IsRoot() ? std::to_string(kNobody).c_str() : nullptr);
    chmod(dir.path().c_str(), 0777);  // the user's own folder
    const std::string file = dir / "settings.plist";
    velmora::test::WriteFile(file, "old contents");
    ASSERT_TRUE(WriteFileAtomically(file, "new", 0600));
    EXPECT_EQ(velmora::test::ReadText(file), "new");
    // Only the target remains, so the write left no temporary file.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"settings.plist"});
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mode comes from the argument, 0600, whatever the old file had.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, velmora::test::IsRoot() ? kNobody : geteuid());

    // A failed write keeps the old file and cleans up its temporary.
    ASSERT_EQ(mkdir((dir / "taken").c_str(), 0755), 0);
    velmora::test::WriteFile(dir / "taken/inside", "x");
    // The target is a non-empty folder, so replacing it fails and its contents stay.
    EXPECT_FALSE(WriteFileAtomically(dir / "taken", "replacement"));
    // The parent folder does not exist, so this write fails as well.
    EXPECT_FALSE(WriteFileAtomically(dir / "missing-folder/file", "x"));
    // Neither failed write left a temporary file next to the others.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"settings.plist", "taken"}));
    EXPECT_EQ(velmora::test::ReadText(dir / "taken/inside"), "x");
}

TEST(InvokingUser, FoldersAndConfigurationBelongToTheInvokingUser) {
    ScopedEnv pkexec("PKEXEC_UID", nullptr);
    ScopedEnv sudo("SUDO_UID", "0");
    ScopedEnv sudoGid("SUDO_GID", "0");
    // With SUDO_UID 0, the invoking user is root and the configuration lies under /root.
    EXPECT_EQ(InvokingUserConfigFolder(), "/root/.config");
    auto user = FindInvokingUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, "root");
    // With SUDO_UID unset and PKEXEC_UID unset, no invoking user is found, even though SUDO_GID is
    // still set.
    sudo.Set(nullptr);
    EXPECT_FALSE(FindInvokingUser());

    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "handing folders to another user needs root";
    TempDir dir;
    sudo.Set(std::to_string(kNobody).c_str());
    sudoGid.Set(std::to_string(kNobody).c_str());
    chmod(dir.path().c_str(), 0777);
    // Makes both "a" and "a/b" in one call.
    ASSERT_TRUE(MakeFolderForInvokingUser(dir / "a/b"));
    for (const char* sub : {"a", "a/b"}) {
        struct stat st {};
        ASSERT_EQ(stat((dir / sub).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody) << sub;
    }
    struct stat top {};
    ASSERT_EQ(stat(dir.path().c_str(), &top), 0);
    // The TempDir folder already existed and keeps root as its owner.
    EXPECT_EQ(top.st_uid, 0u) << "folders that were there stay as they were";
}

TEST(Workspace, OpensAsTheInvokingUserThroughRunuser) {
    // Only the first case, a non-root user while running as root, is wrapped in runuser. Its
    // session variables are built from uid 1000, as in /run/user/1000.
    const InvokingUser user{1000, 1000, "alice", "/home/alice"};
    const InvokingUser root{0, 0, "root", "/root"};
    struct Case {
        std::optional<InvokingUser> user;
        bool asRoot;
        std::vector<std::string> argv;
    } cases[] = {
        {user,
         true,
         {"runuser", "-u", "alice", "--", "/usr/bin/env", "XDG_RUNTIME_DIR=/run/user/1000",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "/usr/bin/xdg-open",
          "https://x.test/"}},
        {user, false, {"/usr/bin/xdg-open", "https://x.test/"}},
        {std::nullopt, true, {"/usr/bin/xdg-open", "https://x.test/"}},
        {root, true, {"/usr/bin/xdg-open", "https://x.test/"}},
    };
    // An absent user, not running as root, or a user who is root each give the opener on its own.
    for (const auto& c : cases)
        EXPECT_EQ(OpenerCommand("/usr/bin/xdg-open", "https://x.test/", c.user, c.asRoot), c.argv);

    for (const char* good : {"https://example.test/help?a=1", "http://x", "mailto:a@b"})
        EXPECT_TRUE(IsOpenableUrl(good)) << good;
    // Each bad input is refused: an empty string, a scheme with no host, a leading dash that could
    // read as an option, the file and javascript schemes, a space, an embedded newline, and a name
    // with no scheme.
    for (const char* bad : {"", "https://", "-https://x", "file:///etc/shadow",
                            "javascript:alert(1)", "https://a b", "https://x\n--help", "x"})
        EXPECT_FALSE(IsOpenableUrl(bad)) << bad;
}

TEST(Workspace, RefusesWhatIsNoLinkOrFolder) {
    TempDir dir;
    velmora::test::WriteFile(dir / "xdg-open", "#!/bin/sh\nexit 0\n");
    chmod((dir / "xdg-open").c_str(), 0755);
    // PATH holds only the stub opener, so the opener can be found. Every refusal below therefore
    // comes from checks on the argument.
    ScopedEnv path("PATH", dir.path().c_str());
    RecordingCommandRunner runner;
    DesktopWorkspace workspace(runner);
    EXPECT_FALSE(workspace.OpenUrl("ftp://x"));
    EXPECT_FALSE(workspace.OpenFolder("relative/folder"));
    EXPECT_FALSE(workspace.OpenFolder(dir / "xdg-open")) << "a file is no folder";
    EXPECT_FALSE(workspace.OpenFolder(dir / "missing"));
    // No refused call launched anything.
    EXPECT_TRUE(runner.launches.empty());
    EXPECT_TRUE(workspace.OpenFolder(dir.path()));
    ASSERT_EQ(runner.launches.size(), 1u);
    // The folder path is passed as the last argument.
    EXPECT_EQ(runner.launches[0].back(), dir.path());
}

TEST(Workspace, RealOpenerRunsAsTheInvokingUser) {
    TempDir dir;
    // The opener and its output folder must be reachable by the user it runs as.
    chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
    chmod((dir / "out").c_str(), 0777);
    // The stub writes a temporary file and renames it, so "opened" appears only when complete and
    // the polling never reads half a line.
    velmora::test::WriteFile(dir / "xdg-open",
                             "#!/bin/sh\nprintf '%s %s\\n' \"$(id -u)\" \"$*\" > \"" + dir.path() +
                                 "/out/tmp\"\nmv \"" + dir.path() + "/out/tmp\" \"" + dir.path() +
                                 "/out/opened\"\n");
    chmod((dir / "xdg-open").c_str(), 0755);
    // The stub's folder comes first in PATH. The system folders follow so id, mv and runuser can
    // still be found.
    ScopedEnv path("PATH", (dir.path() + ":/usr/sbin:/usr/bin:/sbin:/bin").c_str());
    // As root, PKEXEC_UID names nobody, and clearing SUDO_UID leaves PKEXEC_UID as the only source
    // of the invoking user.
    ScopedEnv pkexec("PKEXEC_UID",
                     velmora::test::IsRoot() ? std::to_string(kNobody).c_str() : nullptr);
    ScopedEnv sudo("SUDO_UID", nullptr);

    SystemCommandRunner runner;
    DesktopWorkspace workspace(runner);
    ASSERT_TRUE(workspace.OpenUrl("https://example.test/a?b=c"));
    bool arrived = false;
    // Polls up to 500 times, 20 ms apart, which is about 10 seconds.
    for (int i = 0; i < 500 && !arrived; ++i) {
        arrived = access((dir / "out/opened").c_str(), F_OK) == 0;
        if (!arrived)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(arrived) << "the opener never ran";
    // The stub printed `id -u`, so the uid it ran as shows whether the opener ran as the invoking
    // user.
    const uid_t expected = velmora::test::IsRoot() ? kNobody : geteuid();
    EXPECT_EQ(velmora::test::ReadText(dir / "out/opened"),
              std::to_string(expected) + " https://example.test/a?b=c\n");
}
