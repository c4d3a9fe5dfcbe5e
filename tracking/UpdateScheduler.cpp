#include "UpdateScheduler.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

void runInOrderOfConflicts(std::size_t count, unsigned threads,
                           const std::function<bool(std::size_t, std::size_t)>& conflicts,
                           const std::function<void(std::size_t, bool)>& task) {
  if (threads <= 1 || count < 2) {
    for (std::size_t i = 0; i < count; ++i) task(i, true);
    return;
  }
  // The tasks that must wait for each task, and how many tasks each one still waits for.
  std::vector<std::vector<std::size_t>> waiting(count);
  std::vector<std::size_t> waitsFor(count, 0);
  for (std::size_t i = 1; i < count; ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (conflicts(i, j)) {
        waiting[j].push_back(i);
        ++waitsFor[i];
      }
  std::set<std::size_t> ready;
  for (std::size_t i = 0; i < count; ++i)
    if (waitsFor[i] == 0) ready.insert(i);

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t finished = 0, running = 0;
  std::exception_ptr error;
  std::size_t errorIndex = count;
  const auto work = [&](bool onCaller) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Every task finishes, so a task waited for always becomes ready or the work ends.
      changed.wait(lock, [&] {
        return !ready.empty() || finished == count || (error && running == 0);
      });
      if (ready.empty() || error) break;
      const std::size_t i = *ready.begin();
      ready.erase(ready.begin());
      ++running;
      lock.unlock();
      std::exception_ptr failed;
      try {
        task(i, onCaller);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      --running;
      ++finished;
      if (failed && i < errorIndex) {
        error = failed;
        errorIndex = i;
      }
      for (const std::size_t later : waiting[i])
        if (--waitsFor[later] == 0) ready.insert(later);
      changed.notify_all();
    }
    changed.notify_all();
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t)
    helpers.emplace_back(work, false);
  work(true);
  for (auto& helper : helpers) helper.join();
  if (error) std::rethrow_exception(error);
}

unsigned updateThreads(int option, std::size_t detections) {
  if (option > 0) return static_cast<unsigned>(option);
  // A frame with few detections is tracked in about the time it takes to start a thread, and the
  // second core is busy decoding the next frame then (measured: no gain at 1280 x 720 and 1/4,
  // about 1300 detections; a fifth more frames per second at 1/2, about 5000).
  constexpr std::size_t kDetectionsWorthAThread = 2500;
  if (detections < kDetectionsWorthAThread) return 1;
  return std::max(1u, std::thread::hardware_concurrency());
}
