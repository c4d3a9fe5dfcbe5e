// Whole runs of a generated video through the frame runner, with and without the read-ahead
// that decodes the next frame on a second thread: the gain is at most the decode time per frame,
// and only where a second core is free.
//   build/bench/FrameRunnerBench --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include <QFile>
#include <chrono>
#include <opencv2/videoio.hpp>

#include "BenchArena.h"
#include "FrameRunner.h"

namespace {

// A 1280 x 720 video of 50 ants, written once, and its inputs.
struct VideoArena {
  VideoArena() {
    std::string error;
    written = ArenaGenerator(benchSettings(1280, 720, 50, 60))
                  .writeFolder(QFile::encodeName(dir.path()).toStdString(), &error);
  }
  QString file(const char* name) const { return dir.path() + "/" + name; }
  QTemporaryDir dir;
  bool written = false;
};

VideoArena& videoArena() {
  static VideoArena arena;
  return arena;
}

// Arguments: analysis resolution, read-ahead (1) or reading on the tracking thread (0).
void BM_RunVideo(benchmark::State& state) {
  VideoArena& arena = videoArena();
  if (!arena.written) {
    state.SkipWithError("the arena could not be written");
    return;
  }
  TrackerOptions options;
  options.resolution = static_cast<int>(state.range(0));
  options.modelDataThreshold = 40;
  OverlayOptions overlay;
  overlay.display = false;
  const bool readAhead = state.range(1) != 0;
  int frames = 0;
  for (auto _ : state) {
    cv::VideoCapture capture(QFile::encodeName(arena.file("video.avi")).toStdString());
    ICPTracker tracker(25.0f, arena.file("background.png"), arena.file("models"), QString(),
                       options, overlay);
    cv::Mat first;
    capture.read(first);
    FrameRunner runner(capture, tracker, readAhead);
    const auto start = std::chrono::steady_clock::now();
    runner.run();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    frames += runner.framesTracked();
  }
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunVideo)
    ->ArgNames({"resolution", "readAhead"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
