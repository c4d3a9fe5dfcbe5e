#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "UpdateScheduler.h"

// Many tasks on many threads, with conflicts dense and sparse: every task runs once, and a task
// starts only after every earlier task it conflicts with has finished (the order that gives the
// results of running them one after another). Catches a lost wake-up as a hang and a task started
// too early as a broken order.
TEST(UpdateScheduler, RunsEveryTaskOnceAfterTheEarlierTasksItConflictsWith) {
  const struct {
    std::size_t count;
    unsigned threads;
    double conflictShare;
  } cases[] = {{200, 8, 0.02}, {200, 15, 0.2}, {60, 4, 0.0}, {60, 3, 1.0}, {5, 16, 0.5}};
  unsigned seed = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " tasks on " << c.threads << " threads");
    std::mt19937 random(++seed);
    std::bernoulli_distribution conflicting(c.conflictShare);
    std::vector<std::vector<char>> conflict(c.count, std::vector<char>(c.count, 0));
    for (std::size_t i = 1; i < c.count; ++i)
      for (std::size_t j = 0; j < i; ++j) conflict[i][j] = conflicting(random) ? 1 : 0;

    std::mutex order;
    std::size_t clock = 0;
    std::vector<std::size_t> started(c.count, 0), finished(c.count, 0);
    std::vector<int> runs(c.count, 0);
    runInOrderOfConflicts(
        c.count, c.threads, [&](std::size_t i, std::size_t j) { return conflict[i][j] != 0; },
        [&](std::size_t i, bool) {
          {
            std::lock_guard<std::mutex> lock(order);
            started[i] = ++clock;
            ++runs[i];
          }
          std::this_thread::yield();
          std::lock_guard<std::mutex> lock(order);
          finished[i] = ++clock;
        });
    for (std::size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(runs[i], 1) << "task " << i;
      for (std::size_t j = 0; j < i; ++j)
        if (conflict[i][j]) ASSERT_LT(finished[j], started[i]) << "task " << i << " after " << j;
    }
  }
}

// A task that throws stops further starts; the earliest failure is rethrown once the running
// tasks are done, and the threads waiting for work are released.
TEST(UpdateScheduler, RethrowsTheEarliestFailureAndReleasesEveryThread) {
  std::atomic<int> ran{0};
  EXPECT_THROW(runInOrderOfConflicts(
                   100, 12, [](std::size_t i, std::size_t j) { return i == j + 1; },
                   [&](std::size_t i, bool) {
                     ++ran;
                     if (i == 40) throw std::runtime_error("task 40");
                   }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 41);
}
