/*
 * Runs the installed GUI program end to end under gtest. Shared helpers install the build into a
 * scratch root and build a FAT16 image with a saved result, each once per test process. Each test
 * starts an Xvfb display and spawns the program with a prepared environment on behalf of a
 * throwaway user, then drives it through Walk, a one-line-per-command Unix socket protocol for
 * finding widgets, clicking and reading rows. WalkedProgram bundles home, user, X server, program
 * and Walk, and Start must run before anything that uses its program or Walk. Two global
 * environments give root runs a private lock folder, and report per test any program that reaches
 * the machine's session.
 */
#include "RealProgram.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/SavedIdentities.h"
#include "support/TestSupport.h"

extern char** environ;

namespace velmora::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the file's whole contents as bytes, or an empty string when the file cannot be opened.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The array points into the caller's strings and ends with the null entry that exec-style calls
// need. It stays valid only while those strings live unchanged, so callers keep their copies in
// scope until the spawn returns.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// Checks done before the clock, so done gets one last try after the deadline passes. Example with
// a limit of 120 ms: tries come at 0, 50, 100 and 150 ms, and only then does it give false.
bool WaitUntil(const std::function<bool()>& done, Millis limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(Millis(50));
    }
    return true;
}

// The child gets only the variables in env, nothing inherited. Its stdin is /dev/null and its
// stdout and stderr go to prefix.out and prefix.err, truncated on each start. pid_ is set only
// when posix_spawnp succeeds.
Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& outputPrefix)
    : outPath_(outputPrefix + ".out"), errPath_(outputPrefix + ".err") {
    // A copy, because Pointers needs writable strings.
    std::vector<std::string> args = argv;
    std::vector<std::string> vars;
    // The map yields NAME=value entries in name order, each name once.
    for (const auto& [name, value] : env)
        vars.push_back(name + "=" + value);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(vars);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

// Kills and reaps a child that is still running, so no program outlives its Process.
Process::~Process() {
    Kill();
}

// A zero-limit WaitExit does a single nonblocking waitpid. If that reaps the child, the status is
// cached, and later WaitExit calls still report it.
bool Process::Running() {
    if (pid_ <= 0 || status_)
        return false;
    return !WaitExit(Millis(0));
}

// Polls waitpid every 20 ms. It gives the cached status once known, std::nullopt on timeout, and
// -1 when there is no child or waitpid fails.
std::optional<int> Process::WaitExit(Millis limit) {
    if (pid_ <= 0)
        return -1;
    if (status_)
        return status_;
    const auto end = Clock::now() + limit;
    for (;;) {
        int raw = 0;
        const pid_t got = waitpid(pid_, &raw, WNOHANG);
        if (got == pid_) {
            // A signal death is reported the way shells do. Example: SIGKILL (9) gives 128 + 9 =
            // 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        if (got < 0)
            return status_ = -1;
        if (Clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(Millis(20));
    }
}

// Waits up to 10 s after SIGKILL so the child is reaped rather than left as a zombie.
void Process::Kill() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        WaitExit(Millis(10000));
    }
}

// stdout then stderr, not interleaved. The files are read at call time, so the result holds
// whatever the child has written so far.
std::string Process::Output() const {
    return Slurp(outPath_) + Slurp(errPath_);
}

// With -displayfd 3, Xvfb writes its display number and a newline to fd 3. Both pipe ends are
// close-on-exec so no other child inherits them. The dup2 onto 3 gives the child a copy without
// that flag.
XServer::XServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The display number comes back on the pipe once the server listens.
    std::vector<std::string> args = {"Xvfb", "-displayfd",   "3",         "-screen",
                                     "0",    "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> argp = Pointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end makes read see EOF if Xvfb dies, instead of waiting out the
    // deadline.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return;
    }
    pid_ = pid;
    std::string number;
    const auto end = Clock::now() + Millis(30000);
    // Reads one byte at a time in 200 ms poll slices for up to 30 s, stopping at the newline.
    // Example: "7\n" gives display_ ":7". With no digits display_ stays empty, and Start then
    // skips the test for want of Xvfb.
    while (Clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty())
        display_ = ":" + number;
}

// Asks politely first, and gives 10 s for the reap before SIGKILL and a blocking wait. waitpid
// returning nonzero means reaped or failed, either of which ends the wait.
XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int raw = 0;
        if (!WaitUntil([&] { return waitpid(pid_, &raw, WNOHANG) != 0; }, Millis(10000))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
        }
    }
}

Walk::~Walk() {
    if (fd_ >= 0)
        close(fd_);
}

