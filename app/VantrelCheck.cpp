#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <exception>
#include <memory>
#include <opencv2/imgcodecs.hpp>

#include "FormOptions.h"
#include "InputCheck.h"
#include "ModelImage.h"
#include "TrackingLog.h"
#include "Vantrel.h"

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A broken file must show up as a line of the check, never end the program: the image and video
// libraries can throw on damaged data.
cv::Mat readColourImage(const QString& path) {
  try {
    return cv::imread(localPath(path), cv::IMREAD_COLOR);
  } catch (const std::exception& e) {
    qCWarning(lcTracking) << "cannot read" << path << ":" << e.what();
    return cv::Mat();
  }
}

cv::Mat readFirstFrame(cv::VideoCapture& capture) {
  cv::Mat frame;
  try {
    capture.read(frame);
  } catch (const std::exception& e) {
    qCWarning(lcTracking) << "cannot read the first video frame:" << e.what();
    frame.release();
  }
  return frame;
}

void openVideo(cv::VideoCapture& capture, const QString& path) {
  try {
    capture.open(localPath(path));
  } catch (const std::exception& e) {
    qCWarning(lcTracking) << "cannot open" << path << ":" << e.what();
    capture.release();
  }
}

}  // namespace

bool Vantrel::trackerCheck() {
  bool ready = true;
  QString errors = QStringLiteral("ERROR:  ");
  const QString frame = tr("<font color='%1'>%2</font>");
  const QString red = QStringLiteral("red");

  QString missing = QStringLiteral("<b>Not Ready!</b>  <br><br><i>Please choose a...</i> <br>");
  if (videoPath == noneSelected) missing += QStringLiteral("   Video Source<br>");
  if (backgroundPath == noneSelected) missing += QStringLiteral("   Background Image <br>");
  if (modelPath == noneSelected) missing += QStringLiteral("   Model Image <br>");
  if (videoPath != noneSelected && backgroundPath != noneSelected && modelPath != noneSelected) {
    ui.imageLabel->setText(frame.arg(QStringLiteral("green"),
                                     QStringLiteral("<b>Ready to Track!</b> <br> <br> Press Play "
                                                    "Button to Begin")));
  } else {
    ui.imageLabel->setText(frame.arg(red, missing));
    ready = false;
  }

  // Every error joins the ones found before it, so the user sees all of them at once.
  const auto fail = [&](const QString& error) {
    errors += error;
    ui.imageLabel->setText(frame.arg(red, errors));
    ready = false;
  };

  const auto chosen = [this](const QString& path) {
    return path == noneSelected ? QString() : path;
  };
  InputFacts facts;
  const std::vector<InputFinding> findings =
      checkInputs({chosen(videoPath), chosen(backgroundPath),
                   maskPath.isNull() ? QString() : chosen(maskPath), chosen(modelPath)},
                  &facts);
  const auto found = [&findings](InputFinding::Problem problem) {
    return hasFinding(findings, problem);
  };

  endPlaybackReading();
  if (videoPath == noneSelected) {
    // Nothing to open; the library would only try to read the marker as a file name.
    capture.release();
    frameCountCapture.release();
  } else {
    openVideo(capture, videoPath);
    openVideo(frameCountCapture, videoPath);
  }

  const int lastFrame = static_cast<int>(frameCountCapture.get(cv::CAP_PROP_FRAME_COUNT) - 1);
  ui.framesSlider->setMaximum(lastFrame);
  ui.framesspinBox->setMaximum(lastFrame);

  frameRate = static_cast<float>(capture.get(cv::CAP_PROP_FPS));
  qCDebug(lcTracking) << "frame rate" << frameRate;

  backgroundImage = facts.background;
  if (backgroundImage.empty()) fail(QStringLiteral("BG File is missing/empty or broken <br>"));

  if (found(InputFinding::MaskUnreadable))
    fail(QStringLiteral("MASK File is missing/empty or broken<br>"));
  else if (found(InputFinding::MaskSizeMismatch))
    fail(QStringLiteral("MASK and BG do not match! <br>"));

  const QStringList modelNames = listModelImages(chosen(modelPath));
  qCDebug(lcTracking) << "model images:" << modelNames;
  modelImage = modelNames.isEmpty()
                   ? cv::Mat()
                   : readColourImage(modelPath + QLatin1Char('/') + modelNames.first());
  if (found(InputFinding::ModelsNotChosen) || found(InputFinding::ModelFolderWithoutImages))
    fail(QStringLiteral("MODEL Path is not a directory<br>"));
  else if (found(InputFinding::ModelsUnusable) || modelImage.empty())
    // The window shows the first model image, so it must at least be an image.
    fail(QStringLiteral("MODEL File is missing/empty or broken<br>"));

  // Leaves the playback capture just after the first frame, so a run tracks from the second.
  const cv::Mat firstFrame = readFirstFrame(capture);
  if (firstFrame.size != backgroundImage.size) fail(QStringLiteral("Video and BG do not match! <br>"));

  readyToTrack = ready;
  return ready;
}

void Vantrel::loadNewTracker() {
  videoFinished = false;
  lastRead = FrameRead();
  if (!trackerCheck()) {
    ui.stopButton->setEnabled(false);
    return;
  }

  ICPTracker* newTracker = nullptr;
  try {
    newTracker = newTrackerFromForm().release();
  } catch (const std::exception& e) {
    // The inputs passed the check but the engine could not be built on them: no play without a
    // tracker that matches the inputs.
    readyToTrack = false;
    ui.stopButton->setEnabled(false);
    messageToStatusBar(QStringLiteral("could not start tracking: ") +
                       QString::fromLocal8Bit(e.what()));
    return;
  }
  replaceTracker(newTracker);
  accumulatedPlayTime = 0;

  ui.resetButton->setEnabled(false);
  ui.stopButton->setEnabled(true);
  ui.stopButton->setText(tr("PLAY"));
  ui.toolbartabWidget->setCurrentWidget(ui.controlsTabWidget);
}

std::unique_ptr<ICPTracker> Vantrel::newTrackerFromForm() {
  auto built = std::make_unique<ICPTracker>(frameRate, backgroundPath, modelPath, maskPath,
                                            trackerOptionsFrom(ui), overlayOptionsFrom(ui));
  built->setVideoPath(videoPath);
  // Until the first frame is drawn the overlay shows nothing over the video.
  QPixmap clearOverlay(built->background().cols, built->background().rows);
  clearOverlay.fill(Qt::transparent);
  ui.visualizationLabel->setPixmap(clearOverlay);
  return built;
}

void Vantrel::icpReset() {
  endPlaybackReading();
  capture.release();
  replaceTracker(nullptr);
  loadNewTracker();
}
