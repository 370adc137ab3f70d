// The program's end while threads it did not join still run: an image or
// folder check, a timed read of a disk that stopped answering, the wait for
// a launched program. Each is begun in a child process that then ends as the
// program does (its objects of static duration go); a handler registered
// first keeps the process alive a while after them, so a thread that still
// used what the end freed is caught there (by AddressSanitizer, which ends
// the child with an error).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UIPlatform/OffInterfaceThread.h"
#include "platform/RawIo.h"
#include "platform/desktop/CommandRunner.h"

namespace {

using namespace std::chrono_literals;

// Longer than every worker below takes after the end.
void LingerAfterTheEnd() {
    std::this_thread::sleep_for(800ms);
    // Past the objects of static duration: nothing else is to be checked.
    _exit(0);
}

// The child's exit status: 0 when the end and the threads after it went
// without harm.
int EndWhileRunning(const std::function<void()>& program) {
    const pid_t child = fork();
    if (child == 0) {
        // Registered before anything `program` makes, so it runs after all
        // of it was destroyed.
        std::atexit(LingerAfterTheEnd);
        program();
        std::exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the end frees: heap memory owned by an object of static duration.
std::vector<int>& Freed() {
    static std::vector<int> values(1000, 7);
    return values;
}

// A disk that answers late, from what it holds itself.
class LateDisk : public velmora::platform::IRawIo {
public:
    int Open(const char*, int* error) override {
        *error = 0;
        return 100;
    }
    bool Geometry(int, int*, long long*) override { return false; }
    ssize_t ReadAt(int, void* buffer, size_t length, long long) override {
        std::this_thread::sleep_for(300ms);
        const size_t n = std::min(length, bytes_.size());
        std::memcpy(buffer, bytes_.data(), n);
        return static_cast<ssize_t>(n);
    }
    void Close(int) override {}
    void WillRead(int, long long, long long) override {
        std::this_thread::sleep_for(300ms);
        ahead_ = bytes_.front();
    }

private:
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(4096, 1);
    uint8_t ahead_ = 0;
};

TEST(ProgramEnd, ThreadsStillRunningUseNothingTheEndFrees) {
    const struct {
        const char* name;
        std::function<void()> program;
    } cases[] = {
        {"a check off the interface thread",
         [] {
             int argc = 1;
             char name[] = "end";
             char* argv[] = {name, nullptr};
             QCoreApplication app(argc, argv);
             Freed();
             velmora::ui::CheckOffInterfaceThread<int>(
                 &app,
                 [] {
                     std::this_thread::sleep_for(300ms);
                     return Freed()[999];
                 },
                 [](int) {});
             // As the program's main does once its loop is over.
             velmora::ui::FinishOffInterfaceThreads(5s);
         }},
        {"a timed read that outlives its time",
         [] {
             static velmora::platform::TimedRawIo timed(std::make_shared<LateDisk>(), 20);
             int error = 0;
             const int fd = timed.Open("disk", &error);
             uint8_t buffer[512];
             // Given up after 20 ms; its thread reads on past the end.
             EXPECT_LT(timed.ReadAt(fd, buffer, sizeof buffer, 0), 0);
         }},
        {"a read-ahead hint to a disk that answers late",
         [] {
             static velmora::platform::TimedRawIo timed(std::make_shared<LateDisk>(), 20);
             timed.WillRead(100, 0, 4096);
         }},
        {"the wait for a launched program",
         [] {
             static velmora::platform::SystemCommandRunner runner;
             runner.Launch({"sleep", "0.3"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EndWhileRunning(c.program), 0);
    }
}

}  // namespace
