#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <algorithm>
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

}  // namespace

namespace {

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

QString sizeText(const cv::Size& size) {
  return QStringLiteral("%1 x %2 pixels").arg(size.width).arg(size.height);
}

QString unreadableVideo(const QString& path) {
  if (!QFileInfo::exists(path)) return QObject::tr("The video %1 does not exist.").arg(path);
  return QObject::tr(
             "%1 is not a video this program can read: choose a video file (.avi, .mp4, "
             ".mov, .mkv, .mpg, ...).")
      .arg(fileName(path));
}

QString unreadableBackground(const QString& path) {
  if (!QFileInfo::exists(path))
    return QObject::tr("The background image %1 does not exist.").arg(path);
  return QObject::tr(
             "%1 is not an image this program can read: choose a PNG or JPEG picture of "
             "the empty arena as the background.")
      .arg(fileName(path));
}

}  // namespace

// Each problem with the inputs is one sentence of its own, naming the file it is about, so the
// user knows what to choose again.
QStringList Vantrel::findInputProblems(InputFacts& facts) {
  const auto chosen = [this](const QString& path) {
    return path == noneSelected ? QString() : path;
  };
  const std::vector<InputFinding> findings =
      checkInputs({chosen(videoPath), chosen(backgroundPath),
                   maskPath.isNull() ? QString() : chosen(maskPath), chosen(modelPath)},
                  &facts);
  const auto found = [&findings](InputFinding::Problem problem) {
    return hasFinding(findings, problem);
  };
  const auto sentenceOf = [&findings](InputFinding::Problem problem) {
    for (const InputFinding& finding : findings)
      if (finding.problem == problem) return finding.sentence;
    return QString();
  };

  QStringList problems;
  if (found(InputFinding::VideoNotChosen))
    problems << tr("Choose the video on the Files page.");
  else if (found(InputFinding::VideoUnreadable))
    problems << unreadableVideo(videoPath);

  if (found(InputFinding::BackgroundNotChosen))
    problems << tr("Choose the background image (a picture of the empty arena) on the Files page.");
  else if (found(InputFinding::BackgroundUnreadable))
    problems << unreadableBackground(backgroundPath);

  if (found(InputFinding::MaskUnreadable))
    problems << tr("The mask %1 is not an image this program can read: choose a black and white "
                   "image, or cancel the mask choice to track everywhere.")
                    .arg(fileName(maskPath));
  else if (found(InputFinding::MaskSizeMismatch))
    problems << sentenceOf(InputFinding::MaskSizeMismatch);

  const QStringList modelNames = listModelImages(chosen(modelPath));
  qCDebug(lcTracking) << "model images:" << modelNames;
  showModelPreview(chosen(modelPath), modelNames);
  modelImage = modelNames.isEmpty()
                   ? cv::Mat()
                   : readColourImage(modelPath + QLatin1Char('/') + modelNames.first());
  if (found(InputFinding::ModelsNotChosen))
    problems << tr(
        "Choose the model folder (one PNG cut-out per kind of animal) on the Files "
        "page.");
  else if (found(InputFinding::ModelFolderWithoutImages))
    problems << tr("The model folder %1 holds no PNG model image.").arg(modelPath);
  else if (found(InputFinding::ModelsUnusable) || modelImage.empty())
    problems << tr("No image in the model folder %1 can be used: a model is a PNG cut-out of one "
                   "animal on a transparent ground.")
                    .arg(modelPath);

  if (found(InputFinding::VideoSizeMismatch))
    problems << tr("The video %1 is %2 but the background %3 is %4: the background must be a "
                   "picture of the same arena at the same size.")
                    .arg(fileName(videoPath), sizeText(facts.frameSize), fileName(backgroundPath),
                         sizeText(facts.background.size()));
  return problems;
}

bool Vantrel::trackerCheck() {
  InputFacts facts;
  inputProblems = findInputProblems(facts);

  session_->openVideo();

  // A video without frames leaves the frame controls at 0, never at -1.
  const int lastFrame =
      std::max(0, static_cast<int>(session_->frameCapture().get(cv::CAP_PROP_FRAME_COUNT) - 1));
  ui.framesSlider->setMaximum(lastFrame);
  ui.framesspinBox->setMaximum(lastFrame);

  backgroundImage = facts.background;
  // Leaves the playback capture just after the first frame, so a run tracks from the second.
  const cv::Mat first = inputProblems.isEmpty() ? session_->readFirstFrame() : cv::Mat();
  if (!inputProblems.isEmpty()) session_->forgetFrame();
  if (inputProblems.isEmpty() && first.size != backgroundImage.size)
    inputProblems << unreadableVideo(videoPath);

  readyToTrack = inputProblems.isEmpty();
  showReadiness();
  return readyToTrack;
}

