// The sanitizer builds must fail their suites on a report, not print it and
// go on. Each case here does one thing its sanitizer reports, in a child
// process, and expects that child to end with the report; a build or run
// settings that let the program carry on past a report fail the case.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <thread>

namespace {

#if defined(VELANTOR_SANITIZE_ADDRESS)

int overflowed(int base) {
  volatile int v = base;
  return v + 1;  // signed overflow when base is INT_MAX
}

TEST(SanitizerHalts, UndefinedBehaviourEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        volatile int r = overflowed(INT_MAX);
        (void)r;
        std::_Exit(0);  // reached only when the report let it go on
      },
      "runtime error: signed integer overflow");
}

TEST(SanitizerHalts, AnOutOfBoundsReadEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        volatile char* p = new char[4];
        volatile char c = p[4];
        (void)c;
        delete[] p;
        std::_Exit(0);
      },
      "heap-buffer-overflow");
}

#elif defined(VELANTOR_SANITIZE_THREAD)

TEST(SanitizerHalts, ADataRaceEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        static int shared = 0;
        std::thread a([] { for (int i = 0; i < 1000; ++i) shared = shared + 1; });
        std::thread b([] { for (int i = 0; i < 1000; ++i) shared = shared + 1; });
        a.join();
        b.join();
        std::_Exit(0);
      },
      "ThreadSanitizer: data race");
}

#endif

}  // namespace
