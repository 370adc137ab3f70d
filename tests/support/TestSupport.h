// Small helpers shared by the tests: private temporary folders and files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// For a check that is made only when a tool is there: true when `present`;
// otherwise false, and a failure of the test when tools are required.
#define VELMORA_HAVE_TOOL(present, what)  \
    ((present) ||                         \
     (::velmora::test::ToolsRequired() && \
      (ADD_FAILURE() << what << " is not installed, and this run requires it", false)))

namespace velmora::test {

// A private folder made with mkdtemp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);

// The source tree's root (tests find fixture scripts through it).
std::string SourceDir();
// The build tree's root.
std::string BinaryDir();

// Runs a program from an argument vector (never a shell string); whether it
// exited with 0, and its standard output when asked for.
bool RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
// The same, with `settings` ("NAME=value") added to its environment; its
// exit status, -1 when it could not be started or did not exit.
int RunProgramStatus(const std::vector<std::string>& argv, std::string* output,
                     const std::vector<std::string>& settings = {});

// A file attached to a free loop device for the object's lifetime
// (`losetup --find --show OPTIONS FILE`, e.g. {"-r", "-P"}); node() is empty
// when it could not be. The device is held open with the kernel's auto-clear
// flag set, so it is detached at its last close even when the test is killed
// (a time-out, a crash) before Detach(); a `losetup -d` made meanwhile takes
// effect when the hold is let go.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& file, const std::vector<std::string>& options = {});
    ~LoopDevice() { Detach(); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    // "/dev/loop3", or empty.
    const std::string& node() const { return node_; }
    // The kernel's name ("loop3"), or empty.
    std::string name() const { return node_.substr(node_.rfind('/') + 1); }
    // Detaches now (unless another process still has the device open: then
    // at its last close).
    void Detach();

private:
    std::string node_;
    int hold_ = -1;
};

// The folder a recovery made for the one volume a deep scan found, inside
// the recovered tree's folder `tree`: the only entry there when it is a
// folder, else `tree` itself.
std::string OnlyVolumeFolder(const std::string& tree);

// True when running as root (loop devices, mounts).
bool IsRoot();

// Moves the process into a mount namespace of its own whose mounts do not
// reach the machine's, for a test program that mounts or hides folders
// (before it starts any thread: a process with threads cannot leave its
// namespace). What the program finds through its own path is pinned first
// (the work folder, VELMORA_WORK_PATH, unless the caller set it): inside a
// chroot whose root is not its namespace's root, /proc/self/exe read after
// the move names the file as seen from outside the chroot, a path that does
// not exist inside it. False, with errno set, when the namespace could not be
// made.
bool EnterOwnMountNamespace();

// Sets (or, with nullptr, removes) an environment variable for its lifetime
// and gives back the value it had, or its absence, at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const char* value);

private:
    std::string name_, saved_;
    bool hadValue_ = false;
};

// Whether an outside tool a test checks against (Sleuth Kit, mkfs.*) must be
// there: VELMORA_REQUIRE_TOOLS=1, set by the CI run, which installs them all.
// Elsewhere a missing tool skips the check.
bool ToolsRequired();

// Whether a file (a fixture image, its manifest) is there.
bool FileExists(const std::string& path);

// The process's threads, as the kernel lists them.
int ThreadCount();

// Makes the leak check now, once the threads that are ending have ended,
// instead of at the process's exit (when it is checked for at all). Qt's
// threads are detached: a wait() on one returns while it still runs its
// thread-local destructors, and the checker's stop of every thread crashes
// on a thread that ends under it ("Tracer caught signal 11"), failing a run
// whose tests all passed. For a test program's main, after its application
// object is gone.
void CheckLeaksOnceThreadsSettle();

}  // namespace velmora::test

// Skips the test when `present` is false, or fails it when tools are
// required (see ToolsRequired): a comparison must not pass unseen in CI.
// `missing` says how `what` is missing.
#define VELMORA_NEED_OR_SKIP(present, what, missing)                       \
    do {                                                                   \
        if (!(present)) {                                                  \
            if (::velmora::test::ToolsRequired())                          \
                FAIL() << what << missing << ", and this run requires it"; \
            GTEST_SKIP() << what << missing;                               \
        }                                                                  \
    } while (0)

// A program the test runs.
#define VELMORA_REQUIRE_TOOL(present, what) VELMORA_NEED_OR_SKIP(present, what, " is not installed")

// Something else it needs of the machine (root, a kernel module).
#define VELMORA_NEED(present, what) VELMORA_NEED_OR_SKIP(present, what, " is needed and not there")

// Skips the test when a fixture it reads is missing (`made` false: an image
// the "fixtures" test makes, or one the test's own generator could not make
// here), or fails it when tools are required: a CI run makes every fixture,
// and a test that skipped there would pass with nothing checked.
#define VELMORA_REQUIRE_FIXTURE_MADE(made, what)                                      \
    do {                                                                              \
        if (!(made)) {                                                                \
            if (::velmora::test::ToolsRequired())                                     \
                FAIL() << what << ", and this run requires every fixture to be made"; \
            else                                                                      \
                GTEST_SKIP() << what;                                                 \
        }                                                                             \
    } while (0)

// The same for one fixture file the "fixtures" test makes, by its path.
#define VELMORA_REQUIRE_FIXTURE_FILE(path)                                                     \
    do {                                                                                       \
        const std::string fixtureFile_ = (path);                                               \
        VELMORA_REQUIRE_FIXTURE_MADE(::velmora::test::FileExists(fixtureFile_),                \
                                     fixtureFile_ << " was not made (the \"fixtures\" test)"); \
    } while (0)

namespace velmora::test {}  // namespace velmora::test
