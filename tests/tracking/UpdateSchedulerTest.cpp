#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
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

namespace {
// The number of threads of this process, as the system counts them.
int threadsOfProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}
}  // namespace

// The helpers of one run are kept for the next: runs of a frame after another start no thread.
// A later run on fewer threads, and then on more again, still runs every task once.
TEST(UpdateScheduler, KeepsItsHelperThreadsFromOneRunToTheNext) {
  // The most threads any helper saw while the run went on.
  const auto threadsDuring = [&](std::size_t count, unsigned threads) {
    std::mutex seen;
    std::condition_variable helperStarted;
    std::size_t helperTasks = 0;
    int most = 0;
    std::atomic<std::size_t> ran{0};
    runInOrderOfConflicts(
        count, threads, [](std::size_t, std::size_t) { return false; },
        [&](std::size_t, bool onCaller) {
          ++ran;
          std::unique_lock<std::mutex> lock(seen);
          if (onCaller) {
            // The caller leaves the other tasks to the helpers until one of them has come.
            helperStarted.wait(lock, [&] { return helperTasks > 0; });
            return;
          }
          ++helperTasks;
          most = std::max(most, threadsOfProcess());
          helperStarted.notify_all();
        });
    EXPECT_EQ(ran.load(), count);
    return most;
  };
  threadsDuring(40, 4);
  const int kept = threadsOfProcess();
  ASSERT_GT(kept, 1);
  for (const auto& [count, threads] : {std::pair<std::size_t, unsigned>{40, 4}, {3, 2}, {40, 4}})
    EXPECT_EQ(threadsDuring(count, threads), kept)
        << count << " tasks on " << threads << " threads";
  EXPECT_EQ(threadsOfProcess(), kept);
}

// Threads only for the work worth sharing: never more than the tracks or detections give work
// for, nor more than the CPUs allotted or the most that still pay, and always one.
TEST(UpdateScheduler, GivesTheUpdatesTheThreadsTheirWorkIsWorthSharingAmong) {
  const struct {
    std::size_t detections, tracks, allotted;
    unsigned threads;
  } cases[] = {
      {0, 0, 15, 1},                                                  // an empty frame
      {100000, 1, 15, 1},                                             // one track does not share
      {100000, 3, 15, 1},                                             // nor do three: 2 per thread
      {100000, 6, 15, 3},                                             // tracks decide
      {kDetectionsPerThread * 2 + 1, 1000, 15, 2},                    // detections decide
      {kDetectionsPerThread - 1, 1000, 15, 1},                        // a small frame
      {100000, 1000, 15, static_cast<unsigned>(kMostUpdateThreads)},  // the most that pays
      {100000, 1000, 2, 2},                                           // a 2-CPU machine
      {kDetectionsPerThreadOnFewCpus - 1, 1000, 2, 1},  // decoding takes the other CPU
      {kDetectionsPerThreadOnFewCpus * 2, 1000, 2, 2},
      {100000, 1000, 1, 1},  // a cluster task of one CPU
      {100000, 1000, 0, 1},  // an allotment never below one
  };
  for (const auto& c : cases)
    EXPECT_EQ(updateThreadsFor(c.detections, c.tracks, c.allotted), c.threads)
        << c.detections << " detections, " << c.tracks << " tracks, " << c.allotted << " CPUs";
}

// A process forked after runs with helpers (a batch run in a child, as a job list's test does)
// has none of their threads: its own runs on several threads still finish. An alarm ends a child
// that hangs, which the parent sees as a failure.
TEST(UpdateScheduler, RunsInAChildForkedAfterRunsWithHelpers) {
  const auto run = [] {
    std::atomic<std::size_t> ran{0};
    runInOrderOfConflicts(
        20, 4, [](std::size_t i, std::size_t j) { return i == j + 2; },
        [&](std::size_t, bool) { ++ran; });
    return ran.load();
  };
  ASSERT_EQ(run(), 20u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);
    ::_exit(run() == 20u && run() == 20u ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(run(), 20u) << "the parent's helpers still work";
}

// Tasks that wait one for another leave no work for a second thread: a single chain runs on the
// calling thread alone, two chains of ten on at most two threads.
TEST(UpdateScheduler, RunsNoMoreThreadsThanTheChainsOfConflictsLeaveWorkFor) {
  const struct {
    const char* what;
    std::size_t count;
    std::function<bool(std::size_t, std::size_t)> conflicts;
    std::size_t mostThreads;
  } cases[] = {
      {"one chain", 12, [](std::size_t i, std::size_t j) { return i == j + 1; }, 1},
      {"every task with every earlier one", 12, [](std::size_t, std::size_t) { return true; }, 1},
      {"two chains of ten", 20, [](std::size_t i, std::size_t j) { return i == j + 2; }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex seen;
    std::set<std::thread::id> threads;
    runInOrderOfConflicts(c.count, 8, c.conflicts, [&](std::size_t, bool) {
      std::lock_guard<std::mutex> lock(seen);
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_LE(threads.size(), c.mostThreads);
  }
}
