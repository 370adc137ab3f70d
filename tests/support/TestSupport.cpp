/*
 * Implements the test support helpers. It provides temporary directories removed with their
 * contents, whole-file reads and writes, the source and build folders (overridable through the
 * environment), and running outside programs with their standard output captured. It also covers
 * loop devices attached through losetup, environment variables restored at scope end, and a leak
 * check run once the thread count stops changing. The process environment is shared state:
 * ScopedEnv and EnterOwnMountNamespace change it, and RunProgramStatus copies it into each spawned
 * program. LoopDevice attaches and detaches only through RunProgram, and
 * CheckLeaksOnceThreadsSettle polls ThreadCount.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/AppPaths.h"

// Defined by the address sanitizer's runtime when it is linked in.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

namespace velmora::test {

// An empty TMPDIR counts as unset; mkdtemp rewrites the XXXXXX in the buffer itself, so the name
// is taken from tmpl only after it succeeds.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velmora-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// The error_code overload keeps the destructor from throwing; a directory that cannot be removed
// is left behind silently.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The stream's state covers both a file that could not be opened and a short write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    // In one read: the images are tens of MiB, and a byte at a time through
    // stream iterators (the tests are built without optimisation) costs
    // seconds each.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    // tellg gives -1 when it fails and 0 for files that report no size, such as /proc entries;
    // both are read through iterators instead.
    if (size <= 0) {
        // No size to go by (a /proc file, a pipe): to its end as it comes.
        std::ifstream again(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(again),
                                    std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // gcount trims the vector when the file shrank between tellg and read.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

std::string ReadText(const std::string& path) {
    auto bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string SourceDir() {
    if (const char* env = std::getenv("VELMORA_SOURCE_DIR"); env && *env)
        return env;
    return VELMORA_SOURCE_DIR_DEFAULT;
}

std::string BinaryDir() {
    if (const char* env = std::getenv("VELMORA_BINARY_DIR"); env && *env)
        return env;
    return VELMORA_BINARY_DIR_DEFAULT;
}

// Returns the single entry only when the tree holds exactly one thing and it is a directory; an
// unreadable tree yields no entries, so `tree` itself comes back.
std::string OnlyVolumeFolder(const std::string& tree) {
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(tree, error))
        entries.push_back(e.path());
    if (entries.size() == 1 && std::filesystem::is_directory(entries.front(), error))
        return entries.front().string();
    return tree;
}

bool IsRoot() {
    return geteuid() == 0;
}

// The work folder is resolved and pinned before unshare, and a value already set is kept. Making /
// recursively private keeps later mounts from propagating out of the new namespace.
bool EnterOwnMountNamespace() {
    const char* pinned = std::getenv(velmora::platform::kWorkPathEnv);
    if (pinned == nullptr || *pinned == '\0')
        setenv(velmora::platform::kWorkPathEnv, velmora::platform::ExecutableFolder().c_str(), 1);
    return unshare(CLONE_NEWNS) == 0 &&
           mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The old value is recorded before Set runs, so the destructor can restore it; a null value unsets
// the name.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        hadValue_ = true;
        saved_ = old;
    }
    Set(value);
}

ScopedEnv::~ScopedEnv() {
    if (hadValue_)
        setenv(name_.c_str(), saved_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void ScopedEnv::Set(const char* value) {
    if (value)
        setenv(name_.c_str(), value, 1);
    else
        unsetenv(name_.c_str());
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool ToolsRequired() {
    const char* v = std::getenv("VELMORA_REQUIRE_TOOLS");
    return v && std::string(v) == "1";
}

int RunProgramStatus(const std::vector<std::string>& argv, std::string* output,
                     const std::vector<std::string>& settings) {
    if (argv.empty())
        return -1;
    // The environment with `settings` ("NAME=value") in place of their
    // names' values.
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // A setting replaces an entry when both begin with the same name followed by '='. For
        // example, "HOME=/t" matches the first five characters "HOME=" of "HOME=/root". A setting
        // with no '=' replaces nothing but is still appended.
        const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const auto& set) {
            const size_t name = set.find('=');
            return name != std::string::npos && text.size() > name &&
                   text.compare(0, name + 1, set, 0, name + 1) == 0;
        });
        if (!replaced)
            environment.push_back(*entry);
    }
    for (const std::string& set : settings)
        environment.push_back(const_cast<char*>(set.c_str()));
    environment.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Spawned, not forked: a fork copies the page tables of the whole test
    // program (a sanitizer's shadow memory among them), which cost the
    // tests that run many small tools more than the tools themselves.
    int fds[2];
    // O_CLOEXEC keeps the read end out of the child; the dup2 copy on stdout does not carry the
    // flag, so the child keeps it.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end here, or the read loop below would never see end of
    // file.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reads to end of file, retrying when a signal interrupts the read.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = out;
    // The result is -1 for an empty argv, a failed pipe or spawn, or a child ended by a signal;
    // otherwise it is the exit code. Standard error is not captured.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunProgram(const std::vector<std::string>& argv, std::string* output) {
    return RunProgramStatus(argv, output) == 0;
}

// `losetup --find --show` prints the node it chose, and the trailing newline is trimmed. If
// losetup fails, node_ stays empty.
LoopDevice::LoopDevice(const std::string& file, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"losetup", "--find", "--show"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    std::string out;
    if (!RunProgram(argv, &out))
        return;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    node_ = out;
    hold_ = open(node_.c_str(), O_RDONLY | O_CLOEXEC);
    loop_info64 info{};
    // With autoclear set, the kernel detaches the device once its last open descriptor closes, so
    // hold_ stays open for the object's life. A killed process closing it is then enough to detach
    // the device.
    if (hold_ >= 0 && ioctl(hold_, LOOP_GET_STATUS64, &info) == 0) {
        info.lo_flags |= LO_FLAGS_AUTOCLEAR;
        if (ioctl(hold_, LOOP_SET_STATUS64, &info) == 0)
            return;
    }
    // Without the flag the device is still detached on every path but a kill.
    if (hold_ >= 0)
        close(hold_);
    hold_ = -1;
}

// Clearing node_ and hold_ makes a second call do nothing.
void LoopDevice::Detach() {
    if (!node_.empty())
        RunProgram({"losetup", "-d", node_});
    if (hold_ >= 0)
        close(hold_);
    node_.clear();
    hold_ = -1;
}

// Each entry under /proc/self/task is one thread; an error ends the count early.
int ThreadCount() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// The weak symbol is null when no leak sanitizer runtime is linked, and then nothing is checked.
void CheckLeaksOnceThreadsSettle() {
    if (__lsan_do_leak_check == nullptr)
        return;
    // Settled: the same number of threads over 50 ms, looked for up to 5 s.
    int last = ThreadCount();
    int unchanged = 0;
    // Each round is 10 ms, so five unchanged rounds equal 50 ms; 500 rounds cap the wait at 5 s.
    for (int round = 0; round < 500 && unchanged < 5; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = ThreadCount();
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
    }
    // Later calls, the one at exit among them, do nothing.
    __lsan_do_leak_check();
}

}  // namespace velmora::test