// The program creates the listening socket only once it is up, so each 50 ms try opens a fresh
// socket. A socket whose connect failed is closed rather than reused.
bool Walk::Connect(Millis limit) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path together with its terminating NUL.
    if (path_.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    return WaitUntil(
        [&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                return false;
            }
            fd_ = fd;
            return true;
        },
        limit);
}

// Each command is one line and each answer is one line. owed_ counts answers to earlier commands
// that timed out, and those late answers are dropped first so each answer matches its command.
// Example: Ask("a") times out and owed_ becomes 1. Ask("b") then receives "A\nB\n": A is discarded
// and B returned. Failures come back as strings beginning "error", so they never match an "ok"
// prefix.
std::string Walk::Ask(const std::string& command, Millis limit) {
    if (fd_ < 0)
        return "error not connected";
    const std::string line = command + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that would end
    // the test process. A partial send counts as failure.
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return "error not sent";
    const auto end = Clock::now() + limit;
    for (;;) {
        const size_t newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string answer = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            if (owed_ > 0) {
                --owed_;
                continue;
            }
            return answer;
        }
        // Under 1 ms remaining rounds down to 0, which counts as timed out.
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
        if (left <= 0) {
            ++owed_;
            return "error no answer";
        }
        pollfd p{fd_, POLLIN, 0};
        // A poll timeout or interruption loops back to recompute the time left.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        // EOF or a receive error means the program closed its end. No answer is owed then, since
        // none will come.
        if (n <= 0)
            return "error no answer";
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

// Matches on the reply prefix: "ok", a first field of 1 and, when enabled is asked for, a second
// field of 1. Each try may block up to 5 s, so the total wait can run past limit.
bool Walk::WaitVisible(const std::string& name, Millis limit, bool enabled) {
    return WaitUntil(
        [&] {
            const std::string answer = Ask("find " + name, Millis(5000));
            return answer.rfind(enabled ? "ok 1 1 " : "ok 1 ", 0) == 0;
        },
        limit);
}

// An "error ..." reply does not count as gone, so a lost connection keeps waiting until limit.
bool Walk::WaitGone(const std::string& name, Millis limit) {
    return WaitUntil(
        [&] {
            const std::string answer = Ask("find " + name, Millis(5000));
            return answer == "none" || answer.rfind("ok 0 ", 0) == 0;
        },
        limit);
}

// cmake --install runs once per test process, with DESTDIR into a scratch root and prefix /usr, so
// programs land under root/usr. The static TempDir lives until exit. A failed install is also
// cached, and every caller gets the same error.
const Installed& InstalledPrograms() {
    static test::TempDir scratch;
    static const Installed installed = [] {
        Installed out;
        // Readable by the program whoever runs it.
        chmod(scratch.path().c_str(), 0755);
        out.root = scratch / "root";
        const std::string log = scratch / "install.log";
        Process install({VELMORA_CMAKE, "--install", VELMORA_BUILD_DIR, "--prefix", "/usr"},
                        {{"DESTDIR", out.root},
                         {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}},
                        log);
        const std::optional<int> status = install.WaitExit(Millis(120000));
        out.app = out.root + "/usr/lib/tamsweld/Tamsweld";
        out.launcher = out.root + "/usr/bin/VexaLoader";
        // A timed-out install gives std::nullopt, which compares unequal to 0 and so counts as
        // failure too.
        if (status != 0)
            out.error = "cmake --install failed: " + install.Output();
        else if (access(out.app.c_str(), X_OK) != 0 || access(out.launcher.c_str(), X_OK) != 0)
            out.error = "cmake --install put no programs into " + out.root;
        return out;
    }();
    return installed;
}

// Built once per process. A Python script makes fat16.img in scratch, then the scan driver saves a
// quick result from it. toolMissing is set only when making the image fails. A failed save keeps
// the image and clears resultFile.
const Fixture& Fat16Fixture() {
    static test::TempDir scratch;
    static const Fixture fixture = [] {
        Fixture out;
        chmod(scratch.path().c_str(), 0755);
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        Process make(
            {"python3", test::SourceDir() + "/tests/fixtures/fat/make_fat16.py", scratch.path()},
            {{"PATH", path}, {"LC_ALL", "C.UTF-8"}}, scratch / "make");
        if (make.WaitExit(Millis(120000)) != 0) {
            out.error = "make_fat16.py failed (mkfs.fat and mtools?): " + make.Output();
            out.toolMissing = true;
            return out;
        }
        out.image = scratch / "fat16.img";
        out.resultFile = scratch / "fat16 quick.Velmora";
        Process save({VELMORA_SCAN_DRIVER, "--quick", "--fs-type", "1", "--rounds", "1", "--save",
                      out.resultFile, out.image},
                     {{"PATH", path}, {"TZ", "UTC"}, {"VELMORA_WORK_PATH", scratch.path()}},
                     scratch / "save");
        const std::optional<int> saved = save.WaitExit(Millis(120000));
        // Success needs both exit status 0 and the "save result 0" line in the driver's output.
        if (saved != 0 || save.Output().find("save result 0") == std::string::npos) {
            out.error = "scan_driver --save failed: " + save.Output();
            out.resultFile.clear();
        }
        return out;
    }();
    return fixture;
}

// Gives the image a unique name in a fresh folder and attaches that as a read-only loop device.
// The device node and its partition nodes are then handed to root and the disk group with mode
// 0660. Any failure before attaching leaves node_ empty.
LoopDevice::LoopDevice(const std::string& image) {
    static std::atomic<int> made{0};
    const size_t slash = image.rfind('/');
    const std::string base = slash == std::string::npos ? image : image.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // A leading dot is part of the name, not an extension. Example: ".hidden" keeps stem ".hidden"
    // and gets no extension.
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    // Equal sizes mean no extension was stripped.
    const std::string extension = stem.size() == base.size() ? std::string() : base.substr(dot);
    // Example: "/tmp/x/fat16.img" in process 4242, on the first call, gives "fat16-4242-1.img".
    // DiskRowOf finds the disk by this name.
    fileName_ = stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++made) + extension;
    folder_ = std::make_unique<test::TempDir>();
    const std::string linked = *folder_ / fileName_;
    // The same file under another name (a copy where no link can be made):
    // what the program reads is the fixture itself.
    std::error_code error;
    std::filesystem::create_hard_link(image, linked, error);
    // A failed hard link, for example across file systems, falls back to a copy. If the copy fails
    // too, no device is attached.
    if (error && !std::filesystem::copy_file(image, linked, error))
        return;
    attached_ = std::make_unique<test::LoopDevice>(linked, std::vector<std::string>{"--read-only"});
    node_ = attached_->node();
    // The original owner and mode are recorded here for the destructor. Without a node or a stat,
    // nothing is changed.
    if (node_.empty() || ::stat(node_.c_str(), &was_) != 0)
        return;
    const struct group* disk = ::getgrnam("disk");
    // Falls back to group 0 when there is no disk group.
    const gid_t group = disk != nullptr ? disk->gr_gid : 0;
    std::vector<std::string> nodes = {node_};
    error.clear();
    // Example: node "/dev/loop3" gives name "loop3", and partition entries such as "loop3p1" under
    // /sys/block/loop3 are added as "/dev/loop3p1".
    const std::string name = node_.substr(node_.rfind('/') + 1);
    for (auto it = std::filesystem::directory_iterator("/sys/block/" + name, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string part = it->path().filename().string();
        if (part.rfind(name + "p", 0) == 0)
            nodes.push_back("/dev/" + part);
    }
    for (const std::string& node : nodes) {
        ::chown(node.c_str(), 0, group);
        ::chmod(node.c_str(), 0660);
    }
}

// Puts back the recorded owner and permission bits of the main node. The mask 07777 drops the
// file-type bits from st_mode.
LoopDevice::~LoopDevice() {
    if (!node_.empty() && was_.st_mode != 0) {
        ::chown(node_.c_str(), was_.st_uid, was_.st_gid);
        ::chmod(node_.c_str(), was_.st_mode & 07777);
    }
}

// user_ is a test user; usermod then moves its home to home_. error_ is left non-empty if either
// step fails.
PersonAtHome::PersonAtHome(const std::string& home) : home_(home) {
    if (!user_.ok())
        error_ = "useradd failed: no user to start the program for";
    else if (!test::RunProgram({"usermod", "-d", home_, user_.name()}))
        error_ = "usermod -d " + home_ + " failed";
}

// Everything in the home, the home itself included, goes to the user's uid and group 65534. lchown
// and the iterator's default of not following directory links keep link targets untouched. An
// iteration error ends the walk silently.
void PersonAtHome::GiveHome() const {
    if (!error_.empty())
        return;
    // Not through links: what one leads to is not the home's.
    ::lchown(home_.c_str(), user_.uid(), 65534);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(home_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        ::lchown(it->path().c_str(), user_.uid(), 65534);
}

// Parses replies of the form "ok path=col|col ;; path=col". Example: "ok a=x|y ;; a/b=z" gives
// ("a", {x, y}) and ("a/b", {z}). Replies not starting with "ok " give nothing. Rows without '='
// are skipped. The path ends at the first '=', so columns may contain '=' but paths may not.
std::vector<std::pair<std::string, std::vector<std::string>>> SplitRows(const std::string& rows) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    if (rows.rfind("ok ", 0) != 0)
        return out;
    const std::string rest = rows.substr(3);
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find(" ;; ", start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string row = rest.substr(start, end - start);
        const size_t equals = row.find('=');
        if (equals != std::string::npos) {
            std::vector<std::string> columns;
            size_t from = equals + 1;
            for (;;) {
                const size_t bar = row.find('|', from);
                // With no further bar, npos as the length takes the rest of the row as the last
                // column.
                columns.push_back(row.substr(from, bar == std::string::npos ? bar : bar - from));
                if (bar == std::string::npos)
                    break;
                from = bar + 1;
            }
            out.emplace_back(row.substr(0, equals), std::move(columns));
        }
        // Skips the four-character separator. Past the end, the loop stops.
        start = end + 4;
    }
    return out;
}

// The first row, in reply order, with a column containing text. Empty if none.
std::string RowMentioning(const std::string& rows, const std::string& text) {
    for (const auto& [path, columns] : SplitRows(rows)) {
        for (const std::string& column : columns) {
            if (column.find(text) != std::string::npos)
                return path;
        }
    }
    return {};
}

// Like RowMentioning, but a column must equal text exactly.
std::string RowNamed(const std::string& rows, const std::string& text) {
    for (const auto& [path, columns] : SplitRows(rows)) {
        for (const std::string& column : columns) {
            if (column == text)
                return path;
        }
    }
    return {};
}

// Empty when the LoopDevice never got a file name, so an empty name can never match an empty
// column.
std::string DiskRowOf(const std::string& rows, const LoopDevice& loop) {
    return loop.fileName().empty() ? std::string() : RowNamed(rows, loop.fileName());
}

// Only direct children of the disk row count. Example for disk "0/2": "0/2/1" counts, while
// "0/2/1/0" and "0/21" do not. The first column must equal label.
std::string VolumeRowOf(const std::string& rows, const LoopDevice& loop, const std::string& label) {
    const std::string disk = DiskRowOf(rows, loop);
    if (disk.empty())
        return {};
    for (const auto& [path, columns] : SplitRows(rows)) {
        const bool underDisk = path.size() > disk.size() + 1 && path.rfind(disk + "/", 0) == 0 &&
                               path.find('/', disk.size() + 1) == std::string::npos;
        if (underDisk && !columns.empty() && columns.front() == label)
            return path;
    }
    return {};
}

// Each ASSERT returns from this function on failure, so callers should check HasFatalFailure.
void ToDiskPage(Walk& walk, Process& program, bool deep) {
    ASSERT_TRUE(walk.WaitVisible("TypeXib", Millis(60000))) << program.Output();
    if (deep)
        ASSERT_EQ(walk.Ask("click completeButton"), "ok");
    ASSERT_EQ(walk.Ask("click backHomeButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("ListDiskXib", Millis(60000))) << walk.Ask("windows") << "\n"
                                                                << program.Output();
}

// Up to four attempts. Each one waits out any relisting until pick finds a row, clicks it, and
// confirms within 5 s that the same row is still picked, answers "ok #ffffff" to a color query,
// and that no loading label shows. It then clicks button and waits up to 15 s for the list page to
// go. A failed check moves on to the next attempt. After all four, the final assert reports the
// windows, the rows and the output.
void ScanChosenRow(Walk& walk, Process& program,
                   const std::function<std::string(const std::string& rows)>& pick,
                   const std::string& button) {
    std::string rows, row;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                // Not while the page lists the disks again: its rows are
                // about to be replaced.
                if (walk.Ask("find loadingLabel").rfind("ok 1 ", 0) == 0)
                    return false;
                // Keeps the last rows and the chosen row for the click and for failure messages.
                return !(row = pick(rows = walk.Ask("rows outlineView"))).empty();
            },
            Millis(60000)))
            << "no row to choose:\n"
            << rows;
        ASSERT_EQ(walk.Ask("clickrow outlineView " + row), "ok");
        ASSERT_TRUE(walk.WaitVisible(button, Millis(20000)));
        // The click took on the row that is still the loop's.
        const bool chosen = WaitUntil(
            [&] {
                return pick(rows = walk.Ask("rows outlineView")) == row &&
                       walk.Ask("color outlineView " + row) == "ok #ffffff" &&
                       walk.Ask("find loadingLabel").rfind("ok 1 ", 0) != 0;
            },
            Millis(5000));
        if (!chosen)
            continue;
        ASSERT_EQ(walk.Ask("click " + button), "ok");
        // The page goes as the scan starts; one that stays has ignored the
        // button (it was listing the disks again).
        if (WaitUntil(
                [&] {
                    return walk.Ask("find ListDiskXib").rfind("ok 1 ", 0) != 0 ||
                           walk.Ask("find ExhibitionXib").rfind("ok 1 ", 0) == 0;
                },
                Millis(15000)))
            break;
    }
    ASSERT_TRUE(walk.WaitVisible("ExhibitionXib", Millis(60000))) << walk.Ask("windows") << "\n"
                                                                  << rows << "\n"
                                                                  << program.Output();
}

