// Foreground detection of a full-HD frame with 100 ants at several analysis resolutions, and the
// claiming of detection points by one placed template.

#include <pcl/common/transforms.h>

#include <vector>

#include "BenchArena.h"

namespace {

BenchArena& fullHdArena() {
  static BenchArena arena(benchSettings(1920, 1080, 100, 8));
  return arena;
}

// Background subtraction and the scan into points: the cycle of a tracker without models, where
// no track is updated and no birth is attempted.
void BM_Detection(benchmark::State& state) {
  BenchArena& arena = fullHdArena();
  const int resolution = static_cast<int>(state.range(0));
  std::vector<cv::Mat> frames;
  for (int i = 0; i < arena.generator.settings().frameCount; ++i) frames.push_back(arena.frame(i));
  auto tracker = arena.tracker(resolution, false, false);

  double points = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    tracker->trackFrame(frames[i % frames.size()], static_cast<int>(i) + 1);
    points += tracker->detectionCount();
    ++i;
  }
  state.counters["points_per_frame"] =
      benchmark::Counter(points, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Detection)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// One track's claim: a 2,000-point detection cloud (the top of a full-HD frame at 1/2) and the
// blue ant's template (40 x 15 pixels) at the analysis resolution given, placed on the first
// detection.
void BM_Claiming(benchmark::State& state) {
  BenchArena& arena = fullHdArena();
  const int templateResolution = static_cast<int>(state.range(0));
  const cv::Mat frame = arena.frame(0);

  auto detector = arena.tracker(2, false, false);
  detector->trackFrame(frame, 1);
  detector->MattoCloudDetections(frame);
  PointCloudRGB detections = detector->detections();
  if (detections.size() < 2000) {
    state.SkipWithError("fewer than 2,000 detections");
    return;
  }
  detections.resize(2000);

  auto library = arena.tracker(templateResolution, false, true);
  const Model& model = library->models().at(0);
  const int separation = library->options().separation;
  PointCloudRGB placed = model.cloud;
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
  pose(0, 3) = detections[0].x;
  pose(1, 3) = detections[0].y + 6.0f;
  pcl::transformPointCloud(placed, placed, pose);

  double claimed = 0;
  for (auto _ : state) {
    const PointCloudRGB remaining =
        unclaimed(detections, claimFlags(detections, placed, separation, templateResolution));
    claimed += static_cast<double>(detections.size() - remaining.size());
    benchmark::DoNotOptimize(remaining.size());
  }
  state.counters["template_points"] = static_cast<double>(placed.size());
  state.counters["claimed"] = benchmark::Counter(claimed, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Claiming)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
