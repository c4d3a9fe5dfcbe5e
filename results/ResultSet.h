#pragma once

#include <QString>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "TrackLinking.h"
#include "TrackStitching.h"

class ICPTracker;
class QSettings;
class Track;
struct Model;

// What a result set holds beside the seven KRD files, tracks.csv and settings.ini.
struct ResultSetContents {
  bool interactions = false;  // interaction_report.html and interactions.csv
  bool plots = false;         // trajectories.png and occupancy.png
  // Written into settings.ini beside the keys (for example where a run ended early and why).
  std::vector<std::pair<QString, QString>> runNotes;
  // corrections.csv (the edits that made a corrected set), written when not empty.
  std::string corrections;
  // Inputs made from the video for this run (vantrel-batch --background auto, --mask auto),
  // written when not empty as background.png and mask.png; settings.ini then names these files
  // in the set, so that the run can be repeated from the set alone.
  cv::Mat madeBackground;
  cv::Mat madeMask;
  // checkpoint.state (the tracker's state at a checkpoint, see TrackerCheckpoint.h), written when
  // not empty; a set written without it holds none, even where an earlier set had one.
  std::string checkpointState;
  // A finished overlay video (see OverlayReplay.h), copied into the set as overlay.avi when not
  // empty; a set written without it holds none.
  QString overlayVideoFile;
};

// The files of a set that hold the inputs made from the video.
inline const QString kMadeBackgroundFileName = QStringLiteral("background.png");
inline const QString kMadeMaskFileName = QStringLiteral("mask.png");

// The file of a corrected set that lists the corrections.
inline const QString kCorrectionsFileName = QStringLiteral("corrections.csv");

// The tracked video with the overlay drawn on it, in a set saved with it.
inline const QString kOverlayVideoFileName = QStringLiteral("overlay.avi");

// The per-identity table of distances and speeds, in every set.
inline const QString kSummaryFileName = QStringLiteral("summary.csv");

// What a set is written from besides its tracks: a tracker, or a result set opened for review.
struct SetSource {
  const std::vector<Model>* models = nullptr;  // the kinds, by the tracks' model index
  float frameRate = 0.0f;
  cv::Mat background;  // beneath the plots
  bool heldRows = true;
  double pixelsPerMm = 0.0;          // 0: no millimetre columns
  std::vector<double> decoderTimes;  // by frame, when the times follow them (see KrdWriter.h)
  // Fills settings.ini; finalFolder is where the set ends up.
  std::function<void(QSettings& store, const QString& finalFolder)> writeSettings;
};

// The files of one run, written into projectDirectory + projectName by the window's Save KRD and
// by vantrel-batch alike: the same run gives the same files. The set is replaced only when every
// file was written; on failure nothing of an earlier set is touched and *error (when given) says
// what failed.
// *joins (when given) gets the number of joins stitching made, or with linking the junctions
// where an identity went on in another track than the tracker's.
// *tracksWritten (when given) gets the number of tracks (or linked identities) the KRD files hold.
bool writeResultSet(const ICPTracker& tracker, const QString& projectDirectory,
                    const QString& projectName, const ResultSetContents& contents,
                    QString* error = nullptr, int* joins = nullptr, int* tracksWritten = nullptr);

// The same set of corrected tracks in place of the tracker's (with the tracker's models, frame
// rate, background and settings), not joined by stitching: the user decided which pieces are one
// animal.
bool writeResultSet(const ICPTracker& tracker, const std::vector<Track*>& tracks,
                    const QString& projectDirectory, const QString& projectName,
                    const ResultSetContents& contents, QString* error = nullptr);

// The same from a source other than a tracker (a result set opened for review).
bool writeResultSet(const SetSource& source, const std::vector<Track*>& tracks,
                    const QString& projectDirectory, const QString& projectName,
                    const ResultSetContents& contents, QString* error = nullptr);

// How the tracker's tracks join into animals under its stitching options (every track keeps its
// own id when joining is off).
StitchResult stitchedTracks(const ICPTracker& tracker);

// The tracks a result set is written from: the tracker's own, each under its stitched id, or,
// with linking on (linkgap), the linked identities, which replace the stitching.
struct WrittenTracks {
  std::vector<Track*> dead, live;
  bool linking = false;
  StitchResult stitched;
  LinkResult linked;
  const std::map<int, int>* idOf() const { return linking ? nullptr : &stitched.idOf; }
  int joins() const { return linking ? linked.links : stitched.joins; }
};
WrittenTracks tracksToWrite(const ICPTracker& tracker);

// How the tracker's tracks are linked under its options (maxGapFrames 0: linking is off).
LinkOptions linkOptionsOf(const ICPTracker& tracker);

// The junctions the linking decided, in the set when linking is on.
inline const QString kJunctionsFileName = QStringLiteral("junctions.csv");

// The interaction report and interactions.csv of the tracker's tracks into folder, as one set:
// both replaced or neither. Joined tracks carry their joined id.
bool writeInteractionFiles(const ICPTracker& tracker, const QString& folder,
                           QString* error = nullptr);