// The first field of sha256sum's output is the hex digest. "--" keeps a path starting with '-'
// from being read as an option. Gives an empty string when nothing is printed.
std::string Sha256Of(const std::string& path) {
    std::string out;
    test::RunProgram({"sha256sum", "--", path}, &out);
    return out.substr(0, out.find(' '));
}

// Ctrl+A selects the old name so typed replaces it. Done needs a non-empty saved file and the
// progress page gone. The result is also false if the test already has any failure, earlier ones
// included.
bool SaveInPanel(Walk& walk, Process& program, const std::string& typed, const std::string& saved) {
    EXPECT_EQ(walk.Ask("key fileNameEdit Ctrl+A"), "ok");
    EXPECT_EQ(walk.Ask("type fileNameEdit " + typed), "ok");
    EXPECT_EQ(walk.Ask("key fileNameEdit Return"), "ok");
    const bool done = WaitUntil(
        [&] {
            struct stat info {};
            return ::stat(saved.c_str(), &info) == 0 && info.st_size > 0 &&
                   walk.Ask("find ProgressXib").rfind("ok 1 ", 0) != 0;
        },
        Millis(60000));
    EXPECT_TRUE(done) << walk.Ask("windows") << " " << walk.Ask("text alert") << "\n"
                      << program.Output();
    return done && !::testing::Test::HasFailure();
}