void Vantrel::showReadiness() {
  // Whatever the last run showed (its overlay, its frame, its position and status) belongs to
  // inputs that are no longer those chosen.
  ui.visualizationLabel->setPixmap(QPixmap());
  videoImage = QImage();
  showPlaybackPosition(0);
  if (!readyToTrack) {
    QString lines;
    for (const QString& problem : inputProblems)
      lines += QStringLiteral("<p>%1</p>").arg(problem.toHtmlEscaped());
    displayLabel->setText(tr("<font color='red'><b>Not ready to track.</b>%1</font>").arg(lines));
    statusBar()->showMessage(inputProblems.size() == 1
                                 ? tr("Not ready to track: %1").arg(inputProblems.first())
                                 : tr("Not ready to track: %1 problems with the inputs, see "
                                      "the display.")
                                       .arg(inputProblems.size()));
    return;
  }
  updateVideoImage(session_->frame());
  statusBar()->showMessage(readyMessage());
}

QString Vantrel::readyMessage() { return tr("Ready to Track: press PLAY to begin."); }

void Vantrel::loadNewTracker() {
  session_->resetRunState();
  // New inputs or options start over: the identities linked for the old run no longer apply.
  session_->dropLinking();
  updateLinkAction();
  if (!trackerCheck()) {
    ui.stopButton->setEnabled(false);
    return;
  }

  std::unique_ptr<ICPTracker> newTracker;
  try {
    newTracker = newTrackerFromForm();
  } catch (const std::exception& e) {
    // The inputs passed the check but the engine could not be built on them: no play without a
    // tracker that matches the inputs.
    readyToTrack = false;
    ui.stopButton->setEnabled(false);
    messageToStatusBar(QStringLiteral("could not start tracking: ") +
                       QString::fromLocal8Bit(e.what()));
    return;
  }
  replaceTracker(std::move(newTracker));
  accumulatedPlayTime = 0;
  showReadyBanner();

  ui.resetButton->setEnabled(false);
  ui.stopButton->setEnabled(true);
  ui.stopButton->setText(tr("PLAY"));
  ui.toolbartabWidget->setCurrentWidget(ui.controlsTabWidget);
}

void Vantrel::passFormOptions() {
  session_->setOptions(trackerOptionsFrom(ui), overlayOptionsFrom(ui));
}

std::unique_ptr<ICPTracker> Vantrel::newTrackerFromForm() {
  passFormOptions();
  std::unique_ptr<ICPTracker> built = session_->makeTracker();
  // Until the first frame is drawn the overlay shows nothing over the video.
  QPixmap clearOverlay(built->background().cols, built->background().rows);
  clearOverlay.fill(Qt::transparent);
  ui.visualizationLabel->setPixmap(clearOverlay);
  return built;
}

void Vantrel::icpReset() {
  if (!settleUnsavedCorrections(tr("RESET"))) return;
  closeOpenedReview();
  session_->closeVideo();
  replaceTracker(nullptr);
  loadNewTracker();
}

void Vantrel::showReadyBanner() {
  if (backgroundImage.empty()) return;
  // Drawn on the overlay, above the first frame; the first tracked frame's overlay replaces it.
  QPixmap banner(backgroundImage.cols, backgroundImage.rows);
  banner.fill(Qt::transparent);
  QPainter painter(&banner);
  QFont font = painter.font();
  font.setPixelSize(std::max(14, backgroundImage.rows / 24));
  font.setBold(true);
  painter.setFont(font);
  const QString text = readyMessage();
  const QRect textBox = painter.fontMetrics().boundingRect(text).adjusted(-8, -4, 8, 4);
  const QRect placed = textBox.translated(12 - textBox.left(), 12 - textBox.top());
  painter.fillRect(placed, QColor(0, 0, 0, 170));
  painter.setPen(QColor(120, 255, 120));
  painter.drawText(placed, Qt::AlignCenter, text);
  painter.end();
  ui.visualizationLabel->setPixmap(
      banner.scaledToWidth(std::max(1, displayWidth), Qt::SmoothTransformation));
}

void Vantrel::showModelPreview(const QString& folder, const QStringList& names) {
  // The model images as the tracker reads them, so the user sees which kinds the folder holds.
  auto* preview = new QStandardItemModel(ui.listView);
  for (const QString& name : names) {
    const QPixmap image(folder + QLatin1Char('/') + name);
    auto* item = new QStandardItem(QFileInfo(name).completeBaseName());
    if (!image.isNull()) item->setIcon(QIcon(image));
    item->setToolTip(folder + QLatin1Char('/') + name);
    item->setEditable(false);
    preview->appendRow(item);
  }
  QAbstractItemModel* previous = ui.listView->model();
  ui.listView->setViewMode(QListView::ListMode);
  ui.listView->setIconSize(QSize(40, 40));
  ui.listView->setModel(preview);
  if (previous && previous->parent() == ui.listView) delete previous;
}
