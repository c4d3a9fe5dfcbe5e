#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "Model.h"
#include "ResultSet.h"
#include "SettingsKeys.h"
#include "TrackLinking.h"
#include "TrackerOptions.h"

class Track;

// A result set read back from its folder for review and correction: one track per id of
// tracks.csv, the kinds they name, the settings that produced them and the junctions of the
// identity linking.
struct OpenedResultSet {
  OpenedResultSet();
  ~OpenedResultSet();
  OpenedResultSet(const OpenedResultSet&) = delete;
  OpenedResultSet& operator=(const OpenedResultSet&) = delete;

  QString folder;  // as chosen, without a closing slash
  std::vector<std::unique_ptr<Track>> tracks;
  // The kinds by the tracks' model index: the model folder's images in the order the tracker
  // numbers them (when the folder is still there), then any other kind tracks.csv names. Only
  // the names are set.
  std::vector<Model> kinds;
  // The video's frame rate when it can be opened, else the rate the time column was written at.
  float frameRate = 25.0f;
  // By frame: a time the KRD writer turns back into the set's own time_ms (-1 for frames
  // without a row), so that a corrected set keeps the times of the rows it was made from.
  std::vector<double> writerTimes;
  TrackerOptions options;
  OverlayOptions overlay;
  SettingsPaths paths;              // the inputs settings.ini names
  QString runEnded;                 // settings.ini's note when the run ended before the video did
  std::vector<Junction> junctions;  // of junctions.csv, empty without linking
  bool hasJunctions = false;        // the set holds junctions.csv
};

// Reads the set in folder. Returns false with *error set to a sentence for the user when the
// folder is not a result set, lacks files a set always holds, or a table cannot be read.
bool openResultSet(const QString& folder, OpenedResultSet& set, QString* error);

// What a corrected set of an opened one is written from: its kinds, times, plots' background
// (background when not empty) and its settings.ini carried over key by key.
SetSource setSourceOf(const OpenedResultSet& set, const cv::Mat& background);
