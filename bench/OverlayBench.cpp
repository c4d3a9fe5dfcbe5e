// The tracking overlay on a 1280 x 720 frame with 50 tracked ants: drawing it with each layer
// alone and with the layers the demo shows, blending it onto the frame for the overlay video, and
// compressing the blended frame as each overlay video file does (with the picture's PSNR).

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "BenchArena.h"
#include "MjpegAvi.h"
#include "Overlay.h"
#include "OverlayVideo.h"

namespace {

constexpr int kWarmUpFrames = 40;

// A tracker that has followed the arena's ants long enough for full trails.
struct TrackedArena {
  TrackedArena() : arena(benchSettings(1280, 720, 50, 200)) {
    tracker = arena.tracker(4, true, true, 40, true);
    for (int i = 0; i < kWarmUpFrames; ++i) tracker->trackFrame(arena.frame(i), i + 2);
    frame = arena.frame(kWarmUpFrames);
    cv::cvtColor(tracker->foreground(), base, cv::COLOR_GRAY2BGR);
  }
  BenchArena arena;
  std::unique_ptr<ICPTracker> tracker;
  cv::Mat frame;
  cv::Mat base;
};

TrackedArena& trackedArena() {
  static TrackedArena arena;
  return arena;
}

enum Layers { kDemo, kTrails, kBoxes, kSearch, kModel, kSeparation, kText, kSubtraction, kAll };

OverlaySettings settingsFor(int layers, const ICPTracker& tracker) {
  OverlayOptions shown;
  const bool all = layers == kAll;
  shown.showTrails = all || layers == kTrails || layers == kDemo;
  shown.showBox = all || layers == kBoxes || layers == kDemo;
  shown.showTrackDistance = all || layers == kSearch || layers == kDemo;
  shown.showModel = all || layers == kModel || layers == kSeparation || layers == kDemo;
  shown.showSeparation = all || layers == kSeparation;
  shown.showText = all || layers == kText || layers == kDemo;
  shown.showSubtraction = all || layers == kSubtraction;
  return {shown, tracker.options().trackDistance, tracker.options().separation};
}

// Argument: the layers drawn (Layers: the demo's, each alone, all).
void BM_DrawOverlay(benchmark::State& state) {
  TrackedArena& arena = trackedArena();
  const OverlaySettings settings = settingsFor(static_cast<int>(state.range(0)), *arena.tracker);
  for (auto _ : state) {
    cv::Mat overlay =
        drawTrackOverlay(arena.base, arena.tracker->tracks, arena.tracker->models(), settings);
    benchmark::DoNotOptimize(overlay.data);
  }
  state.counters["tracks"] = static_cast<double>(arena.tracker->tracks.size());
}
BENCHMARK(BM_DrawOverlay)->DenseRange(kDemo, kAll)->Unit(benchmark::kMillisecond);

void BM_BlendOverlay(benchmark::State& state) {
  TrackedArena& arena = trackedArena();
  const cv::Mat overlay =
      drawTrackOverlay(arena.base, arena.tracker->tracks, arena.tracker->models(),
                       settingsFor(kDemo, *arena.tracker));
  for (auto _ : state) {
    cv::Mat blended = OverlayVideoWriter::blend(arena.frame, overlay);
    benchmark::DoNotOptimize(blended.data);
  }
}
BENCHMARK(BM_BlendOverlay)->Unit(benchmark::kMillisecond);

// A frame of the overlay video as its preparing threads make it: the snapshot's overlay drawn into
// the thread's own overlay (cleared where the last one was drawn) and blended where it was drawn.
// Argument: the layers drawn (Layers). Counter covered: the share of the frame blended.
void BM_DrawAndBlendFrame(benchmark::State& state) {
  TrackedArena& arena = trackedArena();
  const OverlaySettings settings = settingsFor(static_cast<int>(state.range(0)), *arena.tracker);
  const OverlaySnapshot snapshot(arena.tracker->tracks, arena.tracker->foreground(),
                                 settings.layers);
  const std::vector<Model>& models = arena.tracker->models();
  cv::Mat overlay;
  cv::Mat blended;
  OverlayFootprint footprint;
  for (auto _ : state) {
    snapshot.drawInto(overlay, models, settings, &footprint);
    arena.frame.copyTo(blended);
    OverlayVideoWriter::blendInto(blended, overlay, blended, &footprint);
    benchmark::DoNotOptimize(blended.data);
  }
  double covered = 0;
  footprint.forEachRun([&covered](int, int xBegin, int xEnd) { covered += xEnd - xBegin; });
  state.counters["covered"] = covered / static_cast<double>(arena.frame.total());
}
BENCHMARK(BM_DrawAndBlendFrame)->Arg(kDemo)->Arg(kAll)->Unit(benchmark::kMillisecond);

enum Compression { kFfmpegMjpeg, kOwnMjpeg, kH264 };

// PSNR of the blended frame once it has gone through a video file written by the library's
// encoder (a few copies, so that an encoder that holds frames back has written the first).
double psnrThroughFile(const cv::Mat& blended, const std::string& path, int fourcc) {
  {
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, 25, blended.size(), true);
    for (int i = 0; i < 5; ++i) writer.write(blended);
  }
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  cv::Mat read;
  return capture.read(read) ? cv::PSNR(blended, read) : 0.0;
}

