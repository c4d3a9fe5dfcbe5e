#pragma once

// Small scenes for the engine tests: the real form built offscreen, a background and model
// images written into a per-test folder, and frames drawn on the background.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ICPTracker.h"
#include "RawPng.h"
#include "TempDir.h"
#include "ui_Vantrel.h"

namespace fixtures {

inline std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

inline bool writeImage(const QString& path, const cv::Mat& image) {
  return cv::imwrite(localPath(path), image);
}

// An 8-bit grey-with-alpha PNG (colour type 4), which cv::imwrite cannot produce.
inline bool writeGreyAlphaPng(const QString& path, const cv::Mat& grey, const cv::Mat& alpha) {
  QByteArray raw;
  for (int r = 0; r < grey.rows; ++r) {
    raw += '\0';  // filter: none
    for (int c = 0; c < grey.cols; ++c) {
      raw += static_cast<char>(grey.at<uchar>(r, c));
      raw += static_cast<char>(alpha.at<uchar>(r, c));
    }
  }
  return writeRawPng(path, static_cast<std::uint32_t>(grey.cols),
                     static_cast<std::uint32_t>(grey.rows), '\x04', raw);
}

// Same size, type and pixels.
inline bool identical(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A fully opaque BGRA model image of one colour.
inline cv::Mat opaqueModel(int cols, int rows, cv::Scalar bgr = cv::Scalar(255, 255, 255)) {
  return cv::Mat(rows, cols, CV_8UC4, cv::Scalar(bgr[0], bgr[1], bgr[2], 255));
}

// The real form on a hidden window. Its controls start at the designed defaults.
struct Form {
  Form() { ui.setupUi(&window); }
  QMainWindow window;
  Ui::VantrelClass ui;
};

// Tracking parameters suited to small synthetic scenes: full resolution and registration on
// shape alone, so that a white blob on grey is enough of an animal.
struct Params {
  int resolution = 1;
  int backgroundThreshold = 30;
  int modelDataThreshold = 40;
  int lostTrackLife = 5;
  int separation = 4;
  int trackDistance = 20;
  int maxIterations = 30;
  double colorFactor = 0.0;
  bool updateDisplay = false;
};

inline TrackerOptions optionsFor(const Params& p) {
  TrackerOptions o;
  o.resolution = p.resolution;
  o.backgroundThreshold = p.backgroundThreshold;
  o.modelDataThreshold = p.modelDataThreshold;
  o.lostTrackLife = p.lostTrackLife;
  o.separation = p.separation;
  o.trackDistance = p.trackDistance;
  o.icpMaxIterations = p.maxIterations;
  o.colorFactor = p.colorFactor;
  return o;
}

// Switches one overlay option of a built tracker.
inline void setOverlaySwitch(ICPTracker& tracker, bool OverlayOptions::*member, bool on) {
  OverlayOptions overlay = tracker.overlayOptions();
  overlay.*member = on;
  tracker.setOverlayOptions(overlay);
}

inline void apply(Ui::VantrelClass& ui, const Params& p) {
  ui.resolutionSpinBox->setValue(p.resolution);
  ui.bgSubThresholdSpinBox->setValue(p.backgroundThreshold);
  ui.healthyPercentageThresholdSpinBox->setValue(p.modelDataThreshold);
  ui.trackdeathSpinBox->setValue(p.lostTrackLife);
  ui.separationSpinBox->setValue(p.separation);
  ui.trackdistanceSpinBox->setValue(p.trackDistance);
  ui.ICP_MaxIterspinBox->setValue(p.maxIterations);
  ui.colorRegSpinBox->setValue(p.colorFactor);
  ui.display_pushButton->setChecked(p.updateDisplay);
}

// A uniform background and a model folder inside a per-test folder.
class Scene {
 public:
  explicit Scene(cv::Size size, cv::Scalar backgroundColour = cv::Scalar(50, 50, 50),
                 const QString& subfolder = QString())
      : background(size, CV_8UC3, backgroundColour) {
    root = subfolder.isEmpty() ? dir.path() : dir.file(subfolder);
    QDir().mkpath(root + "/models");
    backgroundPath = root + "/background.png";
    modelFolder = root + "/models";
    writeImage(backgroundPath, background);
  }

  void addModel(const QString& name, const cv::Mat& image) const {
    writeImage(modelFolder + "/" + name, image);
  }

  // A tracker with the params and the overlay switches of `overlay` (the display switch from
  // the params).
  std::unique_ptr<ICPTracker> tracker(const Params& params = Params(),
                                      const QString& maskPath = QString()) {
    OverlayOptions shown = overlay;
    shown.display = params.updateDisplay;
    return std::make_unique<ICPTracker>(25.0f, backgroundPath, modelFolder, maskPath,
                                        optionsFor(params), shown);
  }


  cv::Mat blankFrame() const { return background.clone(); }

  // The background with white filled rectangles on it.
  cv::Mat frameWith(std::initializer_list<cv::Rect> blobs) const {
    cv::Mat frame = background.clone();
    for (const cv::Rect& blob : blobs)
      cv::rectangle(frame, blob, cv::Scalar(255, 255, 255), cv::FILLED);
    return frame;
  }

  TempDir dir;
  QString root;
  QString backgroundPath;
  QString modelFolder;
  cv::Mat background;
  OverlayOptions overlay;  // the designed defaults
  Form form;
};

}  // namespace fixtures
