// For a test that cannot run on this machine (a missing facility, not a
// fault of the code under test): skipped when a developer runs the test by
// hand, a failure under the test command (VELANTOR_REQUIRE_ALL) and in CI
// (CI=true), so a green run means every test ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace velantor_test {

inline bool must_run_all() {
  for (const char* name : {"VELANTOR_REQUIRE_ALL", "CI"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    const std::string_view s(v);
    if (!s.empty() && s != "0" && s != "false" && s != "no") return true;
  }
  return false;
}

}  // namespace velantor_test

// Ends the test: skipped, or failed under the test command and in CI.
#define VELANTOR_CANNOT_RUN(why)                                                           \
  do {                                                                                     \
    if (::velantor_test::must_run_all()) {                                                 \
      GTEST_FAIL() << "cannot run here: " << why << " (required under the test command)"; \
    } else {                                                                               \
      GTEST_SKIP() << why;                                                                 \
    }                                                                                      \
  } while (0)