// Checks that the result file is owned by user and that its identities name the FAT volume with
// serial. When other is given, they must not name that volume.
void ExpectResultNamesVolume(const std::string& path, uid_t user, const std::string& serial,
                             const std::string& other) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, user) << path << " was not written as the user";
    const auto identities = test::SavedVolumeIdentities(path);
    ASSERT_TRUE(identities.has_value()) << path << " has no readable identities frame";
    EXPECT_FALSE(identities->empty()) << path << " binds to any disk";
    EXPECT_TRUE(test::NamesSerial(*identities, test::FatVolumeIdBytes(serial)))
        << "no volume " << serial << ": " << test::Describe(*identities);
    if (!other.empty())
        EXPECT_FALSE(test::NamesSerial(*identities, test::FatVolumeIdBytes(other)))
            << "names the other volume " << other << ": " << test::Describe(*identities);
}

// Gives the alert's text, or an empty string when the result page shows up without an alert. An
// alert is checked for first each round.
std::string ImportResult(Walk& walk, Process& program, const std::string& path) {
    EXPECT_TRUE(walk.WaitVisible("importButton", Millis(30000))) << walk.Ask("windows");
    EXPECT_EQ(walk.Ask("click importButton"), "ok");
    EXPECT_TRUE(walk.WaitVisible("fileNameEdit", Millis(20000))) << walk.Ask("windows");
    EXPECT_EQ(walk.Ask("type fileNameEdit " + path), "ok");
    EXPECT_EQ(walk.Ask("key fileNameEdit Return"), "ok");
    std::string alert;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (walk.Ask("find alert").rfind("ok 1 ", 0) == 0)
                alert = walk.Ask("text alert");
            return !alert.empty() || walk.Ask("find ExhibitionXib").rfind("ok 1 ", 0) == 0;
        },
        Millis(60000)))
        << walk.Ask("windows") << "\n"
        << program.Output();
    return alert;
}

