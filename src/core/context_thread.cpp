/*
 * Runs a context builder to completion on a dedicated thread with an 8 MiB stack and hands back
 * what it built, with the caller blocked until then. If the thread cannot be created, or the
 * builder throws anything, the process ends at once with exit code 101.
 */
#include "context_thread.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace velantor {

namespace {

// Shared between the caller and the worker thread; the caller reads it only after the join, so no
// locking is needed.
struct ContextJob {
  std::function<ShellContext()> builder;
  ShellContext result;
  bool failed = false;
};

}  // namespace

ShellContext build_context_on_thread(std::function<ShellContext()> builder) {
  ContextJob job;
  job.builder = std::move(builder);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<ContextJob*>(p);
        try {
          if (!j->builder) throw std::bad_function_call();
          j->result = j->builder();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << std::endl;
    std::_Exit(101);
  }
  // Linux allows 15 bytes of a thread name.
  pthread_setname_np(thread, std::string("generated korbi context creation").substr(0, 15).c_str());
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::cerr << "the generated Korbi `Context` panicked during creation" << std::endl;
    std::_Exit(101);
  }
  return std::move(job.result);
}

}  // namespace velantor
