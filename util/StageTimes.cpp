/*
 * Adds up, over the whole process, how long each stage ran, how often, and its longest single run.
 * A StageTimer reads the clock when built and hands the elapsed time to add when stopped; total
 * and report later read the same counters. These are atomics, so timers on different threads can
 * add without a lock.
 */
#include "StageTimes.h"

#include <array>
#include <atomic>

Q_LOGGING_CATEGORY(lcStages, "vantrel.tracking.stages", QtInfoMsg)

namespace {

constexpr std::size_t kStages = static_cast<std::size_t>(Stage::Count);

struct Totals {
  std::array<std::atomic<long long>, kStages> nanoseconds{};
  std::array<std::atomic<long long>, kStages> runs{};
  std::array<std::atomic<long long>, kStages> longest{};
};

Totals& totals() {
  static Totals all;
  return all;
}

const char* nameOf(Stage stage) {
  // Listed in the order of the Stage enumerators, since the stage's value is the index; a new
  // stage needs its name at the same position.
  static const std::array<const char*, kStages> names = {"decoding",
                                                         "decoder waits for room",
                                                         "waiting for a frame",
                                                         "subtraction",
                                                         "flood check",
                                                         "detections",
                                                         "detecting aside",
                                                         "tracking",
                                                         "waiting for the detection aside"};
  return names[static_cast<std::size_t>(stage)];
}

}  // namespace

bool StageTimes::enabled() { return lcStages().isDebugEnabled(); }

void StageTimes::add(Stage stage, std::chrono::steady_clock::duration spent) {
  const auto i = static_cast<std::size_t>(stage);
  const long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
  totals().nanoseconds[i] += nanoseconds;
  ++totals().runs[i];
  std::atomic<long long>& longest = totals().longest[i];
  // A failed exchange reloads seen, so a larger value from another thread ends the loop: with 500
  // stored and 700 to add, if 900 gets in first, 900 stays.
  for (long long seen = longest.load(); nanoseconds > seen;)
    if (longest.compare_exchange_weak(seen, nanoseconds)) break;
}

StageTotal StageTimes::total(Stage stage) {
  const auto i = static_cast<std::size_t>(stage);
  return {static_cast<double>(totals().nanoseconds[i].load()) * 1e-9, totals().runs[i].load(),
          static_cast<double>(totals().longest[i].load()) * 1e-9};
}

void StageTimes::reset() {
  for (std::size_t i = 0; i < kStages; ++i)
    totals().nanoseconds[i] = 0, totals().runs[i] = 0, totals().longest[i] = 0;
}

QStringList StageTimes::report(int frames) {
  QStringList lines;
  for (std::size_t i = 0; i < kStages; ++i) {
    const Stage stage = static_cast<Stage>(i);
    const StageTotal spent = total(stage);
    // Also keeps the per-run division below from dividing by zero.
    if (spent.runs == 0) continue;
    // For example, 2 s in 50 runs over 100 frames gives 2000.0 ms, 20000.0 us per frame and
    // 40000.0 us per run.
    lines << QString("%1: %2 ms, %3 us per frame, %4 us per run of %5, longest %6 us")
                 .arg(nameOf(stage))
                 .arg(spent.seconds * 1e3, 0, 'f', 1)
                 .arg(frames > 0 ? spent.seconds * 1e6 / frames : 0.0, 0, 'f', 1)
                 .arg(spent.seconds * 1e6 / static_cast<double>(spent.runs), 0, 'f', 1)
                 .arg(spent.runs)
                 .arg(spent.longestSeconds * 1e6, 0, 'f', 1);
  }
  return lines;
}

// Whether to time is decided once, here; Count then makes stop do nothing.
StageTimer::StageTimer(Stage stage) : stage_(StageTimes::enabled() ? stage : Stage::Count) {
  if (stage_ != Stage::Count) start_ = std::chrono::steady_clock::now();
}

void StageTimer::stop() {
  if (stage_ == Stage::Count) return;
  StageTimes::add(stage_, std::chrono::steady_clock::now() - start_);
  // Keeps the destructor's stop from adding the same run twice.
  stage_ = Stage::Count;
}