// Argument: Compression. Time a frame; counter psnr of the decoded frame against the blended
// frame. The library's encoders write a file as they go, the own Motion JPEG only compresses.
void BM_CompressFrame(benchmark::State& state) {
  TrackedArena& arena = trackedArena();
  const cv::Mat blended = OverlayVideoWriter::blend(
      arena.frame, drawTrackOverlay(arena.base, arena.tracker->tracks, arena.tracker->models(),
                                    settingsFor(kDemo, *arena.tracker)));
  const auto compression = static_cast<Compression>(state.range(0));
  QTemporaryDir dir;
  const std::string path =
      QFile::encodeName(dir.path() + (compression == kH264 ? "/frames.mp4" : "/frames.avi"))
          .toStdString();
  const int fourcc = compression == kH264 ? cv::VideoWriter::fourcc('a', 'v', 'c', '1')
                                          : cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  if (compression == kOwnMjpeg) {
    for (auto _ : state) {
      std::vector<uchar> jpeg = MjpegAviWriter::encode(blended, 95);
      benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["psnr"] =
        cv::PSNR(blended, cv::imdecode(MjpegAviWriter::encode(blended, 95), cv::IMREAD_COLOR));
  } else {
    {
      cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, 25, blended.size(), true);
      for (auto _ : state) writer.write(blended);
    }
    state.counters["psnr"] = psnrThroughFile(blended, path, fourcc);
  }
}
BENCHMARK(BM_CompressFrame)->DenseRange(kFfmpegMjpeg, kH264)->Unit(benchmark::kMillisecond);

// libjpeg's options as cv::imencode passes them, at the overlay video's quality 90. Argument: the
// row of kJpegChoices. Counters: psnr against the blended frame, kB of the frame.
struct JpegChoice {
  const char* name;
  std::vector<int> options;
};
const JpegChoice kJpegChoices[] = {
    {"quality 90 (the video's)", {cv::IMWRITE_JPEG_QUALITY, 90}},
    {"optimised Huffman tables", {cv::IMWRITE_JPEG_QUALITY, 90, cv::IMWRITE_JPEG_OPTIMIZE, 1}},
    {"progressive", {cv::IMWRITE_JPEG_QUALITY, 90, cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
    {"chroma quality 75", {cv::IMWRITE_JPEG_QUALITY, 90, cv::IMWRITE_JPEG_CHROMA_QUALITY, 75}},
    {"quality 85", {cv::IMWRITE_JPEG_QUALITY, 85}},
    {"quality 80", {cv::IMWRITE_JPEG_QUALITY, 80}},
};
void BM_JpegOptions(benchmark::State& state) {
  TrackedArena& arena = trackedArena();
  const cv::Mat blended = OverlayVideoWriter::blend(
      arena.frame, drawTrackOverlay(arena.base, arena.tracker->tracks, arena.tracker->models(),
                                    settingsFor(kDemo, *arena.tracker)));
  const JpegChoice& choice = kJpegChoices[state.range(0)];
  std::vector<uchar> jpeg;
  for (auto _ : state) {
    cv::imencode(".jpg", blended, jpeg, choice.options);
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.SetLabel(choice.name);
  state.counters["psnr"] = cv::PSNR(blended, cv::imdecode(jpeg, cv::IMREAD_COLOR));
  state.counters["kB"] = static_cast<double>(jpeg.size()) / 1000.0;
}
BENCHMARK(BM_JpegOptions)
    ->DenseRange(0, sizeof kJpegChoices / sizeof kJpegChoices[0] - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
