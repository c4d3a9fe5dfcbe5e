/*
 * Opens each chosen input far enough to tell whether it can be used, and collects the problems
 * instead of stopping at the first. checkInputs passes one findings list through four helpers,
 * three of which also share an InputFacts. The background has to go first: its image stays in the
 * facts, and the mask and video helpers compare their sizes with it. When that image is empty both
 * comparisons are skipped, so an unreadable background does not cause size findings as well.
 */
#include "InputCheck.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "ModelImage.h"

namespace {

std::string local8(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Damaged files make some decoders throw instead of failing.
cv::Mat readColourImage(const QString& path) {
  try {
    // IMREAD_COLOR yields three 8-bit channels even for a grey file. A missing file gives an empty
    // Mat without throwing, so callers need only test empty() for either kind of failure.
    return cv::imread(local8(path), cv::IMREAD_COLOR);
  } catch (const std::exception&) {
    return cv::Mat();
  }
}

QString sizeText(const cv::Size& size) {
  return QStringLiteral("%1 x %2").arg(size.width).arg(size.height);
}

void checkBackground(const TrackerInputs& in, std::vector<InputFinding>& findings,
                     InputFacts& facts) {
  if (in.background.isEmpty()) {
    findings.push_back({InputFinding::BackgroundNotChosen,
                        QStringLiteral("No background image was given (--background).")});
    return;
  }
  facts.background = readColourImage(in.background);
  if (facts.background.empty())
    findings.push_back({InputFinding::BackgroundUnreadable,
                        QStringLiteral("The background image %1 is missing, empty or not an image.")
                            .arg(in.background)});
}

void checkMask(const TrackerInputs& in, std::vector<InputFinding>& findings,
               const InputFacts& facts) {
  // Unlike the other three inputs, an empty path here adds no finding.
  if (in.mask.isEmpty()) return;
  const cv::Mat mask = readColourImage(in.mask);
  if (mask.empty()) {
    findings.push_back(
        {InputFinding::MaskUnreadable,
         QStringLiteral("The mask image %1 is missing, empty or not an image.").arg(in.mask)});
  } else if (!facts.background.empty() && mask.size() != facts.background.size()) {
    // Compares width and height exactly: a 640 x 480 mask on a 1280 x 720 background is reported,
    // never scaled.
    findings.push_back({InputFinding::MaskSizeMismatch,
                        QStringLiteral("The mask image is %1 pixels but the background is %2.")
                            .arg(sizeText(mask.size()), sizeText(facts.background.size()))});
  }
}

void checkModels(const TrackerInputs& in, std::vector<InputFinding>& findings) {
  if (in.models.isEmpty()) {
    findings.push_back(
        {InputFinding::ModelsNotChosen, QStringLiteral("No model folder was given (--models).")});
    return;
  }
  const QStringList images = listModelImages(in.models);
  if (images.isEmpty()) {
    findings.push_back({InputFinding::ModelFolderWithoutImages,
                        QStringLiteral("The model folder %1 does not exist or holds no PNG image.")
                            .arg(in.models)});
    return;
  }
  // One usable image is enough, and any_of stops decoding at the first it meets. Unusable images
  // beside a usable one are therefore not reported.
  const bool anyUsable = std::any_of(images.begin(), images.end(), [&](const QString& name) {
    return !readModelImage(in.models + QLatin1Char('/') + name).empty();
  });
  if (!anyUsable)
    findings.push_back({InputFinding::ModelsUnusable,
                        QStringLiteral("No image in the model folder %1 is usable: a model must "
                                       "be a PNG with an alpha channel and an opaque animal.")
                            .arg(in.models)});
}

void checkVideo(const TrackerInputs& in, std::vector<InputFinding>& findings, InputFacts& facts) {
  if (in.video.isEmpty()) {
    findings.push_back(
        {InputFinding::VideoNotChosen, QStringLiteral("No video was given (--video).")});
    return;
  }
  // Declared outside the try block because it carries the verdict: whatever goes wrong with the
  // video, an empty frame is what the test below sees.
  cv::Mat first;
  try {
    cv::VideoCapture capture(local8(in.video));
    if (capture.isOpened() && capture.read(first)) {
      // Read only after a frame has been decoded, so a video that fails to open leaves both
      // numbers at zero.
      facts.frameRate = capture.get(cv::CAP_PROP_FPS);
      facts.frameCount = capture.get(cv::CAP_PROP_FRAME_COUNT);
    }
  } catch (const std::exception&) {
    // Drops a frame that was decoded before the exception, so that a throw also counts as
    // unreadable.
    first.release();
  }
  if (first.empty()) {
    findings.push_back(
        {InputFinding::VideoUnreadable,
         QStringLiteral("The video %1 cannot be opened or its first frame cannot be read.")
             .arg(in.video)});
    return;
  }
  facts.frameSize = first.size();
  if (!facts.background.empty() && first.size() != facts.background.size())
    findings.push_back({InputFinding::VideoSizeMismatch,
                        QStringLiteral("The video frames are %1 pixels but the background is %2: "
                                       "they must be the same size.")
                            .arg(sizeText(first.size()), sizeText(facts.background.size()))});
}

}  // namespace

std::vector<InputFinding> checkInputs(const TrackerInputs& inputs, InputFacts* facts) {
  // Filled even when the caller passes no facts, since the later checks need the background from
  // it.
  InputFacts learnt;
  std::vector<InputFinding> findings;
  checkBackground(inputs, findings, learnt);
  checkMask(inputs, findings, learnt);
  checkModels(inputs, findings);
  checkVideo(inputs, findings, learnt);
  // Replaces the caller's whole struct, so nothing from an earlier check survives in it, even when
  // this one found problems.
  if (facts) *facts = std::move(learnt);
  return findings;
}

bool hasFinding(const std::vector<InputFinding>& findings, InputFinding::Problem problem) {
  return std::any_of(findings.begin(), findings.end(),
                     [problem](const InputFinding& f) { return f.problem == problem; });
}
