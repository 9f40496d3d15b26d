// Engines made on several threads at once each set the log up: the first of
// them does it and the others wait for it, so that glog is never set up twice
// (which ends the process). Each round is a fresh child process, since glog is
// set up once per process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <thread>
#include <vector>

#include "logging/logging.h"

using namespace varlo;

namespace {

int setUpOnManyThreadsAtOnce() {
  std::atomic<int> waiting{8};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      --waiting;
      while (waiting > 0) {
      }
      setupLogging();
    });
  for (auto& t : threads) t.join();
  return google::IsGoogleLoggingInitialized() ? 0 : 1;
}

}  // namespace

TEST(ConcurrentSetUp, ThreadsSettingTheLogUpAtOnceDoItOnce) {
  char folder[] = "/tmp/varlo-concurrent-setup-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("TEMP", folder, 1);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(setUpOnManyThreadsAtOnce());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
  }
  boost::filesystem::remove_all(folder);
}
