// The whole tracking cycle on generated 1280 x 720 videos with 50 ants, in its steady state
// (the tracks are born in the warm-up frames), and on frames full of noise that the cycle tries
// to turn into new tracks.

#include <chrono>

#include "BenchArena.h"

namespace {

constexpr int kWarmUpFrames = 5;

BenchArena& hdArena() {
  static BenchArena arena(benchSettings(1280, 720, 50, 200));
  return arena;
}

// Arguments: analysis resolution, noise specks per frame, "Update Display" (overlay drawn),
// local search (the localsearch key).
void BM_TrackFrame(benchmark::State& state) {
  BenchArena& arena = hdArena();
  const int resolution = static_cast<int>(state.range(0));
  const int specks = static_cast<int>(state.range(1));
  const bool display = state.range(2) != 0;
  const bool localSearch = state.range(3) != 0;
  // Every track is judged against the first model, the blue ant; the orange ant has about half
  // its points, so at the default 60 % it is never confirmed and is tried again on every frame.
  // At 40 % both kinds are kept, which is the steady state a user tunes for.
  auto tracker = arena.tracker(resolution, display, true, 40, localSearch);

  long long step = 0;
  auto nextFrame = [&] {
    cv::Mat frame = arena.frame(step);
    if (specks > 0) addNoise(frame, specks, static_cast<unsigned>(step));
    ++step;
    return frame;
  };
  for (int i = 0; i < kWarmUpFrames; ++i) tracker->trackFrame(nextFrame(), static_cast<int>(step));

  double milliseconds = 0;
  double points = 0;
  double attempts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const cv::Mat frame = nextFrame();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    tracker->trackFrame(frame, static_cast<int>(step));
    milliseconds +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    points += tracker->detectionCount();
    attempts += tracker->lastBirthAttempts();
  }
  const auto perFrame = benchmark::Counter::kAvgIterations;
  state.counters["ms_per_frame"] = benchmark::Counter(milliseconds, perFrame);
  state.counters["points_per_frame"] = benchmark::Counter(points, perFrame);
  state.counters["births_tried_per_frame"] = benchmark::Counter(attempts, perFrame);
  state.counters["live_tracks"] = static_cast<double>(tracker->tracks.size());
}
BENCHMARK(BM_TrackFrame)
    ->ArgNames({"resolution", "noise", "display", "local"})
    ->Args({4, 0, 0, 0})
    ->Args({4, 0, 1, 0})
    ->Args({1, 0, 0, 0})
    ->Args({4, 2000, 0, 0})
    ->Args({4, 0, 0, 1})
    ->Args({4, 0, 1, 1})
    ->Args({1, 0, 0, 1})
    ->Args({4, 2000, 0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
