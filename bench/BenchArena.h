#pragma once

// A generated arena written to a temporary folder, and trackers built on it with the designed
// default options, for the engine benchmarks. The engine needs no GUI, so neither do they.

#include <benchmark/benchmark.h>
#include <pcl/console/print.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "ArenaGenerator.h"
#include "ICPTracker.h"
#include "Track.h"
#include "TrackRegistration.h"

// Identification runs on one thread unless VANTREL_REGISTRATION_THREADS asks for more (0: one
// per core).
inline int identificationThreads() {
  return qEnvironmentVariableIsSet("VANTREL_REGISTRATION_THREADS")
             ? qEnvironmentVariableIntValue("VANTREL_REGISTRATION_THREADS")
             : 1;
}

class BenchArena {
 public:
  explicit BenchArena(const ArenaSettings& settings) : generator(settings) {
    QDir().mkpath(modelFolder());
    cv::imwrite(local(dir.path() + "/background.png"), generator.background());
    for (std::size_t kind = 0; kind < settings.kinds.size(); ++kind) {
      const QString name = QString::fromStdString(settings.kinds[kind].name);
      cv::imwrite(local(modelFolder() + "/" + name), generator.modelImage(static_cast<int>(kind)));
    }
    QDir().mkpath(dir.path() + "/none");
  }

  // A tracker with the designed default options except the analysis resolution, the display
  // switch and the Model-Data Threshold; without models it only detects (no track is ever born).
  std::unique_ptr<ICPTracker> tracker(int resolution, bool display, bool withModels = true,
                                      int modelDataThreshold = 60, bool localSearch = false) {
    TrackerOptions options;
    options.resolution = resolution;
    options.localSearch = localSearch;
    options.identificationThreads = identificationThreads();
    options.modelDataThreshold = modelDataThreshold;
    OverlayOptions overlay;
    overlay.display = display;
    return std::make_unique<ICPTracker>(
        static_cast<float>(generator.settings().fps), dir.path() + "/background.png",
        withModels ? modelFolder() : dir.path() + "/none", QString(), options, overlay);
  }

  // Frames 0, 1, ..., last, last - 1, ..., 1, 0, 1, ...: the ants never jump.
  cv::Mat frame(long long step) const {
    const int count = generator.settings().frameCount;
    const long long period = 2LL * (count - 1);
    const long long phase = period > 0 ? step % period : 0;
    return generator.frame(static_cast<int>(phase < count ? phase : period - phase));
  }

  QTemporaryDir dir;
  ArenaGenerator generator;

 private:
  static std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }
  QString modelFolder() const { return dir.path() + "/models"; }
};

inline ArenaSettings benchSettings(int width, int height, int ants, int frames) {
  ArenaSettings settings;
  settings.width = width;
  settings.height = height;
  settings.antCount = ants;
  settings.frameCount = frames;
  settings.kinds = defaultKinds();
  return settings;
}

// Bright 2 x 2 specks at random places: foreground that no animal explains.
inline void addNoise(cv::Mat& frame, int specks, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> column(0, frame.cols - 2);
  std::uniform_int_distribution<int> row(0, frame.rows - 2);
  for (int i = 0; i < specks; ++i)
    cv::rectangle(frame, cv::Rect(column(random), row(random), 2, 2), cv::Scalar(255, 255, 255),
                  cv::FILLED);
}

inline int runBenchmarks(int argc, char** argv) {
  // The registration library reports every registration without correspondences; printing
  // those would be measured with the cycle.
  pcl::console::setVerbosityLevel(pcl::console::L_ALWAYS);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
