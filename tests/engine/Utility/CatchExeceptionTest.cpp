/*
 * Tests the logging and crash-handling helper: log lines get a time prefix and reach the log file
 * under the work path, over-long messages are cut to a fixed maximum, traces go only to standard
 * output and can be silenced, concurrent writers never split each other's lines, and a SIGSEGV
 * after installing the crash handler kills the process. A global test environment points the work
 * path at a private temporary folder before any test runs. Each test tags its lines with a token
 * that carries the process id, then reads the whole log back and keeps only the lines holding that
 * token.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Utility/CatchExeception.h"
#include "support/TestSupport.h"

namespace {

// Each test process logs into a private folder, so lines of other processes
// (ctest runs them in parallel) cannot mix into what a test reads.
class PrivateWorkFolder : public testing::Environment {
public:
    void SetUp() override {
        // A death test's child (this program started again, with its
        // parent's environment) logs into its parent's folder: one of its
        // own would stay behind, since it dies before any tear-down.
        if (const char* parent = std::getenv("VELMORA_TEST_PARENT_WORK"); parent && *parent)
            return;
        // The folder is made before the variables that name it, so it already exists when the
        // first log line is written there.
        dir_ = std::make_unique<velmora::test::TempDir>();
        workPath_ =
            std::make_unique<velmora::test::ScopedEnv>("VELMORA_WORK_PATH", dir_->path().c_str());
        // Names the same folder a second time, for the re-started children of death tests, which
        // see this variable and skip making a folder of their own.
        parent_ = std::make_unique<velmora::test::ScopedEnv>("VELMORA_TEST_PARENT_WORK",
                                                             dir_->path().c_str());
    }
    // Released in the reverse order of SetUp: both variables first, the folder last.
    void TearDown() override {
        parent_.reset();
        workPath_.reset();
        dir_.reset();
    }

private:
    std::unique_ptr<velmora::test::TempDir> dir_;
    std::unique_ptr<velmora::test::ScopedEnv> workPath_;
    std::unique_ptr<velmora::test::ScopedEnv> parent_;
};
// Registering at static initialization puts the environment in place before any test; gtest owns
// the object from here on, and the pointer is kept only so that the call runs.
const auto* const kWorkFolder = testing::AddGlobalTestEnvironment(new PrivateWorkFolder);

std::string LogPath() {
    // The log has a fixed file name inside whatever folder GetWorkPath reports.
    return std::string(CatchExeception::GetWorkPath()) + "/sMAC_Velmora.log";
}

// The log's lines that carry `token` (other test processes share the file).
std::vector<std::string> LinesWith(const std::string& token) {
    // Reads the whole file on every call, so a test sees all lines written so far; a line counts
    // if the token appears anywhere in it.
    std::istringstream in(velmora::test::ReadText(LogPath()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find(token) != std::string::npos)
            lines.push_back(line);
    return lines;
}

std::string Token(const char* what) {
    // For example, Token("prefix") in process 1234 gives "prefix-1234".
    return std::string(what) + "-" + std::to_string(getpid());
}

}  // namespace

TEST(Log, LineHasTimePrefixAndReachesFile) {
    const std::string token = Token("prefix");
    // WriteLog returns the length of the formatted message without the time prefix: "hello
    // prefix-1234 42\n" is 21 characters.
    int n = CatchExeception::WriteLog("hello %s %d\n", token.c_str(), 42);
    EXPECT_EQ(n, static_cast<int>(("hello " + token + " 42\n").size()));
    auto lines = LinesWith(token);
    ASSERT_EQ(lines.size(), 1u);
    // getline has already dropped the line end, so the whole line must be the prefix, one space
    // and the message.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] hello " + token + " 42")))
        << lines[0];
}

TEST(Log, LongMessageIsCutAndFileHoldsExactlyWhatWasKept) {
    const std::string token = Token("long");
    const std::string next = Token("after-long");
    // 5000 characters, expected to exceed kMaxMessage so that every case is cut; the token at the
    // front is what makes the line findable.
    const std::string body = token + std::string(5000 - token.size(), 'x');
    struct Case {
        const char* what;
        std::string end;   // what the message ends with
        std::string kept;  // the last character kept
    } cases[] = {
        {"a cut line keeps its line end", "\n", "\n"},
        {"a message without one gets none", "", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = velmora::test::ReadFile(LogPath()).size();
        const int n = CatchExeception::WriteLog("%s%s", body.c_str(), c.end.c_str());
        // The return value is the kept length, kMaxMessage, not the 5000 or 5001 characters asked
        // for.
        EXPECT_EQ(n, CatchExeception::kMaxMessage);
        const auto log = velmora::test::ReadFile(LogPath());
        // "hh:mm:ss " is 9 characters.
        ASSERT_EQ(log.size() - before, 9u + CatchExeception::kMaxMessage);
        const std::string written(log.begin() + static_cast<long>(before), log.end());
        // Everything but the last kept character must be the start of the body, unchanged.
        EXPECT_EQ(written.substr(9, CatchExeception::kMaxMessage - 1),
                  body.substr(0, CatchExeception::kMaxMessage - 1));
        EXPECT_EQ(written.substr(written.size() - 1), c.kept);
        // With no line end kept, the next write would continue the same line, so one is added
        // before the next case.
        if (c.end.empty())
            CatchExeception::WriteLog("\n");
    }
    // The line after a cut one is a line of its own.
    CatchExeception::WriteLog("%s\n", next.c_str());
    const auto lines = LinesWith(next);
    ASSERT_EQ(lines.size(), 1u);
    // Skips the 9-character "hh:mm:ss " prefix.
    EXPECT_EQ(lines[0].substr(9), next);
}

// Traces are the lines the Parts print to standard output: never the log
// file, and silent for the whole process when switched off.
TEST(Log, TracesGoToStandardOutputOnly) {
    const std::string token = Token("trace");
    testing::internal::CaptureStdout();
    CatchExeception::Trace("traced %s\n", token.c_str());
    // Traces are switched on again right after, so the process-wide setting does not leak into
    // later tests.
    CatchExeception::SetTracesEnabled(false);
    CatchExeception::Trace("silenced %s\n", token.c_str());
    CatchExeception::SetTracesEnabled(true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("traced " + token + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("silenced " + token), std::string::npos) << out;
    // The token must not appear in the log file at all.
    EXPECT_TRUE(LinesWith(token).empty());
}

TEST(Log, ConcurrentWritersProduceWholeLines) {
    const std::string token = Token("conc");
    // 8 threads of 300 lines each must leave exactly 2400 lines carrying the token.
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                CatchExeception::WriteLog("%s t%d i%d %s\n", token.c_str(), t, i,
                                          std::string(100, 'a' + t).c_str());
        });
    for (auto& th : threads)
        th.join();
    auto lines = LinesWith(token);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // "[0-9:]{8} " stands for the time prefix; group 1 captures the thread number and group 2 the
    // padding.
    const std::regex whole("[0-9:]{8} " + token + " t([0-7]) i[0-9]+ ([a-h]{100})");
    std::vector<int> perThread(kThreads);
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        int t = std::stoi(m[1]);
        EXPECT_EQ(m[2].str(), std::string(100, 'a' + t));
        ++perThread[t];
    }
    // Every thread must be counted exactly kLines times: no line lost, none doubled.
    for (int count : perThread)
        EXPECT_EQ(count, kLines);
}

TEST(Log, CrashLoggerAnnouncesProcess) {
    // Called only for its effect: the test then expects a "process[...:pid] started" line for this
    // process in the log.
    CatchExeception::Instance();
    auto lines = LinesWith("process[");
    bool found = false;
    for (const auto& l : lines)
        if (l.find(":" + std::to_string(getpid()) + "] started") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
    // Installing the crash handler is expected to report 0.
    EXPECT_EQ(CatchExeception::Install(), 0);
}

TEST(LogDeath, CrashHandlerPrintsStackAndDies) {
    // The threadsafe style starts this program again for the child, which is why SetUp looks for
    // the parent's folder variable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches any output, so only the death itself is checked.
    EXPECT_DEATH(
        {
            CatchExeception::Install();
            raise(SIGSEGV);
        },
        "");
}
