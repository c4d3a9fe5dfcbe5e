/*
 * Makes the background and mask images a run asks for instead of naming files, and puts their
 * paths into the run's inputs. makeAskedInputs stores them in a temporary folder owned by
 * MadeInputs, which must therefore live as long as those paths are read. The background comes
 * first, since the dish for the mask is looked for in it. keepMadeInputs later writes the same
 * images to their lasting places and points the inputs there. destinationsFree has to be called
 * before the making, while the inputs still hold the requests.
 */
#include "MadeInputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <opencv2/imgcodecs.hpp>

#include "BackgroundEstimate.h"
#include "DishFinder.h"
#include "ResultPlots.h"

namespace {

void sayProblem(std::ostream& err, const QString& sentence) {
  err << "vantrel-batch: " << sentence.toStdString() << '\n';
}

// Percent steps on one terminal line; nothing when the output is not a terminal.
EstimateProgress percentLine(std::ostream& err, bool show, int* shown) {
  if (!show) return {};
  // The callback keeps the pointer shown and a reference to err, so both must outlive the
  // estimate.
  return [&err, shown](double fraction) {
    const int percent = static_cast<int>(fraction * 100);
    // Prints only when the whole percent changes, however often it is called; fractions are cut,
    // so 0.999 shows 99%.
    if (percent != *shown) {
      *shown = percent;
      err << "\rmaking the background from the video: " << percent << "%" << std::flush;
    }
    return true;
  };
}

// Stores an image in the temporary folder. *path is a field of the run's inputs, so the request
// there is replaced by the file's path, even when the write then fails.
bool writeMade(const MadeInputs& made, const cv::Mat& image, const QString& fileName, QString* path,
               std::ostream& err) {
  *path = made.folder->filePath(fileName);
  QString why;
  if (writePng(*path, image, &why)) return true;
  sayProblem(err,
             QStringLiteral("The made %1 cannot be stored for the run: %2").arg(fileName, why));
  return false;
}

bool makeBackground(TrackerInputs* in, MadeInputs* made, const MadeDestinations& where,
                    bool showProgress, std::ostream& out, std::ostream& err) {
  if (in->video.isEmpty()) {
    sayProblem(err,
               "--background auto makes the background from the video: give the video "
               "with --video.");
    return false;
  }
  // Starts at -1 so that 0% is printed too. If it is still -1 afterwards, no progress line was
  // begun and none needs ending.
  int shown = -1;
  const BackgroundEstimate estimate =
      estimateBackground(in->video, BackgroundSampling(), percentLine(err, showProgress, &shown));
  if (shown >= 0) err << '\n';
  if (estimate.background.empty()) {
    sayProblem(err, estimate.error + " Nothing was tracked.");
    return false;
  }
  const QStringList sentences = describeEstimate(estimate);
  // Names the lasting destination, although the image is first stored in the temporary folder.
  out << "made the background from " << estimate.sampledFrames.size()
      << " frames sampled evenly across the video's " << estimate.framesRead << " frames; "
      << estimate.restingSpots.size() << " spots where animals sat still; it goes to "
      << where.background.toStdString() << '\n';
  // The first sentence repeats the line above; the others are about the animals that sat still.
  for (int i = 1; i < sentences.size(); ++i)
    err << "vantrel-batch: Warning: " << sentences[i].toStdString() << '\n';
  // Kept in memory for makeMask, which then need not read the file back, and for keepMadeInputs.
  made->background = estimate.background;
  return writeMade(*made, made->background, QStringLiteral("background.png"), &in->background, err);
}

bool makeMask(TrackerInputs* in, MadeInputs* made, const MadeDestinations& where, std::ostream& out,
              std::ostream& err) {
  // Prefers the background just made; otherwise reads the given file. A path that is not a file
  // becomes an empty name, so it ends in the same message as an unreadable image.
  const cv::Mat background = made->background.empty()
                                 ? cv::imread(QFileInfo(in->background).isFile()
                                                  ? QFile::encodeName(in->background).toStdString()
                                                  : std::string(),
                                              cv::IMREAD_COLOR)
                                 : made->background;
  if (background.empty()) {
    sayProblem(err, QStringLiteral("--mask auto finds the dish in the background, but the "
                                   "background %1 cannot be read. Nothing was tracked.")
                        .arg(in->background));
    return false;
  }
  const DishCircle dish = findDish(background);
  // Finding no dish is not a failure: the mask request is cleared, made->mask stays empty, and the
  // run goes on without a mask.
  if (!dish.found) {
    in->mask.clear();
    out << dish.sentence.toStdString() << " The whole frame is tracked.\n";
    return true;
  }
  out << dish.sentence.toStdString() << " The mask goes to " << where.mask.toStdString() << '\n';
  made->mask = dishMask(background.size(), dish);
  return writeMade(*made, made->mask, QStringLiteral("mask.png"), &in->mask, err);
}

}  // namespace

bool makeAskedInputs(TrackerInputs* in, MadeInputs* made, const MadeDestinations& where,
                     bool showProgress, std::ostream& out, std::ostream& err) {
  // Both requests are read up front because the makers overwrite these fields with paths. With
  // neither asked for, no folder is created.
  const bool background = asksToMake(in->background), mask = asksToMake(in->mask);
  if (!background && !mask) return true;
  made->folder = std::make_unique<QTemporaryDir>();
  if (!made->folder->isValid()) {
    sayProblem(err, QStringLiteral("No temporary folder for the made inputs can be created: %1.")
                        .arg(made->folder->errorString()));
    return false;
  }
  if (background && !makeBackground(in, made, where, showProgress, out, err)) return false;
  return !mask || makeMask(in, made, where, out, err);
}

MadeDestinations besideSuggestion(const QString& suggestionFile) {
  const QFileInfo file(suggestionFile);
  // Only the last suffix is dropped: runs/day.1.ini gives runs/day.1_background.png and
  // runs/day.1_mask.png.
  const QString stem = file.dir().filePath(file.completeBaseName());
  return {stem + QStringLiteral("_background.png"), stem + QStringLiteral("_mask.png")};
}

bool destinationsFree(const TrackerInputs& in, const MadeDestinations& where, QString* why) {
  const std::pair<bool, QString> destinations[] = {{asksToMake(in.background), where.background},
                                                   {asksToMake(in.mask), where.mask}};
  // Only destinations of images that are asked for count; an existing mask file does not matter
  // when just the background is to be made.
  for (const auto& [asked, path] : destinations)
    if (asked && QFileInfo::exists(path)) {
      *why = QStringLiteral(
                 "The made input would be written over the existing file %1; move "
                 "it away or choose another name for the suggestion.")
                 .arg(path);
      return false;
    }
  return true;
}

// Each input path changes only after its image is written. If the mask fails, the background is
// already stored and its path updated.
bool keepMadeInputs(const MadeInputs& made, const MadeDestinations& where, TrackerInputs* in,
                    QString* why) {
  if (!made.background.empty()) {
    if (!writePng(where.background, made.background, why)) return false;
    in->background = where.background;
  }
  // Empty when no mask was asked for or no dish was found; in->mask then stays as it is.
  if (!made.mask.empty()) {
    if (!writePng(where.mask, made.mask, why)) return false;
    in->mask = where.mask;
  }
  return true;
}
