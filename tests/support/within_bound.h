#pragma once
// A call that must return in time: one that has not returned within its
// bound is taken for threads that wait for each other, and the process ends
// with a message and, where gdb is at hand, every thread's stack (a hung
// test helps nobody).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

namespace testsupport {

// Where each thread of this process is, on standard error, when a debugger is at hand.
inline void printThreads() {
  const std::string command = "command -v gdb >/dev/null && gdb -p " + std::to_string(getpid()) +
                              " -batch -ex 'thread apply all bt' 2>/dev/null | grep -E '^(Thread|#)' >&2";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(no stacks)\n");
  std::fflush(stderr);
}

// Runs the call on another thread and rethrows what it threw.
inline void withinBound(const char* what, const std::function<void()>& call,
                        std::chrono::seconds bound = std::chrono::seconds(60)) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(bound) == std::future_status::timeout) {
    std::fprintf(stderr, "%s did not return within %lld s: the threads wait for each other\n", what,
                 static_cast<long long>(bound.count()));
    std::fflush(stderr);
    printThreads();
    std::_Exit(3);
  }
  done.get();
}

}  // namespace testsupport
