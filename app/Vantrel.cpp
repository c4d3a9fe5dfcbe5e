#include "Vantrel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "ControlTips.h"
#include "OpenedReview.h"
#include "TrackReview.h"

Vantrel::Vantrel(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
  noneSelected = QStringLiteral("(none selected)");
  backgroundPath = noneSelected;
  modelPath = noneSelected;
  maskPath = noneSelected;
  videoPath = noneSelected;
  projectPath = QStringLiteral("");
  lastPath = QStringLiteral("");

  ui.setupUi(this);
  addControlTips(ui);

  // An icon file in the working directory replaces the compiled-in one; without a readable file
  // the compiled-in icon stays, so a user who starts the program from another folder sees it too.
  const QPixmap iconFile(QStringLiteral("Vantrel.png"));
  if (!iconFile.isNull()) setWindowIcon(QIcon(iconFile));

  displayLabel = ui.imageLabel;
  displayLabel->setScaledContents(true);
  // The display modes size the label themselves: the form's minimum of 640 x 480 would stop the
  // 50% mode of a 640 x 480 video at full size.
  displayLabel->setMinimumSize(0, 0);
  // Readiness messages are sentences: wrapped inside the display, never cut at its edge.
  displayLabel->setWordWrap(true);
  displayLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  displayLabel->setMargin(12);

  connectUI();
  connectReview();
  connect(session_.get(), &TrackingSession::frameTracked, this, &Vantrel::showTrackedFrame);
  connect(session_.get(), &TrackingSession::finished, this, &Vantrel::showRunEnded);
  connect(session_.get(), &TrackingSession::failed, this, &Vantrel::showTrackingFailure);
  trackingProgress = new QProgressBar(this);
  trackingProgress->setObjectName(QStringLiteral("trackingProgress"));
  trackingProgress->setToolTip(tr("Frames tracked of the video's frames, and the time left"));
  trackingProgress->setMinimumWidth(260);
  trackingProgress->hide();
  statusBar()->addPermanentWidget(trackingProgress);
  ui.visualizationLabel->setAttribute(Qt::WA_TranslucentBackground);
  readSettings();
  loadNewTracker();
  on_displaycomboBox_currentIndexChanged(0);
}

Vantrel::~Vantrel() {
  delete previewTracker;
  previewTracker = nullptr;
}

void Vantrel::timerEvent(QTimerEvent* event) {
  if (event->timerId() != frameTimerId) {
    QMainWindow::timerEvent(event);
    return;
  }
  if (!playing()) return;
  switch (session_->step()) {
    case TrackingSession::Step::NoTracker:
      // Without a tracker there is nothing to play: playback pauses, and the video has not ended.
      if (playing()) toggleTracking();
      break;
    case TrackingSession::Step::Failed:
      return;
    case TrackingSession::Step::Tracked:
    case TrackingSession::Step::Ended:
      break;
  }
  updateStatusBar();
}

void Vantrel::showTrackedFrame(const cv::Mat& frame, const cv::Mat& overlay,
                               const FrameRead& read) {
  showPlaybackPosition(read.frameNumber - 1);
  if (ui.display_pushButton->isChecked()) {
    updateVideoImage(frame);
    updateVisualization(overlay);
  }
}

// The end, or an unreadable frame: the tracks stay for saving.
void Vantrel::showRunEnded() {
  if (playing()) toggleTracking();
  ui.stopButton->setEnabled(false);
  ui.resetButton->setEnabled(true);
  // The session links by itself at the end of the video when the run's options link.
  if (session_->linked()) showLinkedIdentities();
}

// The tracks stay for saving; RESET starts over.
void Vantrel::showTrackingFailure(const QString& what) {
  reportEngineFailure(what);
  readyToTrack = false;
  ui.stopButton->setEnabled(false);
  ui.resetButton->setEnabled(true);
  updateLinkAction();
}

double Vantrel::playbackPosition() const { return session_->position(); }

void Vantrel::updateVideoImage(const cv::Mat& frame) {
  cv::Mat bgr = frame;
  if (!frame.empty() && frame.type() != CV_8UC3) {
    if (frame.depth() != CV_8U) frame.convertTo(bgr, CV_8U);
    if (bgr.channels() == 1) cv::cvtColor(bgr, bgr, cv::COLOR_GRAY2BGR);
    if (bgr.channels() == 4) cv::cvtColor(bgr, bgr, cv::COLOR_BGRA2BGR);
  }
  if (bgr.empty() || bgr.type() != CV_8UC3) {
    // No frame yet: an empty pixmap clears the label, its status text included.
    videoImage = QImage();
    displayLabel->setPixmap(QPixmap());
    return;
  }
  // Converted once, into the pixel layout the display paints without converting again (blue,
  // green, red, opaque): a deep copy, as the frame's buffer is reused by the capture.
  if (videoImage.size() != QSize(bgr.cols, bgr.rows) || videoImage.format() != QImage::Format_RGB32)
    videoImage = QImage(bgr.cols, bgr.rows, QImage::Format_RGB32);
  cv::Mat pixels(bgr.rows, bgr.cols, CV_8UC4, videoImage.bits(),
                 static_cast<std::size_t>(videoImage.bytesPerLine()));
  cv::cvtColor(bgr, pixels, cv::COLOR_BGR2BGRA);
  displayLabel->setPixmap(shownAtDisplayWidth(videoImage));
}

