// Start-up builds the shell context on a thread of its own; a builder that
// fails ends the process with code 101 before any window exists.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "context_thread.hpp"

using velantor::ShellContext;

TEST(ContextThread, TheBuilderRunsOnItsOwnThreadWithAnEightMebibyteStack) {
  const auto caller = std::this_thread::get_id();
  std::thread::id builder_thread;
  size_t stack = 0;
  ShellContext built = velantor::build_context_on_thread([&] {
    builder_thread = std::this_thread::get_id();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    ShellContext c;
    c.identifier = "com.example.velantor";
    c.version = "0.0.43";
    return c;
  });
  EXPECT_NE(builder_thread, caller);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(built.identifier, "com.example.velantor");
  EXPECT_EQ(built.version, "0.0.43");
}

TEST(ContextThreadDeathTest, AFailingBuilderEndsTheProcessWithCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(velantor::build_context_on_thread([]() -> ShellContext { throw std::runtime_error("a bad literal"); }),
              ::testing::ExitedWithCode(101), "the generated Korbi `Context` panicked during creation");
  // Not only standard exceptions: anything thrown is a failed build.
  EXPECT_EXIT(velantor::build_context_on_thread([]() -> ShellContext { throw 42; }), ::testing::ExitedWithCode(101),
              "panicked during creation");
}
