// An executable of suites of every shape (plain, typed, value-parameterized)
// and of every mix of skipped, passed and failed cases, for
// GTestSuitesTest.cpp. Never registered as a test itself: one case fails on
// purpose.
#include <gtest/gtest.h>

namespace {

TEST(Skipped, One) {
    GTEST_SKIP() << "on purpose";
}
TEST(Skipped, Two) {
    GTEST_SKIP() << "on purpose";
}

TEST(SkippedAndFailed, Skips) {
    GTEST_SKIP() << "on purpose";
}
TEST(SkippedAndFailed, Fails) {
    FAIL() << "on purpose";
}

TEST(SkippedAndPassed, Skips) {
    GTEST_SKIP() << "on purpose";
}
TEST(SkippedAndPassed, Passes) {
    SUCCEED();
}

template <typename T>
class Typed : public ::testing::Test {};
using Types = ::testing::Types<int, char>;
TYPED_TEST_SUITE(Typed, Types);
TYPED_TEST(Typed, Sized) {
    EXPECT_GT(sizeof(TypeParam), 0u);
}

class Param : public ::testing::TestWithParam<int> {};
TEST_P(Param, Positive) {
    EXPECT_GT(GetParam(), 0);
}
INSTANTIATE_TEST_SUITE_P(Sizes, Param, ::testing::Values(1, 2));

}  // namespace