std::optional<int> QuitAnsweringAlerts(Walk& walk, Process& program) {
    // The reply is ignored. A timeout here only leaves an answer owed for the next Ask to drop.
    walk.Ask("quit", Millis(5000));
    return AnswerAlertsUntilExit(walk, program);
}

// Up to 120 rounds, each waiting up to 1 s for exit after handling any alert or file dialog. With
// the 2 s Asks this can take several minutes before std::nullopt. A file dialog is closed with
// Escape.
std::optional<int> AnswerAlertsUntilExit(Walk& walk, Process& program) {
    std::optional<int> status;
    auto shown = [&](const std::string& name) {
        return walk.Ask("find " + name, Millis(2000)).rfind("ok 1 ", 0) == 0;
    };
    for (int round = 0; round < 120 && !status; ++round) {
        // An alert's buttons come up together: asked for the default one
        // first, the other one cannot be missed for having come a moment
        // later (which would save instead of leave).
        if (shown("alertDefaultButton")) {
            walk.Ask(
                shown("alertOtherButton") ? "click alertOtherButton" : "click alertDefaultButton",
                Millis(2000));
        } else if (shown("QFileDialog")) {
            walk.Ask("key QFileDialog Escape", Millis(2000));
        }
        status = program.WaitExit(Millis(1000));
    }
    return status;
}

