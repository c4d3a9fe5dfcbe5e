/*
 * Connects a track review page to the main window and lets the user step through frames, link
 * identities and save corrected tracks. A review shows either the current run or a saved result
 * set held in opened, which takes precedence while it is set. startReview fills the page from the
 * run. After that, frame changes from the page or the spin box lead to showReviewFrame, which
 * seeks the matching video and draws the corrected tracks over it. Saving turns the panel's
 * corrections back into tracks and writes them under a separate name.
 */
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <cmath>
#include <exception>
#include <sstream>

#include "BodyCentre.h"
#include "OpenedReview.h"
#include "Overlay.h"
#include "Questions.h"
#include "ResultSet.h"
#include "Track.h"
#include "TrackReview.h"
#include "Vantrel.h"

namespace {

// OpenCV colours are ordered blue, green, red and QColor takes red, green, blue, so the indices
// run backwards: (255, 0, 0) becomes QColor(0, 0, 255), blue in both.
QColor qtColour(const cv::Scalar& bgr) {
  return QColor(static_cast<int>(bgr[2]), static_cast<int>(bgr[1]), static_cast<int>(bgr[0]));
}

// The animals at one frame: a ring where each is and its id in its kind's colour, drawn as the
// live overlay draws its labels (outlined, one legible size).
QPixmap reviewOverlay(const cv::Size& frameSize, const std::vector<std::unique_ptr<Track>>& tracks,
                      const std::vector<Model>& models, int frame) {
  QPixmap overlay(frameSize.width, frameSize.height);
  // A new pixmap has undefined contents, so it is cleared before anything is painted.
  overlay.fill(Qt::transparent);
  QPainter painter(&overlay);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = painter.font();
  font.setPixelSize(labelHeight(frameSize.height) + 4);
  font.setBold(true);
  for (const auto& track : tracks) {
    // Poses are stored from the track's first frame on. A track starting at frame 100 with 20
    // poses covers frames 100 to 119; frame 120 gives index 20 and is skipped.
    const int index = frame - track->startFrame;
    if (index < 0 || index >= static_cast<int>(track->poses.size())) continue;
    const Eigen::Matrix4f& pose = track->poses[static_cast<std::size_t>(index)];
    const QPointF at(pose(0, 3), pose(1, 3));
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // number.
    const bool known =
        track->modelIndex >= 0 && static_cast<std::size_t>(track->modelIndex) < models.size();
    // The ring's radius is half the model's largest dimension, or 10 pixels for an unknown kind.
    // Drawing raises it to at least 6, so a model 8 pixels long gets 6 instead of 4.
    const double reach =
        known ? models[static_cast<std::size_t>(track->modelIndex)].maxDimension / 2.0 : 10.0;
    const QColor colour = qtColour(kindColour(track->modelIndex));
    // A dashed ring marks a frame for which foundAt is false: the track has a pose there but was
    // not found.
    painter.setPen(QPen(
        colour, 2, track->foundAt(static_cast<std::size_t>(index)) ? Qt::SolidLine : Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at, std::max(6.0, reach), std::max(6.0, reach));
    QPainterPath text;
    text.addText(at + QPointF(std::max(6.0, reach) + 3, 6), font, QString::number(track->id));
    // The black stroke is centred on the glyph outline, so the fill must come second to cover its
    // inner half and leave a border outside the letters.
    painter.strokePath(text, QPen(Qt::black, 3));
    painter.fillPath(text, colour);
  }
  return overlay;
}

}  // namespace

void Vantrel::connectReview() {
  // A page beside the controls: the display keeps its width, and the pages theirs.
  reviewPanel = new TrackReviewPanel(ui.toolbartabWidget);
  ui.toolbartabWidget->addTab(reviewPanel, tr("Tracks"));
  connect(reviewPanel, &TrackReviewPanel::frameChosen, this,
          [this](int frame) { showReviewFrame(frame); });
  connect(reviewPanel, &TrackReviewPanel::tracksChanged, this, [this] {
    if (!playing()) showReviewFrame(ui.framesspinBox->value());
  });
  connect(reviewPanel, &TrackReviewPanel::message, this,
          [this](const QString& text) { statusBar()->showMessage(text); });
  connect(reviewPanel, &TrackReviewPanel::saveRequested, this, &Vantrel::saveCorrected);
  // A saved result set, opened for review and correction without tracking again.
  auto* file = new QMenu(tr("File"), ui.menuBar);
  file->setObjectName(QStringLiteral("menuFile"));
  ui.menuBar->insertMenu(ui.menuSettings->menuAction(), file);
  QAction* openSet = file->addAction(tr("Open Results..."));
  openSet->setObjectName(QStringLiteral("actionOpen_Results"));
  openSet->setToolTip(
      tr("Opens a saved result set folder on the Tracks page to review and "
         "correct its tracks"));
  connect(openSet, &QAction::triggered, this, &Vantrel::openResults);
  connect(ui.actionLink_Identities, &QAction::triggered, this, &Vantrel::linkIdentities);
  // During playback a new frame number just moves the page along; seeking the video for review
  // waits until the run is not playing.
  connect(ui.framesspinBox, &QSpinBox::valueChanged, this, [this](int frame) {
    reviewPanel->setCurrentFrame(frame);
    if (reviewPanel->reviewing() && !playing()) showReviewFrame(frame);
  });
}

void Vantrel::startReview() {
  if (!currentTracker() ||
      (currentTracker()->deadTracks.empty() && currentTracker()->tracks.empty()))
    return;
  // Dropping the opened set makes showReviewFrame and saveCorrected work on the run again.
  opened.reset();
  QStringList kinds;
  for (const Model& model : currentTracker()->models()) kinds << model.name;
  // The identities the saved set holds: linked over the whole run when linking is on.
  const WrittenTracks written = tracksToWrite(*currentTracker());
  reviewPanel->review(written.dead, written.live, kinds);
  // Without linking an empty list is passed, so junctions of an earlier review do not stay on the
  // page.
  reviewPanel->setJunctions(written.linking ? written.linked.junctions : std::vector<Junction>{});
  reviewPanel->setCurrentFrame(ui.framesspinBox->value());
  // At the end of the video the review is the next step; a pause keeps the page in use.
  if (videoFinished()) ui.toolbartabWidget->setCurrentWidget(reviewPanel);
}

void Vantrel::updateLinkAction() {
  const ICPTracker* tracker = currentTracker();
  const bool hasTracks = tracker && (!tracker->deadTracks.empty() || !tracker->tracks.empty());
  ui.actionLink_Identities->setEnabled(hasTracks && !playing());
}

void Vantrel::linkIdentities() {
  if (playing() || !currentTracker()) return;
  // A run whose settings do not link is linked over gaps of up to this long.
  constexpr double kFallbackGapSeconds = 2.0;
  constexpr int kFallbackGapFrames = 50;  // when the video does not say its frame rate
  const float rate = session_->frameRate();
  // At 25 frames per second the gap is 50 frames, at 29.97 it rounds from 59.94 to 60. A rate of
  // zero takes the fixed count.
  const int fallback =
      rate > 0.0f ? static_cast<int>(std::lround(kFallbackGapSeconds * rate)) : kFallbackGapFrames;
  if (!session_->linkIdentities(fallback)) {
    statusBar()->showMessage(
        tr("Nothing to link yet: no track of this run is long enough to be saved. "
           "Track more of the video, then link."));
    return;
  }
  showLinkedIdentities();
}

// Prefers the overlay redrawn with linked identities and falls back to the tracker's own image
// when the run is not linked or the redraw is empty. Without a tracker the result is an empty
// image.
cv::Mat Vantrel::runOverlay() const {
  const ICPTracker* tracker = currentTracker();
  if (!tracker) return cv::Mat();
  if (!session_->linked()) return tracker->visualizationImage();
  const cv::Mat redrawn = session_->redrawOverlay();
  return redrawn.empty() ? tracker->visualizationImage() : redrawn;
}

void Vantrel::showLinkedIdentities() {
  if (ui.display_pushButton->isChecked()) {
    const cv::Mat overlay = runOverlay();
    // A default-constructed cv::Mat has type CV_8UC1, so this test also rejects the empty image
    // runOverlay returns without a tracker.
    if (overlay.type() == CV_8UC4) updateVisualization(overlay);
  }
  const TrackingSession::LinkSummary& found = session_->linkSummary();
  QString message = tr("Linked identities: %1 tracks became %2 identities; %3 of the junctions "
                       "are uncertain (see the Tracks page).")
                        .arg(found.tracks)
                        .arg(found.identities)
                        .arg(found.uncertain);
  if (!found.ownGap)
    message += tr(" The settings do not link (link gap 0), so gaps of up to %1 frames were "
                  "bridged; saved results are linked only when the link gap is set.")
                   .arg(found.gapFrames);
  statusBar()->showMessage(message);
}

// Returns true without asking when there is no page yet or nothing unsaved; otherwise the user's
// answer decides.
bool Vantrel::mayDiscardCorrections() {
  if (!reviewPanel || !reviewPanel->unsavedEdits()) return true;
  return askToConfirm(this, tr("Play on"),
                      tr("Playing on continues the run from where it paused and discards the "
                         "corrections of the track list, which are not saved yet. Play on?"));
}

void Vantrel::showReviewFrame(int frame) {
  // Either source will do, but one must exist: without an opened set the code below dereferences
  // the tracker.
  if ((!currentTracker() && !opened) || !reviewPanel->reviewing()) return;
  try {
    cv::Mat image;
    // An opened set shows its own video; a run, the window's.
    cv::VideoCapture& source = opened ? opened->video : session_->frameCapture();
    if (!source.isOpened()) return;
    // Reading advances the capture by one frame, so each call seeks afresh, even for neighbouring
    // frames.
    source.set(cv::CAP_PROP_POS_FRAMES, frame);
    source.read(image);
    // A failed read, such as one past the end, leaves the current picture and position as they
    // were.
    if (image.empty()) return;
    showPlaybackPosition(frame);
    reviewPanel->setCurrentFrame(frame);
    updateVideoImage(image);
    // The overlay is drawn at the video's own size, so pose coordinates serve directly as pixels;
    // scaling to the display comes afterwards.
    const QPixmap overlay = reviewOverlay(
        cv::Size(image.cols, image.rows), reviewPanel->corrections()->correctedTracks(),
        opened ? opened->set.kinds : currentTracker()->models(), frame);
    ui.visualizationLabel->setPixmap(
        overlay.scaledToWidth(std::max(1, displayWidth), Qt::SmoothTransformation));
  } catch (const std::exception& e) {
    statusBar()->showMessage(
        tr("frame %1 cannot be shown: %2").arg(frame).arg(QString::fromLocal8Bit(e.what())));
  }
}

void Vantrel::saveCorrected() {
  if (opened && reviewPanel->reviewing()) {
    saveOpenedCorrected();
    return;
  }
  if (!currentTracker() || !reviewPanel->reviewing()) {
    statusBar()->showMessage(
        tr("Nothing to save: track a video and pause or let it finish, "
           "then correct its tracks."));
    return;
  }
  const QString name = ui.projectsavename->text() + QStringLiteral("_corrected");
  const std::vector<std::unique_ptr<Track>> corrected =
      reviewPanel->corrections()->correctedTracks();
  std::vector<Track*> tracks;
  // These pointers are borrowed from corrected, which must outlive the write below.
  for (const auto& track : corrected) tracks.push_back(track.get());
  // A correction moves poses between identities; each keeps the body centre it was tracked with.
  std::vector<Track*> tracked = currentTracker()->deadTracks;
  // The live tracks are appended to a copy, so the tracker's own list of dead tracks is unchanged.
  tracked.insert(tracked.end(), currentTracker()->tracks.begin(), currentTracker()->tracks.end());
  carryBodyCentres(tracked, tracks);
  ResultSetContents contents;
  contents.interactions = ui.saveReportcheckBox->isChecked();
  contents.plots = ui.savePlotscheckBox->isChecked();
  std::vector<QString> kinds;
  for (const Model& model : currentTracker()->models()) kinds.push_back(model.name);
  std::ostringstream csv;
  reviewPanel->corrections()->writeCsv(csv, kinds);
  contents.corrections = csv.str();

  QString error;
  const bool saved = runBusy(tr("saving the corrected tracks"), &error, [&](QString* why) {
    return writeResultSet(*currentTracker(), tracks, projectPath, name, contents, why);
  });
  // A failed write returns before markSaved, so the corrections are not marked as saved.
  if (!saved) {
    statusBar()->showMessage(tr("could not save the corrected tracks: %1").arg(error));
    return;
  }
  reviewPanel->markSaved();
  statusBar()->showMessage(
      tr("Saved the corrected tracks (tracks.csv, the KRD files and corrections.csv) to %1")
          .arg(QDir::cleanPath(QFileInfo(projectPath + name).absoluteFilePath())));
}
