#pragma once

#include <QFile>
#include <QMainWindow>
#include <memory>
#include <opencv2/videoio.hpp>
#include <string>

#include "ArenaGenerator.h"
#include "ICPTracker.h"
#include "SettingsKeys.h"
#include "TempDir.h"
#include "ui_Vantrel.h"

// A generated arena written to a temporary folder (video.avi, background.png, models/, mask.png)
// together with the form record the tracker reads its parameters from.
struct ArenaRun {
  explicit ArenaRun(const ArenaSettings& settings) : generator(settings) {
    ui.setupUi(&window);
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
    return loadSettingsFile(QStringLiteral(VANTREL_DEMO_SETTINGS), ui, ignored);
  }

  // Runs the video through a new tracker as the window's loop does: the first frame is read by
  // the readiness check, then every frame up to index N - 2 is tracked with the capture position
  // after the read as its number. Returns the tracker.
  std::unique_ptr<ICPTracker> track(bool withMask) {
    cv::VideoCapture capture(QFile::encodeName(video()).toStdString());
    auto tracker = std::make_unique<ICPTracker>(static_cast<float>(capture.get(cv::CAP_PROP_FPS)),
                                                background(), models(),
                                                withMask ? mask() : noneSelectedMarker(), ui);
    const double frameCount = capture.get(cv::CAP_PROP_FRAME_COUNT);
    cv::Mat frame;
    capture.read(frame);
    while (capture.get(cv::CAP_PROP_POS_FRAMES) < frameCount - 1 && capture.read(frame))
      tracker->trackFrame(frame, static_cast<int>(capture.get(cv::CAP_PROP_POS_FRAMES)));
    return tracker;
  }

  ArenaGenerator generator;
  TempDir dir;
  QMainWindow window;
  Ui::VantrelClass ui;
  bool written = false;
  std::string writeError;
};
