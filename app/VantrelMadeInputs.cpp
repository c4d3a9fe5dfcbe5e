// Make Background from Video, Find Dish and Make Models from Video: the inputs made from the
// chosen video, saved beside it and put into the file fields. The work is the shared estimator's,
// dish finder's and model maker's.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <opencv2/imgcodecs.hpp>

#include "AtomicFolder.h"
#include "BackgroundEstimate.h"
#include "DishFinder.h"
#include "ModelMaker.h"
#include "Questions.h"
#include "ResultPlots.h"
#include "Vantrel.h"

namespace {

// "<video name><suffix>" in the video's folder.
QString besideInput(const QString& input, const QString& suffix) {
  // completeBaseName drops only the last extension: "/data/clip.01.mp4" with "_mask.png" gives
  // "/data/clip.01_mask.png".
  const QFileInfo file(input);
  return file.dir().filePath(file.completeBaseName() + suffix);
}

}  // namespace

// An input is unset in two forms, empty or noneSelected, the text chooseInput stores after a
// cancelled dialog. Both must be tested, or that text would be used as a file name.
bool Vantrel::chosen(const QString& path) const { return !path.isEmpty() && path != noneSelected; }

// Returns true without asking when nothing exists at the path. The callers ask before they write,
// and before the long video jobs, so a refusal costs no waiting.
bool Vantrel::mayReplace(const QString& path, const QString& title) {
  return !QFileInfo::exists(path) ||
         askToConfirm(this, title,
                      tr("%1 exists already. Replace it?").arg(QDir::toNativeSeparators(path)));
}

// Blocks its caller in a local event loop until the estimator has returned, also after Cancel: the
// flag only asks the worker to stop, and the result is still collected.
BackgroundEstimate Vantrel::estimateWithProgress(const QString& video) {
  QProgressDialog dialog(tr("Making the background from the video..."), tr("Cancel"), 0, 1000,
                         this);
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setMinimumDuration(0);
  // These two values are the only traffic between the threads while the work runs: progress comes
  // out, the cancel request goes in. They are atomic because both threads use them at once, and
  // the widgets are touched only by the timer on the window's thread.
  std::atomic<int> done{0};
  std::atomic<bool> cancel{false};
  // The video is read beside the event loop, so the dialog paints and its Cancel is heard.
  auto result = std::async(std::launch::async, [&] {
    return estimateBackground(video, BackgroundSampling(), [&](double fraction) {
      // The fraction is scaled to the dialog's range of 1000, so 0.25 becomes 250. The callback's
      // return value tells the estimator whether to go on.
      done = static_cast<int>(fraction * 1000);
      return !cancel.load();
    });
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    // The value stops at 999 because a QProgressDialog resets and hides itself on reaching its
    // maximum, which would happen here before the result is ready.
    dialog.setValue(std::min(done.load(), 999));
    if (dialog.wasCanceled()) cancel = true;
    if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
  });
  poll.start(30);
  loop.exec();
  return result.get();
}

void Vantrel::makeBackgroundFromVideo() {
  if (!chosen(videoPath)) {
    messageToStatusBar(tr("Choose the video first: the background is made from it."));
    return;
  }
  const QString target = besideInput(videoPath, QStringLiteral("_background.png"));
  if (!mayReplace(target, tr("Make Background from Video"))) return;
  const BackgroundEstimate estimate = estimateWithProgress(videoPath);
  // An empty image covers both a cancel and a failure; the cancelled flag decides which message is
  // shown. Nothing has been written at this point.
  if (estimate.background.empty()) {
    messageToStatusBar(estimate.cancelled
                           ? tr("Making the background was cancelled; nothing was saved.")
                           : estimate.error);
    return;
  }
  QString why;
  if (!writePng(target, estimate.background, &why)) {
    messageToStatusBar(tr("The background could not be saved: %1").arg(why));
    return;
  }
  // The input changes only after the file is on disk, and before loadNewTracker, so the new
  // tracker is built with this background.
  backgroundPath = target;
  ui.backgroundFile->setText(shortenedPath(target));
  loadNewTracker();
  // Shown after loadNewTracker, so a message from loading cannot replace this one.
  messageToStatusBar(tr("Saved the background as %1. ").arg(target) +
                     describeEstimate(estimate).join(QLatin1Char(' ')));
}

void Vantrel::findDishInBackground() {
  if (!chosen(backgroundPath)) {
    messageToStatusBar(tr("Choose or make the background first: the dish is found in it."));
    return;
  }
  const cv::Mat background =
      cv::imread(QFile::encodeName(backgroundPath).toStdString(), cv::IMREAD_COLOR);
  const DishCircle dish = findDish(background);
  if (!dish.found) {
    messageToStatusBar(dish.sentence + tr(" The mask was left as it was."));
    return;
  }
  // The mask is named after the video when one is chosen, otherwise after the background:
  // "clip.mp4" gives "clip_mask.png", while "clip_background.png" alone gives
  // "clip_background_mask.png".
  const QString target =
      besideInput(chosen(videoPath) ? videoPath : backgroundPath, QStringLiteral("_mask.png"));
  if (!mayReplace(target, tr("Find Dish"))) return;
  QString why;
  // The mask takes the background's size, so the two images match pixel for pixel.
  if (!writePng(target, dishMask(background.size(), dish), &why)) {
    messageToStatusBar(tr("The mask could not be saved: %1").arg(why));
    return;
  }
  maskPath = target;
  ui.maskFile->setText(shortenedPath(target));
  loadNewTracker();
  messageToStatusBar(dish.sentence + tr(" Saved the mask as %1.").arg(target));
}

