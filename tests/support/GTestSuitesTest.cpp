// The registration of one ctest test per GoogleTest suite
// (tests/support/GTestSuites.cmake) and the line that marks a run whose
// every case was skipped (AllSkippedListener.cpp): a suite must never be
// lost from the listing, and a failure must never pass for a skip.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using velmora::test::RunProgram;
using velmora::test::SourceDir;
using velmora::test::TempDir;
using velmora::test::WriteFile;

// The tests the registration writes for the probe, with the prefix "p."
// and its suite "Skipped" split, under the resource lock `lock` held by the
// suites `locked` (all when empty); "" when the module failed.
std::string Registered(const TempDir& dir, std::string* out, const std::string& lock = "",
                       const std::string& locked = "") {
    const std::string tests = dir / "tests.cmake";
    WriteFile(dir / "write.cmake",
              "include([==[" + SourceDir() + "/tests/support/GTestSuites.cmake]==])\n" +
                  "velmora_gtest_suites_write([==[" VELMORA_SUITES_PROBE "]==] [==[" + tests +
                  "]==] [==[" + dir.path() + "]==] p. 10 unit \"\" [==[" + lock +
                  "]==] \"\" Skipped [==[" + locked + "]==])\n");
    if (!RunProgram({"cmake", "-P", dir / "write.cmake"}, out))
        return {};
    std::ifstream in(tests);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The line ctest reads as "every case was skipped", as registered.
std::string Mark() {
    static const std::string mark = [] {
        TempDir dir;
        std::string out;
        const std::string script = Registered(dir, &out);
        std::smatch m;
        const std::regex skip(R"re(SKIP_REGULAR_EXPRESSION\]==\] \[==\[([^\]]*)\]==\])re");
        return std::regex_search(script, m, skip) ? m[1].str() : std::string();
    }();
    return mark;
}

// Output shown on a failure, without the mark itself: ctest would read it in
// this test's own output and report the failure as a skip.
std::string Shown(std::string text) {
    const std::string mark = Mark();
    if (mark.empty())
        return text;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), "<the mark>");
    return text;
}

TEST(GTestSuites, EverySuiteOfEveryShapeIsOneTestAndSplitSuitesOneTestPerCase) {
    TempDir dir;
    std::string out;
    const std::string script = Registered(dir, &out);
    ASSERT_FALSE(script.empty()) << Shown(out);
    std::set<std::string> names, filters;
    const std::regex test(
        R"re(add_test\(\[==\[([^\]]*)\]==\] \[==\[[^\]]*\]==\] \[==\[--gtest_filter=([^\]]*)\]==\]\))re");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), test);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
        filters.insert((*it)[2]);
    }
    EXPECT_EQ(names, (std::set<std::string>{"p.Skipped.One", "p.Skipped.Two", "p.SkippedAndFailed",
                                            "p.SkippedAndPassed", "p.Typed/0", "p.Typed/1",
                                            "p.Sizes/Param"}))
        << Shown(script);
    EXPECT_EQ(filters, (std::set<std::string>{"Skipped.One", "Skipped.Two", "SkippedAndFailed.*",
                                              "SkippedAndPassed.*", "Typed/0.*", "Typed/1.*",
                                              "Sizes/Param.*"}));
    // Every test keeps its time-out: one case's, or up to four times it
    // for a suite.
    EXPECT_NE(script.find("p.SkippedAndFailed]==] PROPERTIES [==[TIMEOUT]==] 20 "),
              std::string::npos)
        << Shown(script);
    EXPECT_NE(script.find("p.Skipped.One]==] PROPERTIES [==[TIMEOUT]==] 10 "), std::string::npos);
}

// A resource lock is held by every test of the executable, or by the
// tests of the suites named as locked only (the cases of a split one too).
TEST(GTestSuites, TheLockIsHeldByTheLockedSuitesOnly) {
    const struct {
        const char* locked;
        std::set<std::string> holders;
    } cases[] = {
        {"",
         {"p.Skipped.One", "p.Skipped.Two", "p.SkippedAndFailed", "p.SkippedAndPassed", "p.Typed/0",
          "p.Typed/1", "p.Sizes/Param"}},
        {"SkippedAndFailed;Skipped;Sizes/Param",
         {"p.Skipped.One", "p.Skipped.Two", "p.SkippedAndFailed", "p.Sizes/Param"}},
    };
    const std::regex props(
        R"re(set_tests_properties\(\[==\[([^\]]*)\]==\] PROPERTIES ([^\n]*)\))re");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked);
        TempDir dir;
        std::string out;
        const std::string script = Registered(dir, &out, "disks", c.locked);
        ASSERT_FALSE(script.empty()) << Shown(out);
        std::set<std::string> holders;
        size_t tests = 0;
        for (auto it = std::sregex_iterator(script.begin(), script.end(), props);
             it != std::sregex_iterator(); ++it) {
            ++tests;
            if ((*it)[2].str().find("[==[RESOURCE_LOCK]==] [==[disks]==]") != std::string::npos)
                holders.insert((*it)[1]);
        }
        EXPECT_EQ(tests, 7u) << Shown(script);
        EXPECT_EQ(holders, c.holders) << Shown(script);
    }
}

TEST(GTestSuites, OnlyARunOfSkippedCasesAloneIsMarkedSkipped) {
    const struct {
        const char* filter;
        bool passes, marked;
    } cases[] = {
        {"Skipped.*", true, true},
        {"SkippedAndFailed.*", false, false},
        {"SkippedAndPassed.*", true, false},
        {"Typed/0.*", true, false},
    };
    const std::string mark = Mark();
    ASSERT_FALSE(mark.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        std::string out;
        const bool passed =
            RunProgram({VELMORA_SUITES_PROBE, std::string("--gtest_filter=") + c.filter}, &out);
        EXPECT_EQ(passed, c.passes) << Shown(out);
        EXPECT_EQ(out.find(mark + "\n") != std::string::npos, c.marked) << Shown(out);
    }
}

}  // namespace
