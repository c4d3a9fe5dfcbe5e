/*
 * Handles the choice of inputs and output folder, and writes a tracked run to disk. The input
 * choices go through chooseInput, which settles unsaved corrections, closes an opened result set,
 * stores the path and loads a new tracker. The save methods first check that there is a current
 * tracker. Result sets and plots are then written through runBusy, which works on a second thread
 * while the window keeps painting, whereas the interaction report is written directly on the
 * calling thread. chooseProjectDirectory leaves projectPath empty or ending in a slash, so saveKRD
 * can append the set name to it.
 */
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <chrono>
#include <exception>
#include <future>

#include "FileDialogs.h"
#include "ResultPlots.h"
#include "ResultSet.h"
#include "Vantrel.h"

namespace {

// Each pattern in lower and upper case: the file dialog matches case-sensitively on Linux, and
// cameras write "CLIP0001.MP4".
QString patterns(const QStringList& extensions) {
  // Extensions come in lower case and without a dot: {"avi", "mp4"} becomes "*.avi *.AVI *.mp4
  // *.MP4". A mixed spelling such as "*.Mp4" is not in the list.
  QStringList both;
  for (const QString& extension : extensions)
    both << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
  return both.join(QLatin1Char(' '));
}

QString videoFileFilter() {
  return QObject::tr("Videos (%1);;All files (*)")
      .arg(patterns({"avi", "mp4", "mov", "mkv", "mpg", "mpeg", "m4v", "wmv"}));
}

QString imageFileFilter() {
  return QObject::tr("Images (%1);;All files (*)")
      .arg(patterns({"png", "jpg", "jpeg", "tif", "tiff", "bmp"}));
}

}  // namespace

// path is a reference to the member that holds this input, so the assignment below changes the
// window's state at once. The question about unsaved corrections comes before the dialog: if the
// user cancels there, the input, the label and the tracker stay untouched. Past that point the
// opened review is closed, even if the file dialog is then cancelled.
void Vantrel::chooseInput(QString& path, QLabel* label, const FileDialogRequest& request) {
  if (!settleUnsavedCorrections(tr("Choosing a new input"))) return;
  closeOpenedReview();
  path = askForPath(this, request);
  // A dialog never returns an empty chosen path: empty means the user cancelled, and the input
  // becomes unset again.
  if (path.isEmpty()) {
    // noneSelected is a text, not an empty string, so later code must ask chosen() whether an
    // input is set instead of testing for empty.
    path = noneSelected;
    label->setText(path.right(50));
  } else {
    lastPath = path;
    label->setText(shortenedPath(path));
  }
  // Runs after a cancelled dialog too, because unsetting an input also changes what the tracker is
  // built from.
  loadNewTracker();
}

void Vantrel::loadVideoFile() {
  chooseInput(videoPath, ui.videoFile,
              FileDialogRequest{FileDialogRequest::OpenFile, tr("Open Video File"), lastPath,
                                videoFileFilter()});
}

void Vantrel::loadBackgroundFile() {
  chooseInput(backgroundPath, ui.backgroundFile,
              FileDialogRequest{FileDialogRequest::OpenFile, tr("Open Background File"), lastPath,
                                imageFileFilter()});
}

void Vantrel::loadModelFile() {
  chooseInput(modelPath, ui.modelFile,
              FileDialogRequest{FileDialogRequest::ExistingDirectory,
                                tr("Select Model File Folder"), lastPath, QString()});
}

void Vantrel::chooseMaskFile() {
  chooseInput(maskPath, ui.maskFile,
              FileDialogRequest{FileDialogRequest::OpenFile, tr("Open Mask File"), lastPath,
                                imageFileFilter()});
}

void Vantrel::chooseProjectDirectory() {
  const QString directory =
      askForPath(this, FileDialogRequest{FileDialogRequest::ExistingDirectory,
                                         tr("Select KRD directory"), lastPath, QString()});
  // Cancelling resets the output to the current folder instead of keeping the earlier choice. The
  // slash added in the other branch is what lets saveKRD form "/data/" + "run1".
  if (directory.isEmpty()) {
    projectPath = QStringLiteral("");
  } else {
    lastPath = directory;
    projectPath = directory + QLatin1Char('/');
  }
  ui.projectDirectoryButton->setText(projectFolderText(projectPath));
}

// Expects a folder with or without closing slashes: "/data/sets//" is stripped to "/data/sets",
// shortened, and given one slash again. The size test keeps "/" from being stripped to nothing.
QString Vantrel::projectFolderText(const QString& folder) {
  if (folder.isEmpty()) return tr("(the current folder)");
  // The button shows the folder the result sets go into, with one closing slash.
  QString bare = folder;
  while (bare.size() > 1 && bare.endsWith(QLatin1Char('/'))) bare.chop(1);
  return shortenedPath(bare) + QLatin1Char('/');
}

