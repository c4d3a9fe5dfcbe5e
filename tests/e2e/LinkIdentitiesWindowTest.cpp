// Link Identities in the window: ants cross and meet, the run is paused and linked, and the ids
// the display labels the tracks with are the ids of the set saved at that moment; the action is
// offered only for a paused or finished run with tracks, and the linked view ends when the run
// goes on or starts over.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <cstdio>
#include <map>
#include <string>

#include "../app/WindowFixtures.h"
#include "E2EFixtures.h"
#include "KrdWriter.h"

namespace {

constexpr int kFrames = 200;

// Ants whose routes cross and meet, with noise and compression: the tracker mixes up some of
// them in their contacts, so linking has identities to hand from one track to another.
void writeCrossingArena(const TempDir& dir) {
  ArenaSettings settings;
  settings.frameCount = kFrames;
  settings.seed = 12;
  settings.noiseSigma = 3;
  settings.jpegQuality = 75;
  settings.kinds = darkKinds(2);
  settings.plans = encounterPlans(settings, 12, 5, 1, 2.5);
  std::string error;
  ASSERT_TRUE(ArenaGenerator(settings).writeFolder(dir.fileStd(""), &error)) << error;
}

// The demo settings with one key changed, written into dir.
QString demoSettingsWith(const TempDir& dir, const QString& key, const QString& value) {
  QFile demo(QStringLiteral(VANTREL_DEMO_SETTINGS));
  EXPECT_TRUE(demo.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(demo.readAll());
  text.replace(QRegularExpression(QStringLiteral("(^|\n)%1=[^\n]*").arg(key)),
               QStringLiteral("\\1%1=%2").arg(key, value));
  const QString path = dir.file("settings.ini");
  QFile out(path);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(text.toUtf8());
  return path;
}

void playToTheEnd(Vantrel& window) {
  if (!window.playing()) window.toggleTracking();
  for (int guard = 0; !window.videoFinished() && guard < 1000; ++guard) windowtest::tick(window);
  ASSERT_TRUE(window.videoFinished());
}

// A row of tracks.csv as written: x, y and heading.
using CsvRows = std::map<std::pair<int, int>, std::string>;  // (frame, id) -> "x,y,heading"

CsvRows readTracksCsv(const QString& path) {
  CsvRows rows;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QList<QByteArray> lines = file.readAll().split('\n');
  for (int i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].split(',');  // frame,time_ms,id,kind,x,y,heading,...
    if (f.size() < 7) continue;
    rows[{f[0].toInt(), f[2].toInt()}] = (f[4] + "," + f[5] + "," + f[6]).toStdString();
  }
  return rows;
}

// What tracks.csv writes for a track's row on frame.
std::string rowOf(const Track& track, int frame) {
  char text[96];
  std::snprintf(text, sizeof text, "%d,%d,%f", static_cast<int>(track.reportedX(frame + 1)),
                static_cast<int>(track.reportedY(frame + 1)),
                static_cast<double>(static_cast<float>(track.getRotationAngle(frame + 1))));
  return text;
}

// The frame of a track's latest row, as the KRD rows number frames.
int latestRow(const Track& track) {
  return track.startFrame + static_cast<int>(track.poses.size()) - 1;
}

}  // namespace

