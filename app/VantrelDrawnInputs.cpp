// Draw Mask and Cut Model from Frame: inputs the user draws over a frame of the video, saved as
// files of the formats the tracker reads and chosen as its inputs. The geometry and the cutting
// are the engine's (MaskShape, ModelCut); the dialogs only map the mouse onto the frame.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <optional>

#include "AtomicPng.h"
#include "DialogRuns.h"
#include "DishFinder.h"
#include "FileDialogs.h"
#include "MaskDrawingDialog.h"
#include "ModelCutDialog.h"
#include "Vantrel.h"

namespace {

std::string local8(const QString& path) { return QFile::encodeName(path).toStdString(); }

// "<name of file without its suffix><suffix>" in file's folder.
QString besideFile(const QString& file, const QString& suffix) {
  const QFileInfo info(file);
  return info.dir().filePath(info.completeBaseName() + suffix);
}

// The dish of the background as the circle to start from, when one is found and the background
// fits the frame.
std::optional<MaskShape> dishAsStart(const QString& backgroundPath, cv::Size frameSize) {
  const cv::Mat background = cv::imread(local8(backgroundPath), cv::IMREAD_COLOR);
  if (background.empty() || background.size() != frameSize) return std::nullopt;
  const DishCircle dish = findDish(background);
  if (!dish.found) return std::nullopt;
  return MaskShape::circle(dish.centre, dish.radius);
}

// kind_1.png, kind_2.png, ...: the first of these names not yet in folder.
QString nextFreeModelName(const QString& folder) {
  for (int n = 1;; ++n) {
    const QString name = QStringLiteral("kind_%1.png").arg(n);
    if (!QFileInfo::exists(QDir(folder).filePath(name))) return name;
  }
}

}  // namespace

cv::Mat Vantrel::frameToDrawOn() {
  if (!session_->frame().empty()) return session_->frame().clone();
  if (!chosen(videoPath)) return {};
  // A capture of its own: the playback capture's position belongs to the frame loop.
  cv::Mat first;
  try {
    cv::VideoCapture video(local8(videoPath));
    if (video.isOpened()) video.read(first);
  } catch (const cv::Exception&) {
    first.release();
  }
  return first;
}

void Vantrel::drawMask() {
  if (playing()) toggleTracking();
  if (!chosen(videoPath)) {
    messageToStatusBar(tr("Choose the video first: the mask is drawn over its first frame."));
    return;
  }
  const cv::Mat frame = frameToDrawOn();
  if (frame.empty()) {
    messageToStatusBar(tr("No frame of the video %1 could be read, so there is nothing to draw "
                          "the mask on. Choose a video that plays.")
                           .arg(videoPath));
    return;
  }
  // Beside the settings file, so the mask travels with the settings that name it.
  const QString target = besideFile(settingsFilePath.isEmpty() ? videoPath : settingsFilePath,
                                    QStringLiteral("_mask.png"));
  if (!mayReplace(target, tr("Draw Mask"))) return;
  const std::optional<MaskShape> start =
      chosen(backgroundPath) ? dishAsStart(backgroundPath, frame.size()) : std::nullopt;
  MaskDrawingDialog dialog(frame, start, this);
  if (runDialog(dialog) != QDialog::Accepted || dialog.mask().empty()) {
    messageToStatusBar(tr("Drawing the mask was cancelled; the mask was left as it was."));
    return;
  }
  QString why;
  if (!writePngAtomically(target, dialog.mask(), &why)) {
    messageToStatusBar(tr("The mask could not be saved (%1). Choose a folder you may write to "
                          "by saving the settings there, then draw the mask again.")
                           .arg(why));
    return;
  }
  maskPath = target;
  ui.maskFile->setText(shortenedPath(target));
  loadNewTracker();
  messageToStatusBar(
      tr("Saved the drawn mask as %1; only animals inside it are tracked.").arg(target));
}

void Vantrel::cutModelFromFrame() {
  if (playing()) toggleTracking();
  if (!chosen(videoPath) || !chosen(backgroundPath)) {
    messageToStatusBar(
        tr("Choose the video and its background first (or make the background "
           "from the video): the animal is found against the background."));
    return;
  }
  const cv::Mat frame = frameToDrawOn();
  const cv::Mat background = cv::imread(local8(backgroundPath), cv::IMREAD_COLOR);
  if (frame.empty() || background.empty() || frame.size() != background.size()) {
    messageToStatusBar(tr("The background %1 cannot be read or is not the size of the video's "
                          "frames, so no animal can be cut out. Choose the background of this "
                          "video.")
                           .arg(backgroundPath));
    return;
  }
  cv::Mat mask;
  if (chosen(maskPath)) {
    mask = cv::imread(local8(maskPath), cv::IMREAD_GRAYSCALE);
    if (mask.size() != frame.size()) mask.release();  // the readiness check says why
  }
  const int threshold = ui.bgSubThresholdSpinBox->value();
  ModelCutDialog dialog(
      frame,
      [&](cv::Point2d press, cv::Point2d toward) {
        return cutModel(frame, background, mask, threshold, press, toward);
      },
      this);
  if (runDialog(dialog) != QDialog::Accepted || !dialog.cut().ok) {
    messageToStatusBar(tr("Cutting a model was cancelled; nothing was saved."));
    return;
  }

  const QString folder = chosen(modelPath) && QFileInfo(modelPath).isDir()
                             ? modelPath
                             : besideFile(videoPath, QStringLiteral("_models"));
  QString target =
      askForPath(this, FileDialogRequest{FileDialogRequest::SaveFile, tr("Save the Model Image"),
                                         QDir(folder).filePath(nextFreeModelName(folder)),
                                         tr("Model images (*.png)")});
  if (target.isNull()) {
    messageToStatusBar(tr("Cutting a model was cancelled; nothing was saved."));
    return;
  }
  // The model library reads only *.png.
  if (QFileInfo(target).suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) != 0)
    target += QStringLiteral(".png");
  if (!mayReplace(target, tr("Cut Model from Frame"))) return;
  const QString targetFolder = QFileInfo(target).absolutePath();
  QString why;
  bool saved = QDir().mkpath(targetFolder);
  if (!saved)
    why = tr("the folder %1 could not be made").arg(targetFolder);
  else
    saved = writePngAtomically(target, dialog.cut().image, &why);
  if (!saved) {
    messageToStatusBar(
        tr("The model could not be saved (%1). Choose a folder you may write to.").arg(why));
    return;
  }
  modelPath = targetFolder;
  ui.modelFile->setText(shortenedPath(targetFolder));
  loadNewTracker();
  messageToStatusBar(tr("Saved the model %1 (an animal %2 pixels long); the models of %3 are "
                        "used now.")
                         .arg(QFileInfo(target).fileName())
                         .arg(std::lround(dialog.cut().length))
                         .arg(targetFolder));
}