namespace {

// A stand-in for systemd-inhibit that writes its own process and what it was
// asked into `record`, then becomes the command it holds the inhibition for
// (as systemd-inhibit runs it), so that it lives exactly as long as the
// program keeps it.
std::string InhibitStandIn(const std::string& record) {
    // The record is written to a .tmp file and renamed, so a reader sees either no file or a whole
    // one. It holds the script's PID, then one argument per line. Leading -- options are skipped
    // and the rest is exec'd, keeping that PID.
    return "#!/bin/sh\n"
           "{ echo $$; printf '%s\\n' \"$@\"; } > '" +
           record + ".tmp' && mv '" + record + ".tmp' '" + record +
           "'\n"
           "while [ $# -gt 0 ]; do case $1 in --*) shift ;; *) break ;; esac; done\n"
           "exec \"$@\"\n";
}

// A stand-in for xdg-open that adds what it was asked to open to `record`.
std::string OpenerStandIn(const std::string& record) {
    // One line per call with all arguments joined by spaces. The script then exits 0.
    return "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record + "'\n";
}

// 0755 so the program can run it whoever it runs as.
void WriteProgram(const std::string& path, const std::string& text) {
    test::WriteFile(path, text);
    chmod(path.c_str(), 0755);
}

}  // namespace

// mkdir's failure on an existing bin folder is harmless. The scripts are then rewritten.
void InstallSessionStandIns(const std::string& home) {
    mkdir((home + "/bin").c_str(), 0755);
    WriteProgram(home + "/bin/systemd-inhibit", InhibitStandIn(home + "/inhibit"));
    WriteProgram(home + "/bin/xdg-open", OpenerStandIn(home + "/opened"));
}

// Gives an empty string when the inhibition is right and still held, or otherwise a reason.
// Example: a record "1234", "--what=idle", "--mode=block", "--pid=99", "sleep" passes for program
// 99 while process 1234 exists.
std::string PowerInhibitionOf(const std::string& home, pid_t program) {
    std::ifstream in(home + "/inhibit");
    std::string pid;
    if (!std::getline(in, pid))
        return "no inhibition was ever asked for";
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    auto asked = [&](const std::string& arg) {
        return std::find(args.begin(), args.end(), arg) != args.end();
    };
    std::string argv;
    for (const std::string& arg : args)
        argv += " " + arg;
    if (!asked("--what=idle") || !asked("--mode=block") ||
        !asked("--pid=" + std::to_string(program)))
        return "asked for another inhibition:" + argv;
    // The stand-in became the command it holds: alive while it holds.
    if (kill(std::stoi(pid), 0) != 0)
        return "the inhibition was let go (process " + pid + " ended);" + argv;
    return {};
}

WalkedProgram::WalkedProgram() : person_(home_.path()) {
    // 0755 so the user and the program can both reach into the home.
    chmod(home_.path().c_str(), 0755);
}

std::string WalkedProgram::PowerInhibition() const {
    // Before Start there is no program, and -1 matches no recorded --pid.
    return PowerInhibitionOf(home_.path(), program_ ? program_->pid() : -1);
}

// Order matters. The install and the user must exist, and a display must be up or the test is
// skipped. GiveHome runs before the environment is built and the program spawned. Walk then
// connects to the socket the walk plugin opens, within 60 s. A failed ASSERT returns early and
// leaves program_ and walk_ null.
void WalkedProgram::Start() {
    const Installed& installed = InstalledPrograms();
    ASSERT_TRUE(installed.error.empty()) << installed.error;
    ASSERT_TRUE(person_.error().empty()) << person_.error();
    x_ = std::make_unique<XServer>();
    VELMORA_REQUIRE_TOOL(!x_->display().empty(), "Xvfb");
    // What the test put into the home is the person's, as their folders are.
    person_.GiveHome();
    const std::string socket = home_ / "walk.sock";
    const std::map<std::string, std::string> env =
        ProgramEnvironment(home_.path(), x_->display(), socket, person_.uid());
    program_ = std::make_unique<Process>(std::vector<std::string>{installed.app, "en*loaderflag*"},
                                         env, home_ / "program");
    walk_ = std::make_unique<Walk>(socket);
    ASSERT_TRUE(walk_->Connect(Millis(60000))) << program_->Output();
}

