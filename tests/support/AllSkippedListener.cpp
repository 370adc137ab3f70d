// ctest runs a whole suite in one process and reports it skipped when it
// reads the line printed here: only when every case that ran was skipped
// and nothing failed, so a suite with one failing case among skipped ones
// still fails, and one with a passing case among skipped ones passes.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class AllSkippedListener : public testing::EmptyTestEventListener {
public:
    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        if (unit.skipped_test_count() > 0 && unit.successful_test_count() == 0 &&
            unit.failed_test_count() == 0 && !unit.ad_hoc_test_result().Failed()) {
            // The same text as VELMORA_ALL_SKIPPED_MARK of GTestSuites.cmake.
            std::printf("velmora-tests: every case was skipped\n");
            std::fflush(stdout);
        }
    }
};

const bool kListening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new AllSkippedListener);
    return true;
}();

}  // namespace
