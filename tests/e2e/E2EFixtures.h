#pragma once

#include <QFile>
#include <gtest/gtest.h>
#include <memory>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "ArenaGenerator.h"
#include "Evaluation.h"
#include "FrameRunner.h"
#include "ICPTracker.h"
#include "SettingsKeys.h"
#include "TempDir.h"

class Vantrel;

// A generated arena written to a temporary folder (video.avi, background.png, models/, mask.png)
// together with the options the tracker is built with (the designed defaults until changed).
struct ArenaRun {
  explicit ArenaRun(const ArenaSettings& settings) : generator(settings) {
    std::string error;
    written = generator.writeFolder(dir.fileStd(""), &error);
    writeError = error;
  }

  QString video() const { return dir.file("video.avi"); }
  QString background() const { return dir.file("background.png"); }
  QString models() const { return dir.file("models"); }
  QString mask() const { return dir.file("mask.png"); }

  // The parameters of the demo settings file, which must track the generated arenas well.
  bool useDemoSettings() {
    SettingsPaths ignored;
    OverlayOptions overlay;
    return loadSettingsFile(QStringLiteral(VANTREL_DEMO_SETTINGS), options, overlay, ignored,
                            nullptr);
  }

  // Runs the video through a new tracker with the frame runner every front end uses: the first
  // frame is read as the input check reads it, then every frame up to index N - 2 is tracked
  // with the capture position after the read as its number. Returns the tracker.
  std::unique_ptr<ICPTracker> track(bool withMask) {
    cv::VideoCapture capture(QFile::encodeName(video()).toStdString());
    OverlayOptions overlay;
    overlay.display = false;
    auto tracker = std::make_unique<ICPTracker>(
        static_cast<float>(capture.get(cv::CAP_PROP_FPS)), background(), models(),
        withMask ? mask() : noneSelectedMarker(), options, overlay);
    cv::Mat first;
    capture.read(first);
    FrameRunner(capture, *tracker).run();
    return tracker;
  }

  ArenaGenerator generator;
  TempDir dir;
  TrackerOptions options;
  bool written = false;
  std::string writeError;
};

// Scores the KRD set in folder against the arena's truth over the frames a run of frameCount
// frames tracks (the first goes to the input check, the last is never read). Gates are half a
// body length of each kind.
inline EvalResult scoreAgainstTruth(const ArenaRun& arena, const std::string& folder,
                                    int frameCount) {
  std::string why;
  ModelSizes sizes;
  std::vector<Observation> truth, tracks;
  EXPECT_TRUE(readModelSizes(arena.dir.fileStd("models"), &sizes, &why)) << why;
  EXPECT_TRUE(readTruthCsv(arena.dir.fileStd("ground_truth.csv"), {}, &truth, &why)) << why;
  EXPECT_TRUE(readKrdSet(folder, &tracks, &why)) << why;
  EvalOptions options;
  options.kindLength = sizes.length;
  options.firstFrame = 1;
  options.lastFrame = frameCount - 2;
  return evaluate(truth, tracks, options);
}

// A noisy, JPEG-compressed arena of these kinds, `animals` animals on lanes apart: the scenes
// where kinds are told by how their pixels look.
inline ArenaSettings lookArena(const std::vector<AntKind>& kinds, int animals = 6) {
  ArenaSettings settings;
  settings.seed = 3;
  settings.noiseSigma = 3;
  settings.jpegQuality = 80;
  settings.frameCount = 80;
  settings.kinds = kinds;
  settings.plans = separatedPlans(settings, animals, 1.5);
  EXPECT_EQ(settings.plans.size(), static_cast<std::size_t>(animals));
  return settings;
}

// A generated arena of frameCount frames with animals of the default kinds kept apart (the
// window end-to-end tests' scene), written into dir: video.avi, background.png, models/.
void writeSeparatedArena(const TempDir& dir, int animals, int frameCount = 40);

// The inputs a user chooses in the window for the arena in dir: the settings file, then the
// video, background and model folder; the window must then be ready to track. Call it inside
// ASSERT_NO_FATAL_FAILURE.
void chooseInputs(Vantrel& window, const TempDir& dir, const QString& settingsFile);

// What a user does in the window with the arena in dir: loads the settings file, chooses the
// video, background and model folder, plays to the end and saves the set as dir/setName.
// Call it inside ASSERT_NO_FATAL_FAILURE: a step that fails ends the test there.
void trackToTheEndAndSave(Vantrel& window, const TempDir& dir, const QString& setName,
                          const QString& settingsFile = QStringLiteral(VANTREL_DEMO_SETTINGS));