void WalkedProgram::QuitCleanly() {
    // Needs a completed Start, since it dereferences walk_ and program_.
    const std::optional<int> status = QuitAnsweringAlerts(*walk_, *program_);
    ASSERT_TRUE(status.has_value()) << "still running after quit: " << walk_->Ask("windows") << " "
                                    << walk_->Ask("state") << "\n"
                                    << program_->Output();
    EXPECT_EQ(*status, 0) << program_->Output();
}

// Creates the shots folder if missing (only that last level) and gives name.png inside it.
std::string ShotPath(const std::string& name) {
    const std::string folder = VELMORA_SHOTS_DIR;
    mkdir(folder.c_str(), 0755);
    return folder + "/" + name + ".png";
}

// Starts from this process's environment, which the session guard has already changed. It removes
// the display, session, sudo and Qt plugin variables, then sets home, runtime folder, PATH, bus
// and locale. It also writes files: the runtime folder and the home's bin scripts.
std::map<std::string, std::string> ProgramEnvironment(const std::string& home,
                                                      const std::string& display,
                                                      const std::string& walkSocket, uid_t user) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
            env[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    for (const char* gone :
         {"QT_QPA_PLATFORM", "VELMORA_WORK_PATH", "PKEXEC_UID", "SUDO_UID", "SUDO_GID", "SUDO_USER",
          "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_GENERIC_PLUGINS", "QT_PLUGIN_PATH", "DISPLAY",
          "SESSION_MANAGER"}) {
        env.erase(gone);
    }
    // pkexec names the user who started the launcher; the program stays root.
    if (user != 0)
        env["PKEXEC_UID"] = std::to_string(user);
    env["HOME"] = home;
    env["XDG_CONFIG_HOME"] = home + "/.config";
    // A folder of the user's own, as a session gives one: Qt takes one of
    // other permissions for none and makes its own under TMPDIR, which stays.
    const std::string runtime = home + "/runtime";
    mkdir(runtime.c_str(), 0700);
    env["XDG_RUNTIME_DIR"] = runtime;
    // The session of the machine that runs the tests is left alone: the
    // program's hold on the idle sleep and the folders it opens go to
    // stand-ins of the home's own, first on its PATH, and its session bus is
    // the one of that runtime folder, where there is none.
    InstallSessionStandIns(home);
    // The home's bin comes before the inherited PATH, which itself starts with the guard's bin, so
    // the home's scripts are found first.
    env["PATH"] = home + "/bin" + (env.count("PATH") ? ":" + env["PATH"] : "");
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + runtime + "/bus";
    env["LANG"] = "C.UTF-8";
    if (!display.empty())
        env["DISPLAY"] = display;
    if (!walkSocket.empty()) {
        env["QT_PLUGIN_PATH"] = VELMORA_WALK_PLUGIN_DIR;
        // The walk plugin is loaded only when a socket is given, and it takes the socket path from
        // this value.
        env["QT_QPA_GENERIC_PLUGINS"] = "velmorawalk:" + walkSocket;
    }
    return env;
}

}  // namespace velmora::e2e