void Vantrel::saveKRD() {
  if (!currentTracker()) {
    messageToStatusBar(
        QStringLiteral("Nothing to save yet: choose the video, background and model folder, "
                       "then track the video before saving KRD data."));
    return;
  }
  messageToStatusBar(QStringLiteral("saving KRD report..."));
  const QString projectName = ui.projectsavename->text();
  ResultSetContents contents;
  // The check boxes and the name are read here, on the window's thread, so the worker started by
  // runBusy gets plain values and touches no widget.
  contents.interactions = ui.saveReportcheckBox->isChecked();
  contents.plots = ui.savePlotscheckBox->isChecked();
  const bool withOverlay = ui.saveOverlayVideocheckBox->isChecked();
  QString error;
  const QString what =
      withOverlay ? tr("saving KRD data and drawing the overlay video") : tr("saving KRD data");
  // Capturing by reference works because runBusy returns only after the worker has finished, so
  // these locals outlive it.
  const bool saved = runBusy(what, &error, [&](QString* why) {
    return session_->saveResultSet(projectPath, projectName, contents, withOverlay, why);
  });
  if (saved) {
    messageToStatusBar(savedMessage(projectPath + projectName, contents, withOverlay));
  } else {
    messageToStatusBar(QStringLiteral("could not save KRD data: ") + error);
  }
}

QString Vantrel::savedMessage(const QString& folder, const ResultSetContents& contents,
                              bool withOverlayVideo) {
  QStringList extras;
  if (contents.interactions) extras << tr("the interaction report");
  if (contents.plots) extras << tr("the plots");
  if (withOverlayVideo) extras << tr("the overlay video %1").arg(kOverlayVideoFileName);
  // A relative folder such as "run1", which results when no project directory is chosen, is shown
  // as a full path so the user can find it.
  const QString where = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (extras.isEmpty()) return tr("Saved tracks.csv and the KRD files to %1").arg(where);
  // Both values go into one arg call, which fills the places in a single pass; a "%2" inside the
  // first text is then not taken for a place.
  return tr("Saved tracks.csv, the KRD files and %1 to %2").arg(extras.join(tr(" and ")), where);
}

void Vantrel::saveHTMLinteractions() {
  if (!currentTracker()) {
    messageToStatusBar(
        QStringLiteral("Nothing to report yet: choose the video, background and model folder, "
                       "then track the video before saving the interaction report."));
    return;
  }
  messageToStatusBar(QStringLiteral("saving interaction report..."));
  QString error;
  bool saved = false;
  // This call does not go through runBusy, so it needs its own catch to turn an exception into a
  // status message. The files go to the current folder, whatever projectPath says.
  try {
    saved = writeInteractionFiles(*currentTracker(), QStringLiteral("."), &error);
  } catch (const std::exception& e) {
    error = QString::fromLocal8Bit(e.what());
  }
  if (saved)
    messageToStatusBar(QStringLiteral("done saving interaction report"));
  else
    messageToStatusBar(QStringLiteral("could not save interaction report: ") + error);
}

void Vantrel::savePlots() {
  // Playing is refused because the worker reads the live tracks directly, and they must not change
  // while it draws.
  if (!currentTracker() || playing()) {
    messageToStatusBar(
        tr("Plots are drawn from tracked data: track the video, pause, then save "
           "the plots."));
    return;
  }
  const QString folder = (projectPath.isEmpty() ? QString() : projectPath + QLatin1Char('/')) +
                         ui.projectsavename->text();
  QString error;
  const bool saved = runBusy(tr("drawing the plots"), &error, [&](QString* why) {
    // mkpath also creates missing parents and succeeds when the folder is already there. An empty
    // folder text stands for the current directory.
    if (!QDir().mkpath(folder.isEmpty() ? QStringLiteral(".") : folder)) {
      *why = tr("the folder %1 cannot be created").arg(folder);
      return false;
    }
    const ICPTracker& run = *currentTracker();
    return writeResultPlots(folder.isEmpty() ? QStringLiteral(".") : folder, run.background(),
                            run.deadTracks, run.tracks, run.frameRate(), why);
  });
  if (saved)
    messageToStatusBar(
        tr("plots saved to %1").arg(folder.isEmpty() ? QStringLiteral(".") : folder));
  else
    messageToStatusBar(tr("could not save the plots: %1").arg(error));
}

// Call this from the window's thread. It blocks the caller but not the window, and returns what
// work returned, or false if work threw a std::exception. error may be null; it is written only on
// failure, so its earlier content survives a success.
bool Vantrel::runBusy(const QString& what, QString* error,
                      const std::function<bool(QString*)>& work) {
  // The work runs beside the event loop so the window keeps painting and answering; the controls
  // stay disabled meanwhile, so nothing can change the tracks it reads.
  QProgressBar busy;
  // A range of 0 to 0 makes Qt show a moving bar without a percentage, as work reports no
  // progress.
  busy.setRange(0, 0);
  busy.setMaximumWidth(120);
  statusBar()->addPermanentWidget(&busy);
  statusBar()->showMessage(what + QStringLiteral("..."));
  centralWidget()->setEnabled(false);
  std::string failure;
  QString why;
  auto result = std::async(std::launch::async, [&]() -> bool {
    try {
      return work(&why);
    } catch (const std::exception& e) {
      // The exception text is kept apart from why, so at the end it takes precedence over anything
      // work had written before it threw.
      failure = e.what();
      return false;
    }
  });
  QEventLoop loop;
  QTimer poll;
  // The timer asks every 20 ms without waiting, so the loop ends shortly after the worker does.
  // The loop holds back user input events, while paint and timer events still run.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
  });
  poll.start(20);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // get() also synchronises with the worker: failure and why are written on its thread and may be
  // read here only after this call.
  const bool ok = result.get();
  centralWidget()->setEnabled(true);
  // The bar is a local object, so it is taken out of the status bar before it is destroyed on
  // return.
  statusBar()->removeWidget(&busy);
  if (!ok && error) *error = failure.empty() ? why : QString::fromLocal8Bit(failure.c_str());
  return ok;
}
