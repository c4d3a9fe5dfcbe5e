/*
 * Tests a tracker's background, mask, models and video before a run and gathers the problems as
 * findings, each with a sentence for the user and a flag that sets warnings apart from errors.
 * checkInputs runs one check per input, and a failed input adds its finding without stopping the
 * checks after it. The background has to come first, since the mask and video checks compare their
 * size with the picture it leaves in the facts. The tests that need options come last, because
 * they use the usable models, the frame size and the frame count learnt before.
 */
#include "InputCheck.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "ModelImage.h"
#include "TrackerOptions.h"

namespace {

std::string local8(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Damaged files make some decoders throw instead of failing; a pipe or a device would block.
cv::Mat readColourImage(const QString& path) {
  // isFile follows symbolic links, so a link to an image is still read. A missing path or a folder
  // ends here with the same empty image as a failed decoding, and callers need to test only for
  // that.
  if (!QFileInfo(path).isFile()) return cv::Mat();
  try {
    return cv::imread(local8(path), cv::IMREAD_COLOR);
  } catch (const std::exception&) {
    return cv::Mat();
  }
}

QString sizeText(const cv::Size& size) {
  return QStringLiteral("%1 x %2").arg(size.width).arg(size.height);
}

// Leaves facts.background empty when no image was chosen or none could be read. The later checks
// take an empty background as no size to compare with, so one bad background does not raise size
// mismatches as well.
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
  if (in.mask.isEmpty()) return;
  const cv::Mat mask = readColourImage(in.mask);
  if (mask.empty()) {
    findings.push_back(
        {InputFinding::MaskUnreadable,
         QStringLiteral("The mask image %1 is missing, empty or not an image.").arg(in.mask)});
  } else if (!facts.background.empty() && mask.size() != facts.background.size()) {
    findings.push_back({InputFinding::MaskSizeMismatch,
                        QStringLiteral("The mask image is %1 pixels but the background is %2.")
                            .arg(sizeText(mask.size()), sizeText(facts.background.size()))});
  } else {
    // Reached when the sizes agree, but also when there is no background to compare with, so the
    // grey levels are tested even then. A mask of the wrong size is reported for its size alone.
    cv::Mat grey;
    cv::cvtColor(mask, grey, cv::COLOR_BGR2GRAY);
    if (cv::countNonZero(grey) == 0) {
      findings.push_back({InputFinding::MaskEmpty,
                          QStringLiteral("Warning: the mask %1 is black everywhere, so nothing "
                                         "can be tracked; white marks the area to track.")
                              .arg(in.mask),
                          true});
    } else if (cv::countNonZero((grey != 0) & (grey != 255)) > 0) {
      // Each comparison gives 255 where it holds, and the & keeps the pixels that pass both: a
      // grey of 128 counts, 0 and 255 do not. A single such pixel is enough, so smoothed edges
      // raise this warning too.
      findings.push_back({InputFinding::MaskNotBinary,
                          QStringLiteral("Warning: the mask %1 has grey values besides black and "
                                         "white; grey pixels let foreground through only in "
                                         "part. Save it in pure black and white.")
                              .arg(in.mask),
                          true});
    }
  }
}

struct UsableModel {
  QString name;
  cv::Mat image;  // 8-bit BGRA
};

// Fills usable with the name and decoded picture of each image that can serve, so that the tests
// against the options need not read the files again.
void checkModels(const TrackerInputs& in, std::vector<InputFinding>& findings,
                 std::vector<UsableModel>& usable) {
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
  // The reasons reach the user only if no image at all is usable. With one good model in the
  // folder, the unusable ones beside it are passed over without a finding.
  QStringList reasons;
  for (const QString& name : images) {
    QString why;
    const cv::Mat image = readModelImage(in.models + QLatin1Char('/') + name, &why);
    if (!image.empty()) {
      usable.push_back({name, image});
    } else {
      reasons << QStringLiteral("%1: %2").arg(name, why);
    }
  }
  if (usable.empty())
    findings.push_back({InputFinding::ModelsUnusable,
                        QStringLiteral("No image in the model folder %1 is usable (%2); a model "
                                       "must be a PNG with an alpha channel and an opaque animal.")
                            .arg(in.models, reasons.join(QStringLiteral("; ")))});
}

void checkModelsAgainstOptions(const std::vector<UsableModel>& usable,
                               const TrackerOptions& options, const InputFacts& facts,
                               std::vector<InputFinding>& findings) {
  // checkModels has already reported why nothing is usable. Going on would leave surviving at 0
  // and add ModelsVanish on top of that cause.
  if (usable.empty()) return;
  // Clamped as in templatePointCount, so the sentences name the resolution that was really tested:
  // an option of 0 is tested and shown as 1/1.
  const int n = std::max(1, options.resolution);
  int surviving = 0;
  for (const UsableModel& model : usable) {
    const QString size = sizeText(model.image.size());
    if (templatePointCount(model.image, n) > 0) {
      ++surviving;
    } else {
      findings.push_back({InputFinding::ModelVanishes,
                          QStringLiteral("The model %1 (%2 pixels) gives no template point at "
                                         "analysis resolution 1/%3: it is too small for this "
                                         "resolution; choose a smaller resolution number.")
                              .arg(model.name, size)
                              .arg(n),
                          true});
    }
    // The decoded frame's size decides, and the background's stands in when the video gave none;
    // with neither, the test is skipped. One side too long is enough: a model of 700 x 300 is
    // reported for frames of 640 x 480.
    const cv::Size frame = facts.frameSize.empty() ? facts.background.size() : facts.frameSize;
    if (!frame.empty() && (model.image.cols > frame.width || model.image.rows > frame.height))
      findings.push_back({InputFinding::ModelLargerThanFrame,
                          QStringLiteral("Warning: the model %1 is %2 pixels, larger than the "
                                         "video frames (%3); it cannot match an animal.")
                              .arg(model.name, size, sizeText(frame)),
                          true});
  }
  // The vanishing models were added as warnings while another model might still survive. With two
  // usable models and no survivor, both warnings become errors, and errorsOf returns them together
  // with ModelsVanish.
  if (surviving == 0) {
    // Without any template nothing can ever be tracked: that stops the run.
    for (InputFinding& finding : findings)
      if (finding.problem == InputFinding::ModelVanishes) finding.warning = false;
    findings.push_back({InputFinding::ModelsVanish,
                        QStringLiteral("No model gives a template at analysis resolution 1/%1, "
                                       "so nothing could be tracked.")
                            .arg(n)});
  }
}

void checkVideo(const TrackerInputs& in, std::vector<InputFinding>& findings, InputFacts& facts) {
  if (in.video.isEmpty()) {
    findings.push_back(
        {InputFinding::VideoNotChosen, QStringLiteral("No video was given (--video).")});
    return;
  }
  // A pipe or a device would be read once by this check and again, from where it stands, by the
  // run (or block it): only regular files are videos here.
  struct stat status {};
  // When stat itself fails, as for a missing path, this test is passed over and the capture below
  // decides; the problem reported is VideoUnreadable either way.
  if (::stat(local8(in.video).c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    findings.push_back(
        {InputFinding::VideoUnreadable,
         QStringLiteral("The video %1 is not a regular file (a folder, a pipe or a device); "
                        "give the video file itself.")
             .arg(in.video)});
    return;
  }
  // Declared outside the try because its emptiness is the verdict afterwards: a capture that does
  // not open, a failed first read and an exception all end as an empty first frame.
  cv::Mat first;
  try {
    cv::VideoCapture capture(local8(in.video));
    if (capture.isOpened() && capture.read(first)) {
      facts.frameRate = capture.get(cv::CAP_PROP_FPS);
      facts.frameCount = capture.get(cv::CAP_PROP_FRAME_COUNT);
      // Too few frames announced is checked against the decoder: a container's count may be an
      // estimate that falls short, and the run reads on past it.
      cv::Mat more;
      // With 1 frame announced, reading a second raises the count to 2 and a third raises it to 3,
      // which ends the loop. If the third read fails, the count stays 2. An announced 0 or less
      // means unknown and is left as it is.
      for (int read = 1; facts.frameCount >= 1 && facts.frameCount < 3 && read < 3; ++read) {
        if (!capture.read(more) || more.empty()) break;
        facts.frameCount = std::max(facts.frameCount, read + 1.0);
      }
    }
  } catch (const std::exception&) {
    // Turns a throw at any point, even during the extra reads, into an unreadable video. A frame
    // count noted before the throw stays in the facts, so the too-short test in checkInputs also
    // asks whether the video was unreadable.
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

std::vector<InputFinding> checkInputs(const TrackerInputs& inputs, InputFacts* facts,
                                      const TrackerOptions* options) {
  // Collected locally so that the checks can share facts even when the caller wants none. The
  // caller's facts are replaced as a whole at the end, after their last use here.
  InputFacts learnt;
  std::vector<InputFinding> findings;
  std::vector<UsableModel> usable;
  checkBackground(inputs, findings, learnt);
  checkMask(inputs, findings, learnt);
  checkModels(inputs, findings, usable);
  checkVideo(inputs, findings, learnt);
  if (options) {
    checkModelsAgainstOptions(usable, *options, learnt, findings);
    // The loop tracks from the second frame to the one before the last.
    if (!inputs.video.isEmpty() && learnt.frameCount >= 1 && learnt.frameCount < 3 &&
        !hasFinding(findings, InputFinding::VideoUnreadable))
      findings.push_back({InputFinding::VideoTooShort,
                          QStringLiteral("The video %1 has only %2 frame(s); tracking needs at "
                                         "least 3, because the first and the last frame are not "
                                         "tracked.")
                              .arg(inputs.video)
                              .arg(static_cast<int>(learnt.frameCount))});
  }
  if (facts) *facts = std::move(learnt);
  return findings;
}

std::vector<InputFinding> errorsOf(const std::vector<InputFinding>& findings) {
  std::vector<InputFinding> errors;
  for (const InputFinding& finding : findings)
    if (!finding.warning) errors.push_back(finding);
  return errors;
}

// Counts the sampled pixels opaque enough to become template points. The size is worked out
// beforehand with the rounding cv::resize uses: a model 3 pixels wide at n = 8 gives 0.375,
// rounded to 0, hence no points.
int templatePointCount(const cv::Mat& modelBGRA, int n) {
  n = std::max(1, n);
  const double factor = 1.0 / n;
  const cv::Size scaledSize(cv::saturate_cast<int>(modelBGRA.cols * factor),
                            cv::saturate_cast<int>(modelBGRA.rows * factor));
  // cv::resize throws when the target size comes out empty, so such a model has to be answered
  // before the call.
  if (modelBGRA.empty() || scaledSize.empty()) return 0;
  // Sampled as the model library samples the template.
  cv::Mat scaled, alpha;
  // Nearest neighbour copies alpha values without blending them, so a body part thinner than n
  // pixels can fall between the samples and add nothing.
  cv::resize(modelBGRA, scaled, cv::Size(), factor, factor, cv::INTER_NEAREST);
  cv::extractChannel(scaled, alpha, 3);
  // Strictly above 200: an alpha of 201 counts, 200 does not.
  return cv::countNonZero(alpha > 200);
}

bool hasFinding(const std::vector<InputFinding>& findings, InputFinding::Problem problem) {
  return std::any_of(findings.begin(), findings.end(),
                     [problem](const InputFinding& f) { return f.problem == problem; });
}
