#include "UpdateScheduler.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CpuAllotment.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

using Conflicts = std::function<bool(std::size_t, std::size_t)>;
using Task = std::function<void(std::size_t, bool)>;

// Within a frame's updates, a thread that waits for the next task to become ready (or the caller
// for its helpers to finish) watches for it this long before it sleeps: waking a sleeping thread
// costs the waker a system call and the woken one the time a virtual machine takes to run an idle
// CPU again (20 ants at 1/1 on 15 CPUs: 417 against 401 us a frame of tracking, medians of five
// runs, for 2 % more CPU time). Between frames the helpers sleep at once: watching for the next
// frame took a quarter more CPU time. Only where the process has CPUs to spare: with two, the
// watching thread would take the decoder's.
constexpr std::chrono::microseconds kWatchBeforeSleep{50};

bool mayWatch() {
  static const bool spare = allottedThreadsOfProcess() >= 3;
  return spare;
}

// Watches until changed() holds or the watch is over; returns whether it held.
template <class Changed>
bool watchFor(const Changed& changed) {
  if (!mayWatch()) return changed();
  const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleep;
  for (;;) {
    if (changed()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
#if defined(__SSE2__)
    for (int k = 0; k < 16; ++k) _mm_pause();
#endif
  }
}

// The tasks of one run and the order they must keep, shared by the threads that run them under
// one lock.
class ConflictSchedule {
 public:
  ConflictSchedule(std::size_t count, const Conflicts& conflicts)
      : count_(count), waiting_(count), waitsFor_(count, 0), errorIndex_(count) {
    for (std::size_t i = 1; i < count; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (conflicts(i, j)) {
          waiting_[j].push_back(i);
          ++waitsFor_[i];
        }
    for (std::size_t i = 0; i < count; ++i)
      if (waitsFor_[i] == 0) ready_.insert(i);
  }

  // Runs ready tasks, the earliest first, until none is left to start.
  void work(const Task& task, bool onCaller) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto workOrEnd = [&] {
      return !ready_.empty() || finished_ == count_ || (error_ && running_ == 0);
    };
    for (;;) {
      if (!workOrEnd()) {
        const std::uint64_t seen = events_.load(std::memory_order_relaxed);
        lock.unlock();
        watchFor([&] { return events_.load(std::memory_order_acquire) != seen; });
        lock.lock();
      }
      // Every task finishes, so a task waited for always becomes ready or the work ends.
      changed_.wait(lock, workOrEnd);
      if (ready_.empty() || error_) break;
      const std::size_t i = *ready_.begin();
      ready_.erase(ready_.begin());
      ++running_;
      lock.unlock();
      const std::exception_ptr failed = run(task, i, onCaller);
      lock.lock();
      finish(i, failed);
    }
    changed_.notify_all();
  }

  // How many threads the order leaves work for: the tasks over the longest chain of tasks each
  // waiting for the one before, rounded up. Crowded animals conflict in long chains (50 ants of
  // 65 px at 1280 x 720 and 1/4: chains of 26 of 49 tasks ran fastest on two threads).
  std::size_t threadsWorthRunning() const {
    std::vector<std::size_t> chain(count_, 1);
    std::size_t longest = 0;
    for (std::size_t j = 0; j < count_; ++j) {
      for (const std::size_t later : waiting_[j])
        chain[later] = std::max(chain[later], chain[j] + 1);
      longest = std::max(longest, chain[j]);
    }
    return longest == 0 ? 1 : (count_ + longest - 1) / longest;
  }

  void rethrowEarliestFailure() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static std::exception_ptr run(const Task& task, std::size_t i, bool onCaller) {
    try {
      task(i, onCaller);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // Under the lock: records the task's end and readies the tasks that waited only for it.
  void finish(std::size_t i, const std::exception_ptr& failed) {
    --running_;
    ++finished_;
    if (failed && i < errorIndex_) {
      error_ = failed;
      errorIndex_ = i;
    }
    std::size_t readied = 0;
    for (const std::size_t later : waiting_[i])
      if (--waitsFor_[later] == 0) {
        ready_.insert(later);
        ++readied;
      }
    const bool over = finished_ == count_ || (error_ && running_ == 0);
    if (readied > 0 || over) events_.fetch_add(1, std::memory_order_release);
    // Waking every idle thread for each finished task would have them all race for the lock; one
    // per task made ready is enough, all of them once the work is over.
    if (over) {
      changed_.notify_all();
    } else {
      for (std::size_t k = 0; k < readied; ++k) changed_.notify_one();
    }
  }

  const std::size_t count_;
  std::vector<std::vector<std::size_t>> waiting_;  // the tasks that wait for each task
  std::vector<std::size_t> waitsFor_;              // how many tasks each one still waits for
  std::set<std::size_t> ready_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t finished_ = 0, running_ = 0;
  // Counts finished tasks that made others ready or ended the work, for the threads watching
  // outside the lock.
  std::atomic<std::uint64_t> events_{0};
  std::exception_ptr error_;
  std::size_t errorIndex_;
};

// Helper threads kept from one frame to the next: starting a thread costs about as much as a
// small frame's updates. Each calling thread has its own helpers, so trackers on different
// threads never wait for each other's.
class HelperPool {
 public:
  ~HelperPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }

  // Runs job on `helpers` helper threads and on the caller, and returns when every one has
  // returned. job must not throw.
  void run(unsigned helpers, const std::function<void(bool)>& job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (helpers_.size() < helpers) {
        const unsigned number = static_cast<unsigned>(helpers_.size());
        helpers_.emplace_back([this, number] { serve(number); });
      }
      job_ = &job;
      wanted_ = helpers;
      busy_ = helpers;
      unfinished_.store(helpers, std::memory_order_relaxed);
      ++round_;
    }
    wake_.notify_all();
    job(true);
    watchFor([&] { return unfinished_.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
  }

 private:
  void serve(unsigned number) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // A helper beyond this round's count sits it out.
      wake_.wait(lock, [&] { return stopping_ || (round_ != seen && number < wanted_); });
      if (stopping_) return;
      seen = round_;
      const std::function<void(bool)>* job = job_;
      lock.unlock();
      (*job)(false);
      lock.lock();
      unfinished_.fetch_sub(1, std::memory_order_release);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(bool)>* job_ = nullptr;
  std::uint64_t round_ = 0;
  unsigned wanted_ = 0, busy_ = 0;
  std::atomic<unsigned> unfinished_{0};  // busy_, for the caller watching outside the lock
  bool stopping_ = false;
};

// The calling thread's helpers. A child forked from a process with helpers inherits the pool but
// not its threads: it starts a pool of its own and leaves the inherited one untouched (waiting
// for or waking threads that are not there would hang).
HelperPool& helpersOfThisThread() {
  thread_local std::unique_ptr<HelperPool> pool;
  thread_local pid_t owner = 0;
  if (pool && owner != ::getpid()) static_cast<void>(pool.release());
  if (!pool) {
    pool = std::make_unique<HelperPool>();
    owner = ::getpid();
  }
  return *pool;
}

}  // namespace

void runInOrderOfConflicts(std::size_t count, unsigned threads, const Conflicts& conflicts,
                           const Task& task) {
  if (threads <= 1 || count < 2) {
    for (std::size_t i = 0; i < count; ++i) task(i, true);
    return;
  }
  ConflictSchedule schedule(count, conflicts);
  const auto helpers = static_cast<unsigned>(
      std::min<std::size_t>({threads, count, schedule.threadsWorthRunning()}) - 1);
  helpersOfThisThread().run(helpers, [&](bool onCaller) { schedule.work(task, onCaller); });
  schedule.rethrowEarliestFailure();
}

unsigned updateThreadsFor(std::size_t detections, std::size_t tracks, std::size_t allotted) {
  const std::size_t perThread =
      allotted <= 2 ? kDetectionsPerThreadOnFewCpus : kDetectionsPerThread;
  const std::size_t worthSharing = std::min(detections / perThread, tracks / kTracksPerThread);
  const std::size_t most = std::max<std::size_t>(1, std::min(kMostUpdateThreads, allotted));
  return static_cast<unsigned>(std::clamp<std::size_t>(worthSharing, 1, most));
}

unsigned updateThreads(int option, std::size_t detections, std::size_t tracks) {
  if (option > 0) return static_cast<unsigned>(option);
  // The CPUs the process is allotted (its CPU affinity, SLURM_CPUS_PER_TASK), not the machine's
  // cores: a cluster task given one CPU on a large node runs one update at a time.
  return updateThreadsFor(detections, tracks, static_cast<std::size_t>(allottedThreadsOfProcess()));
}