QPixmap Vantrel::shownAtDisplayWidth(const QImage& image) const {
  // At full size the picture is painted as it is: no scaling pass.
  if (image.width() == displayWidth) return QPixmap::fromImage(image);
  return QPixmap::fromImage(image).scaledToWidth(displayWidth, Qt::FastTransformation);
}

void Vantrel::updateVisualization(const cv::Mat& image) {
  // Until the tracker has drawn a frame its overlay is the 3-channel background copy; the label
  // then keeps the transparent pixmap the tracker put there.
  if (image.empty() || image.type() != CV_8UC4) return;
  // The overlay is stored R, G, B, A: one conversion gives the premultiplied pixels the display
  // blends with, and the pixmap takes them without another copy.
  const QImage wrapped(image.data, image.cols, image.rows, static_cast<qsizetype>(image.step),
                       QImage::Format_RGBA8888);
  QImage overlay = wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ui.visualizationLabel->setPixmap(overlay.width() == displayWidth
                                       ? QPixmap::fromImage(std::move(overlay))
                                       : QPixmap::fromImage(std::move(overlay))
                                             .scaledToWidth(displayWidth, Qt::FastTransformation));
}

void Vantrel::updateStatusBar() {
  const int position = static_cast<int>(playbackPosition());
  // The container's count may fall short of the frames the decoder gives; those are read too.
  const int frameCount = std::max(position + 1, static_cast<int>(session_->frameCount()));
  const qint64 runningPeriod = playing() && playTimer.isValid() ? playTimer.elapsed() : 0;
  const float seconds = static_cast<float>(accumulatedPlayTime + runningPeriod) / 1000.0f;
  const float framesPerSecond = static_cast<float>(position) / seconds;
  const ICPTracker* tracker = currentTracker();
  const int targets = tracker ? static_cast<int>(tracker->tracks.size()) : 0;
  statusText = QString::asprintf(
      "frame: %d / %d    elapsed time: %4.3f   average frame rate (fps): %4.2f   Current number "
      "of targets: %d  ",
      position, frameCount - 1, static_cast<double>(seconds), static_cast<double>(framesPerSecond),
      targets);
  if (videoFinished()) statusText += QStringLiteral(" ---  all frames analyzed");
  trackingProgress->setVisible(playing());
  if (playing()) {
    trackingProgress->setRange(0, std::max(1, frameCount - 1));
    trackingProgress->setValue(std::min(position, frameCount - 1));
    trackingProgress->setFormat(
        trackingProgressText(position, frameCount - 1, static_cast<double>(seconds)));
  }
  const FrameRead& lastRead = session_->lastRead();
  if (lastRead.status == FrameRead::SizeChanged && session_->sizeWatch()) {
    const FrameSizeWatch& watch = *session_->sizeWatch();
    statusText += QStringLiteral(
                      " ---  the video's frame size changes at frame %1 (%2 x %3 to %4 x %5); "
                      "the tracks up to there are kept")
                      .arg(watch.changedAt())
                      .arg(watch.firstSize().width)
                      .arg(watch.firstSize().height)
                      .arg(watch.changedTo().width)
                      .arg(watch.changedTo().height);
  }
  if (lastRead.status == FrameRead::Unreadable)
    statusText += QStringLiteral(
                      " ---  the video could not be read past frame %1; the tracks up "
                      "to there are kept")
                      .arg(position);
  if (tracker && tracker->floodedFrames() > 0)
    statusText += QStringLiteral("   flooded frames passed over: %1").arg(tracker->floodedFrames());
  statusBar()->showMessage(statusText);
}

void Vantrel::messageToStatusBar(const QString& text) {
  statusBar()->showMessage(tr(text.toUtf8().constData()));
}

void Vantrel::toggleTracking() {
  if (!playing() && !mayDiscardCorrections()) return;
  QWidget* const pausedOnlyControls[] = {
      ui.saveKRDButton, ui.resetButton,   ui.backgroundButton,
      ui.videoButton,   ui.maskButton,    ui.modelButton,
      ui.framesSlider,  ui.framesspinBox, ui.previewtrackingButton};
  if (playing()) {
    ui.stopButton->setText(tr("play"));
    for (QWidget* control : pausedOnlyControls) control->setEnabled(true);
    session_->setPlaying(false);
    accumulatedPlayTime += static_cast<int>(playTimer.elapsed());
    playTimer.invalidate();
    stopFrameLoop();
    trackingProgress->hide();
    startReview();
    updateLinkAction();
  } else {
    ui.stopButton->setText(tr("||"));
    for (QWidget* control : pausedOnlyControls) control->setEnabled(false);
    session_->setPlaying(true);
    opened.reset();
    reviewPanel->clear();
    playTimer.start();
    startFrameLoop();
    updateLinkAction();
  }
}