namespace {

// As root the program's single-instance lock and its socket for a second
// start lie in /run/Tamsweld, which any other copy on this machine (another
// test run, a developer's) would hold too: this test program and the
// programs it starts get that folder of their own, in a mount namespace of
// their own.
class PrivateLockFolder : public ::testing::Environment {
public:
    // Runs only as root. Children spawned afterwards inherit the mount namespace, so they see the
    // same 1 MiB tmpfs of mode 0700. Any failure only prints a note with errno and the tests go
    // on.
    void SetUp() override {
        if (geteuid() != 0)
            return;  // the lock then lies in XDG_RUNTIME_DIR, in the test's home
        if (!velmora::test::EnterOwnMountNamespace() ||
            // Where the running copy keeps its lock and listens for a second
            // start's file.
            (mkdir("/run/Tamsweld", 0700) != 0 && errno != EEXIST) ||
            mount("tmpfs", "/run/Tamsweld", "tmpfs", 0, "mode=0700,size=1m") != 0) {
            std::fprintf(stderr,
                         "note: no private /run/Tamsweld (%s); a running copy of the program "
                         "would be taken for the first\n",
                         std::strerror(errno));
        }
    }
};

// Registered during static initialization. gtest owns the environment and sets environments up in
// the order they were added.
[[maybe_unused]] const ::testing::Environment* const kPrivateLock =
    ::testing::AddGlobalTestEnvironment(new PrivateLockFolder);

// What would reach the session of the machine that runs these tests is
// caught: this test program's PATH starts with a folder whose systemd-inhibit
// and xdg-open note who asked (and otherwise do what a program expects of
// them), and its session bus is a socket of its own that nobody may connect
// to. A program started with the machine's PATH or bus (an environment not
// made by ProgramEnvironment) reaches them, and the test program fails at its
// end, naming the tests.
struct MachineSession {
    // Holds the guard's bin scripts, the log they write, and the bus socket.
    std::unique_ptr<velmora::test::TempDir> folder;
    std::string log;
    // Listening, nonblocking socket, or -1 when it could not be bound.
    int bus = -1;
    size_t logged = 0;             // the log's lines already put down to a test
    std::vector<std::string> met;  // what reached it, by test
};

// A function-local static is built on first use, so static initialization order does not matter.
MachineSession& Session() {
    static MachineSession session;
    return session;
}

// Lines added to the log and connections made to the bus since last asked.
std::string NewContacts() {
    // Rereads the whole log each time and reports only lines from index logged on. Example: with
    // logged 2 and three lines, it gives " [third]" and logged becomes 3.
    MachineSession& s = Session();
    std::string out;
    std::ifstream in(s.log);
    size_t line = 0;
    for (std::string text; std::getline(in, text); ++line) {
        if (line >= s.logged)
            out += " [" + text + "]";
    }
    // max keeps a shortened or missing log from moving the count back.
    s.logged = std::max(s.logged, line);
    // The socket is nonblocking, so accept4 fails once no connection is pending, ending the loop.
    // Each connection is closed at once.
    for (int fd; s.bus >= 0 && (fd = accept4(s.bus, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        out += " [a connection to the session bus]";
        close(fd);
    }
    return out;
}

class MachineSessionGuard : public ::testing::Environment {
public:
    // The scripts log any call that reaches them. The inhibit script also runs its command like
    // the home's script does. Both PATH and the bus address are set on this process itself, so
    // children spawned from environ see them. If binding fails, the address still points there but
    // connections are not counted.
    void SetUp() override {
        MachineSession& s = Session();
        s.folder = std::make_unique<velmora::test::TempDir>();
        s.log = *s.folder / "reached";
        const std::string bin = *s.folder / "bin";
        mkdir(bin.c_str(), 0755);
        velmora::test::WriteFile(
            bin + "/systemd-inhibit",
            "#!/bin/sh\nprintf 'systemd-inhibit %s\\n' \"$*\" >> '" + s.log +
                "'\nwhile [ $# -gt 0 ]; do case $1 in --*) shift ;; *) break ;; "
                "esac; done\nexec \"$@\"\n");
        velmora::test::WriteFile(bin + "/xdg-open",
                                 "#!/bin/sh\nprintf 'xdg-open %s\\n' \"$*\" >> '" + s.log + "'\n");
        chmod((bin + "/systemd-inhibit").c_str(), 0755);
        chmod((bin + "/xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        const std::string socketPath = *s.folder / "bus";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() < sizeof address.sun_path) {
            std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
            s.bus = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (s.bus >= 0 &&
                (bind(s.bus, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                 listen(s.bus, 16) != 0)) {
                close(s.bus);
                s.bus = -1;
            }
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    }
    // Picks up contacts made after the last test ended, fails the run listing every test that
    // reached the session, then closes the socket and removes the folder.
    void TearDown() override {
        MachineSession& s = Session();
        const std::string late = NewContacts();
        if (!late.empty())
            s.met.push_back("after the last test:" + late);
        std::string met;
        for (const std::string& each : s.met)
            met += "\n  " + each;
        EXPECT_TRUE(s.met.empty())
            << "programs of these tests reached the machine's session:" << met;
        if (s.bus >= 0)
            close(s.bus);
        s.bus = -1;
        s.folder.reset();
    }
};

// Puts what reached the machine's session down to the test that was running.
class MachineSessionListener : public ::testing::EmptyTestEventListener {
    // Contacts are put down to the test that just ended. They include anything logged since the
    // previous test ended.
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const std::string contacts = NewContacts();
        if (!contacts.empty())
            Session().met.push_back(std::string(test.test_suite_name()) + "." + test.name() + ":" +
                                    contacts);
    }
};

[[maybe_unused]] const ::testing::Environment* const kMachineSession =
    ::testing::AddGlobalTestEnvironment(new MachineSessionGuard);
// Appended during static initialization through a lambda run once. gtest owns the listener.
[[maybe_unused]] const bool kMachineSessionListener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new MachineSessionListener);
    return true;
}();

}  // namespace