// Works like estimateWithProgress, but counts steps whose total is known only once the maker
// reports it; until then the dialog keeps its initial range of 0 to 1.
MadeModels Vantrel::makeModelsWithProgress() {
  QProgressDialog dialog(tr("Making the models from the video: looking for animals alone..."),
                         tr("Cancel"), 0, 1, this);
  dialog.setObjectName(QStringLiteral("makeModelsProgress"));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setMinimumDuration(0);
  // Without these two settings the dialog could reset or close itself when a value reaches the
  // maximum.
  dialog.setAutoReset(false);
  dialog.setAutoClose(false);
  const QString video = videoPath, background = backgroundPath;
  // The mask is optional, unlike the video and background. An unset one is passed as an empty
  // string, so the noneSelected text never reaches the maker as a path.
  const QString mask = chosen(maskPath) ? maskPath : QString();
  std::atomic<int> examined{0}, total{0};
  std::atomic<bool> cancel{false};
  // The video is read beside the event loop, so the dialog paints and its Cancel is heard.
  auto result = std::async(std::launch::async, [&] {
    return makeModelsFromFiles(video, background, mask, ModelMakerOptions(),
                               [&](int done, int all) {
                                 total = all;
                                 examined = done;
                                 return !cancel.load();
                               });
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    // A total of 0 means the maker has not reported yet. With 40 steps the bar runs to 39 at most.
    if (total.load() > 0) {
      dialog.setMaximum(total.load());
      // The full bar waits for the result, so it never shows finished work still running.
      dialog.setValue(std::min(examined.load(), total.load() - 1));
    }
    if (dialog.wasCanceled()) cancel = true;
    if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
  });
  poll.start(30);
  loop.exec();
  MadeModels made = result.get();
  // A Cancel pressed just as the maker finished still means: change nothing.
  if (dialog.wasCanceled() && !made.cancelled) {
    // Starting from a fresh object drops the finished models, so the caller sees a plain cancel
    // and saves nothing.
    made = MadeModels();
    made.cancelled = true;
  }
  return made;
}

void Vantrel::makeModelsFromVideo() {
  if (!chosen(videoPath) || !chosen(backgroundPath)) {
    messageToStatusBar(tr("Choose the video and its background first (or make the background "
                          "from the video): the animals are found against the background."));
    return;
  }
  // The folder is replaced as a whole, and only when it holds made models and nothing else.
  const QString target = besideInput(videoPath, QStringLiteral("_models"));
  // Leftovers are cleared before the folder object is made, so they cannot affect the check that
  // follows.
  AtomicFolder::removeLeftovers(target);
  // The list of allowed file names comes from default options, as does the run in
  // makeModelsWithProgress. Both must use the same options, or the maker could produce more kinds
  // than the list covers.
  AtomicFolder folder(target, madeModelFileNames(ModelMakerOptions().grouping.mostKinds));
  QString why;
  if (!folder.usable(&why)) {
    messageToStatusBar(tr("The model folder %1 cannot be made: %2 Move it away first.")
                           .arg(target, why));
    return;
  }
  if (!mayReplace(target, tr("Make Models from Video"))) return;
  const MadeModels made = makeModelsWithProgress();
  // Tested before ok because a late Cancel yields a result in which only the cancelled flag was
  // set, with no error text to show.
  if (made.cancelled) {
    messageToStatusBar(tr("Making the models was cancelled; nothing was saved and the inputs "
                          "were left as they were."));
    return;
  }
  if (!made.ok) {
    messageToStatusBar(made.error);
    return;
  }
  // The order matters: the files are first written to the folder's working path, and commit runs
  // only if that succeeded. Both report through the same why.
  if (!writeMadeModels(made, folder.path(), &why) || !folder.commit(&why)) {
    messageToStatusBar(tr("The models could not be saved: %1").arg(why));
    return;
  }
  modelPath = target;
  ui.modelFile->setText(shortenedPath(target));
  loadNewTracker();
  QStringList kinds;
  // Each kind becomes a text such as "ant (12 animals, 34 px long)"; the length is rounded to
  // whole pixels.
  for (const MadeKind& kind : made.kinds)
    kinds << tr("%1 (%2 animals, %3 px long)")
                 .arg(kind.name)
                 .arg(kind.animals)
                 .arg(kind.length, 0, 'f', 0);
  messageToStatusBar(tr("Made %1 kind(s) from %2 isolated walking animals: %3; saved in %4. ")
                         .arg(made.kinds.size())
                         .arg(made.used)
                         .arg(kinds.join(QStringLiteral(", ")), target) +
                     made.warnings.join(QLatin1Char(' ')));
}