// The frame loop's timer runs only while playing: a zero-interval timer left running while
// paused would keep a core busy for nothing.
void Vantrel::startFrameLoop() {
  if (frameTimerId == 0) frameTimerId = startTimer(0);
}

void Vantrel::stopFrameLoop() {
  if (frameTimerId == 0) return;
  killTimer(frameTimerId);
  frameTimerId = 0;
}

void Vantrel::on_displaycomboBox_currentIndexChanged(int index) {
  displayWidth = ui.scrollArea->width() - 20;
  displayHeight = ui.scrollArea->height() - 20;
  if (!backgroundImage.empty()) {
    if (index == 1) {
      displayWidth = backgroundImage.cols;
      displayHeight = backgroundImage.rows;
    } else if (index == 2) {
      displayWidth = backgroundImage.cols / 2;
      displayHeight = backgroundImage.rows / 2;
    }
  }
  displayLabel->resize(displayWidth, displayHeight);
  ui.visualizationLabel->resize(displayLabel->size());
  // The picture shown last is shown again at the new size: after a run it is the last frame
  // tracked, before one the first frame of the video.
  if (!videoImage.isNull()) {
    displayLabel->setPixmap(shownAtDisplayWidth(videoImage));
    // Until a frame is tracked the tracker's overlay is a 3-channel copy of the background.
    const ICPTracker* tracker = currentTracker();
    if (tracker && tracker->visualizationImage().type() == CV_8UC4)
      updateVisualization(runOverlay());
    else if (readyToTrack)
      showReadyBanner();
  }
  ui.scrollAreaWidgetContents->resize(displayWidth, displayHeight);
}

void Vantrel::on_visualizationcheckBox_toggled(bool checked) {
  if (checked)
    ui.visualizationLabel->raise();
  else
    ui.visualizationLabel->lower();
}

void Vantrel::showPlaybackPosition(int frameIndex) {
  // Blocked, so that following playback never seeks the video or re-enters the preview slots.
  const QSignalBlocker sliderQuiet(ui.framesSlider);
  const QSignalBlocker boxQuiet(ui.framesspinBox);
  ui.framesSlider->setValue(frameIndex);
  ui.framesspinBox->setValue(frameIndex);
}

void Vantrel::on_framesspinBox_valueChanged(int value) { ui.framesSlider->setValue(value); }

void Vantrel::on_framesSlider_sliderMoved(int position) { ui.framesspinBox->setValue(position); }

void Vantrel::on_previewtrackingButton_clicked() {
  if (!readyToTrack) return;

  const int chosenFrame = ui.framesSlider->value();
  cv::Mat frame;
  int frameNumber = 0;
  cv::VideoCapture& frameCountCapture = session_->frameCapture();
  try {
    frameCountCapture.set(cv::CAP_PROP_POS_FRAMES, chosenFrame);
    const int lastFrame = static_cast<int>(frameCountCapture.get(cv::CAP_PROP_FRAME_COUNT) - 1);
    ui.framesSlider->setMaximum(lastFrame);
    ui.framesspinBox->setMaximum(lastFrame);
    frameCountCapture.read(frame);
    if (frame.empty()) return;
    frameNumber = static_cast<int>(frameCountCapture.get(cv::CAP_PROP_POS_FRAMES));

    // A throw-away tracker: the run's tracker, its tracks and the playback capture stay as they
    // are, and the preview shows what the current controls do with this one frame.
    std::unique_ptr<ICPTracker> preview = newTrackerFromForm();
    previewTracker = preview.get();
    previewTracker->trackFrame(frame, frameNumber);
    updateVideoImage(frame);
    updateVisualization(previewTracker->visualizationImage());
    previewTracker = nullptr;
  } catch (const std::exception& e) {
    previewTracker = nullptr;
    reportEngineFailure(QString::fromLocal8Bit(e.what()));
  }
}

void Vantrel::reportEngineFailure(const QString& what) {
  if (playing()) toggleTracking();
  messageToStatusBar(QStringLiteral("tracking stopped: ") + what);
}

void Vantrel::replaceTracker(std::unique_ptr<ICPTracker> newTracker) {
  if (!newTracker && !currentTracker()) return;
  session_->startRun(std::move(newTracker));
  opened.reset();
  if (reviewPanel) reviewPanel->clear();
  updateLinkAction();
}

QString trackingProgressText(int framesDone, int frameCount, double seconds) {
  QString text = QObject::tr("%1 / %2 frames").arg(framesDone).arg(frameCount);
  // Too early for a pace that means anything: the first frames include opening the video.
  if (framesDone < 5 || seconds <= 0.0 || frameCount <= framesDone) return text;
  const double left = (frameCount - framesDone) * seconds / framesDone;
  const long minutes = std::lround(left / 60.0);
  QString when;
  if (left < 60.0)
    when = QObject::tr("less than a minute");
  else if (minutes < 60)
    when = QObject::tr("about %1 min").arg(minutes);
  else
    when = QObject::tr("about %1 h %2 min").arg(minutes / 60).arg(minutes % 60);
  return text + QObject::tr(", %1 left").arg(when);
}

QString Vantrel::shortenedPath(const QString& path) {
  return QStringLiteral("...") + path.right(50);
}
