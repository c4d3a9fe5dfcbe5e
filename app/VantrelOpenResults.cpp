/*
 * Opens a saved result set for review without tracking, and saves its corrected form as a new set.
 * openResultsFolder loads the tracks, video and background into an OpenedReview, hands the tracks
 * to the review panel and widens the frame controls to fit. While opened is set, it owns the
 * tracks and the video of the review. settleUnsavedCorrections guards the steps that would end a
 * review and relies on markSaved having been called after a successful save.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "FileDialogs.h"
#include "OpenedReview.h"
#include "Questions.h"
#include "Track.h"
#include "TrackReview.h"
#include "Vantrel.h"

namespace {

// OpenCV takes narrow strings, so the path is converted to the encoding the system uses for file
// names.
std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The set's video, when it is still where settings.ini says.
void openVideo(OpenedReview& review) {
  // A missing or unreadable video is no error here: the capture stays closed and the set can still
  // be reviewed.
  const QString& video = review.set.paths.video;
  if (video.isEmpty() || !QFileInfo(video).isFile()) return;
  review.video.open(localPath(video));
  if (review.video.isOpened())
    review.videoFrames = static_cast<int>(review.video.get(cv::CAP_PROP_FRAME_COUNT));
}

// The last frame any track of the set reaches.
int lastFrameOf(const OpenedResultSet& set) {
  // A track starting at frame 10 with 5 poses ends at 10 + 5 - 1 = 14. A set without tracks gives
  // 0.
  int last = 0;
  for (const auto& track : set.tracks)
    last = std::max(last, track->startFrame + static_cast<int>(track->poses.size()) - 1);
  return last;
}

}  // namespace

void Vantrel::openResults() {
  // Tracking is stopped first, so the run stands still while the questions and the folder dialog
  // are open.
  if (playing()) toggleTracking();
  if (!settleUnsavedCorrections(tr("Opening a result set"))) return;
  const QString folder = askForPath(
      this, FileDialogRequest{FileDialogRequest::ExistingDirectory,
                              tr("Open Results (a result set folder)"),
                              projectPath.isEmpty() ? lastPath : projectPath, QString()});
  // Cancelling here leaves the current review as it is; the old set is replaced only once a new
  // one has loaded.
  if (folder.isEmpty()) return;
  openResultsFolder(folder);
}

bool Vantrel::openResultsFolder(const QString& folder) {
  // The set is loaded into a separate object, so a folder that fails to open leaves the review in
  // use untouched.
  auto review = std::make_unique<OpenedReview>();
  QString error;
  if (!openResultSet(folder, review->set, &error)) {
    statusBar()->showMessage(error);
    return false;
  }
  openVideo(*review);
  if (!review->set.paths.background.isEmpty() && QFileInfo(review->set.paths.background).isFile())
    review->background = cv::imread(localPath(review->set.paths.background), cv::IMREAD_COLOR);

  opened = std::move(review);
  const OpenedResultSet& set = opened->set;
  // These pointers are borrowed; opened->set keeps ownership of the tracks.
  std::vector<Track*> tracks;
  for (const auto& track : set.tracks) tracks.push_back(track.get());
  QStringList kinds;
  for (const Model& kind : set.kinds) kinds << kind.name;
  reviewPanel->review({}, tracks, kinds);
  reviewPanel->setJunctions(set.junctions);

  // The larger end wins: a video of 300 frames ends at frame 299, but tracks reaching 320 make 320
  // the maximum. Lowering a maximum can move the spin box and so trigger its signal; by then
  // opened and the panel already hold the new set.
  const int lastFrame = std::max(lastFrameOf(set), opened->videoFrames - 1);
  ui.framesSlider->setMaximum(lastFrame);
  ui.framesspinBox->setMaximum(lastFrame);
  ui.toolbartabWidget->setCurrentWidget(reviewPanel);
  lastPath = set.folder;

  QStringList notes;
  notes << tr("Opened the result set %1: %2 identities.").arg(set.folder).arg(set.tracks.size());
  if (!set.runEnded.isEmpty()) notes << tr("It is a partial set: %1.").arg(set.runEnded);
  if (!opened->video.isOpened())
    notes << tr("Its video %1 cannot be opened, so no frames are shown; the tracks can still be "
                "corrected.")
                 .arg(set.paths.video);
  statusBar()->showMessage(notes.join(QLatin1Char(' ')));
  if (opened->video.isOpened() && !set.tracks.empty())
    showReviewFrame(set.tracks.front()->startFrame);
  return true;
}

void Vantrel::closeOpenedReview() {
  if (!opened) return;
  opened.reset();
  if (reviewPanel) reviewPanel->clear();
}

// Returns true when the caller may go on. Discard changes nothing here and leaves it to the
// following step to end the review.
bool Vantrel::settleUnsavedCorrections(const QString& step) {
  if (!reviewPanel || !reviewPanel->unsavedEdits()) return true;
  const UnsavedChoice choice = askAboutUnsaved(
      this, tr("Corrections not saved"),
      tr("%1 ends the review, and the corrections of the track list are not saved yet. Save them "
         "as a corrected set first, discard them, or cancel?")
          .arg(step));
  if (choice == UnsavedChoice::Cancel) return false;
  if (choice == UnsavedChoice::Save) {
    // saveCorrected returns nothing, so its success is read from the panel: the edits count as
    // saved only after markSaved.
    saveCorrected();
    // A save that failed keeps the corrections and the step waits.
    return !reviewPanel->unsavedEdits();
  }
  return true;
}

// Needs opened to be set, which saveCorrected checks. The new set goes beside the original:
// "/data/run1" is saved as "/data/run1_corrected". This relies on set.folder having no closing
// slash, since fileName() would then be empty.
void Vantrel::saveOpenedCorrected() {
  const OpenedResultSet& set = opened->set;
  const QFileInfo original(set.folder);
  const QString directory = original.absolutePath() + QLatin1Char('/');
  const QString name = original.fileName() + QStringLiteral("_corrected");
  // corrected owns the tracks and must live until the save is done; the plain pointers below only
  // refer to them.
  const std::vector<std::unique_ptr<Track>> corrected =
      reviewPanel->corrections()->correctedTracks();
  std::vector<Track*> tracks;
  for (const auto& track : corrected) tracks.push_back(track.get());

  ResultSetContents contents;
  contents.interactions = ui.saveReportcheckBox->isChecked();
  // The plots are drawn over the set's background; without it they are left out.
  contents.plots = ui.savePlotscheckBox->isChecked() && !opened->background.empty();
  std::vector<QString> kinds;
  for (const Model& kind : set.kinds) kinds.push_back(kind.name);
  std::ostringstream csv;
  reviewPanel->corrections()->writeCsv(csv, kinds);
  contents.corrections = csv.str();

  const SetSource source = setSourceOf(set, opened->background);
  QString error;
  const bool saved = runBusy(tr("saving the corrected tracks"), &error, [&](QString* why) {
    return writeResultSet(source, tracks, directory, name, contents, why);
  });
  if (!saved) {
    statusBar()->showMessage(tr("could not save the corrected tracks: %1").arg(error));
    return;
  }
  reviewPanel->markSaved();
  QString message =
      tr("Saved the corrected tracks (tracks.csv, the KRD files and corrections.csv) to %1")
          .arg(QDir::cleanPath(directory + name));
  // True only when plots were asked for but dropped for lack of a background, so the message says
  // why they are missing.
  if (ui.savePlotscheckBox->isChecked() && !contents.plots)
    message +=
        tr("; without plots, as the set's background %1 cannot be read").arg(set.paths.background);
  statusBar()->showMessage(message);
}