TEST(LinkIdentitiesWindow, LabelsAreTheIdsOfTheSavedSetAndLastUntilTheRunGoesOn) {
  windowtest::clearUserSettings();
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeCrossingArena(dir));
  Vantrel window;
  QAction* link = window.ui.actionLink_Identities;
  EXPECT_FALSE(link->isEnabled()) << "no run";

  ASSERT_NO_FATAL_FAILURE(chooseInputs(window, dir, QStringLiteral(VANTREL_DEMO_SETTINGS)));
  EXPECT_FALSE(link->isEnabled()) << "a run without tracks";
  window.toggleTracking();
  for (int frame = 0; frame < kFrames - 20; ++frame) {
    windowtest::tick(window);
    ASSERT_FALSE(link->isEnabled()) << "while playing";
  }
  window.toggleTracking();
  ASSERT_TRUE(link->isEnabled()) << "paused with tracks";

  link->trigger();
  const TrackingSession& session = window.session();
  ASSERT_TRUE(session.linked());
  EXPECT_TRUE(
      window.statusBar()->currentMessage().contains(QStringLiteral("%1 tracks became %2 identities")
                                                        .arg(session.linkSummary().tracks)
                                                        .arg(session.linkSummary().identities)))
      << window.statusBar()->currentMessage().toStdString();

  // The set saved now is linked under the run's own gap (linkgap in the demo settings).
  window.projectPath = dir.path() + "/";
  window.form().projectsavename->setText("paused");
  window.saveKRD();
  const CsvRows saved = readTracksCsv(dir.file("paused/tracks.csv"));
  ASSERT_FALSE(saved.empty());

  // Every row of the tracker the display would label carries the id the saved set gives it.
  const ICPTracker& tracker = *window.currentTracker();
  int labelled = 0, renamed = 0;
  for (const auto* list : {&tracker.deadTracks, &tracker.tracks})
    for (const Track* track : *list)
      for (std::size_t k = 0; k < track->poses.size(); ++k) {
        const int frame = track->startFrame + static_cast<int>(k);
        const int id = session.linkedIdentity(track->id, frame);
        // Rows where the track was lost are not written (heldrows=0 in the demo settings).
        if (id < 0 || !track->foundAt(k)) continue;
        ++labelled;
        if (id != track->id) ++renamed;
        const auto row = saved.find({frame, id});
        ASSERT_NE(row, saved.end()) << "track " << track->id << " frame " << frame << " id " << id;
        EXPECT_EQ(row->second, rowOf(*track, frame))
            << "track " << track->id << " frame " << frame << " id " << id;
      }
  EXPECT_GT(labelled, 100);
  EXPECT_GT(renamed, 0) << "the crossings must give linking something to change";
  // The labels on the frame shown are those ids at each live track's latest row.
  const std::map<int, int> shown = session.shownIds();
  EXPECT_FALSE(shown.empty());
  for (const auto& [trackId, id] : shown) {
    const Track* track = nullptr;
    for (const Track* live : tracker.tracks)
      if (live->id == trackId) track = live;
    ASSERT_TRUE(track);
    EXPECT_EQ(id, session.linkedIdentity(trackId, latestRow(*track)));
  }

  // Playing on: the tracker's own ids again; at the end the run's linkgap links by itself.
  window.toggleTracking();
  windowtest::tick(window);
  EXPECT_FALSE(session.linked());
  ASSERT_NO_FATAL_FAILURE(playToTheEnd(window));
  EXPECT_TRUE(session.linked());
  EXPECT_TRUE(link->isEnabled());

  // RESET starts over: nothing linked, nothing to link.
  window.icpReset();
  EXPECT_FALSE(session.linked());
  EXPECT_FALSE(link->isEnabled());
}

// Without linkgap the run is not linked at its end; the action links over 2 s of video and says
// so, and the overlay is drawn anew with the identities.
TEST(LinkIdentitiesWindow, ARunThatDoesNotLinkIsLinkedOverTwoSecondsOnRequest) {
  windowtest::clearUserSettings();
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeSeparatedArena(dir, 3));
  Vantrel window;
  ASSERT_NO_FATAL_FAILURE(
      chooseInputs(window, dir, demoSettingsWith(dir, QStringLiteral("linkgap"), "0")));
  ASSERT_NO_FATAL_FAILURE(playToTheEnd(window));
  const TrackingSession& session = window.session();
  EXPECT_FALSE(session.linked());
  const cv::Mat own = window.currentTracker()->visualizationImage().clone();
  ASSERT_EQ(own.type(), CV_8UC4);
  // Drawn again without identities, the overlay is the tracker's own, pixel for pixel.
  EXPECT_EQ(cv::norm(session.redrawOverlay(), own, cv::NORM_INF), 0.0);

  ASSERT_TRUE(window.ui.actionLink_Identities->isEnabled());
  window.ui.actionLink_Identities->trigger();
  ASSERT_TRUE(session.linked());
  EXPECT_FALSE(session.linkSummary().ownGap);
  EXPECT_EQ(session.linkSummary().gapFrames, 50) << "2 s at 25 frames a second";
  EXPECT_TRUE(window.statusBar()->currentMessage().contains(QStringLiteral("up to 50 frames")))
      << window.statusBar()->currentMessage().toStdString();
  // Separated ants keep their tracks: linked, each is its own identity, and the overlay with
  // the identities is the same picture.
  for (const Track* track : window.currentTracker()->tracks) {
    if (isWrittenToKrd(*track)) {
      EXPECT_EQ(session.linkedIdentity(track->id, latestRow(*track)), track->id);
    }
  }
  EXPECT_EQ(cv::norm(session.redrawOverlay(), own, cv::NORM_INF), 0.0);
}
