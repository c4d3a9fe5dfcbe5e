/*
 * Flattens retired and live tracks into observations ordered by frame and saves them as a set of
 * result files. forEachKrdObservation builds and sorts the rows and hands each to a visitor;
 * writeKrdColumns is such a visitor and spreads the fields over seven streams, one line per row,
 * so equal line numbers belong to the same observation. ICPTracker::outputKRD fills temporary
 * files reserved from an AtomicFileSet, adds settings, a CSV table and the caller's extras, and
 * commits last. A failure recorded in the set makes the remaining steps be skipped.
 */
#include "KrdWriter.h"

#include <QFile>
#include <QSettings>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "AtomicFileSet.h"
#include "ICPTracker.h"
#include "SettingsKeys.h"
#include "TrackingLog.h"
#include "TracksCsv.h"

namespace {

// Converting an out-of-range double to int is undefined, so the value is limited first: 12.9 gives
// 12, -12.9 gives -12, 1e12 gives 2147483647, and NaN or infinity gives 0.
int truncateToInt(double value) {
  if (!std::isfinite(value)) return 0;
  constexpr double lowest = std::numeric_limits<int>::min();
  constexpr double highest = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(value, lowest, highest));
}

void writeInt(std::ostream& out, int value) {
  // The longest line, "-2147483648\n", takes 12 characters plus the terminator.
  char line[16];
  const int length = std::snprintf(line, sizeof line, "%d\n", value);
  out.write(line, length);
}

struct Row {
  int frame;
  const Track* track;
};

}  // namespace

void forEachKrdObservation(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                           const std::vector<Model>& models, float frameRate,
                           const std::function<void(const KrdObservation&)>& visit,
                           const std::map<int, int>* idOf) {
  std::vector<Row> rows;
  for (const std::vector<Track*>* list : {&deadTracks, &tracks}) {
    for (const Track* track : *list) {
      if (!isWrittenToKrd(*track)) continue;
      const std::size_t poseCount = track->poses.size();
      for (std::size_t k = 0; k < poseCount; ++k)
        rows.push_back({track->startFrame + static_cast<int>(k), track});
    }
  }
  // Stable, so that within one frame the rows keep their insertion order: retired tracks first.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.frame < b.frame; });

  // Converted once per model rather than once per row. The array must outlive the loop below,
  // which takes pointers into its elements.
  std::vector<QByteArray> names;
  names.reserve(models.size());
  for (const Model& model : models) names.push_back(model.name.toLocal8Bit());

  // At 30 frames per second this is about 33.33, so frame 10 gets 333 ms. A rate of zero makes it
  // infinite, and truncateToInt then turns the times into 0.
  const float millisecondsPerFrame = 1000.0f / frameRate;
  // One object is overwritten for each row, so a visitor that wants to keep an observation has to
  // copy it.
  KrdObservation observation;
  for (const Row& row : rows) {
    const int f = row.frame;
    const Track& track = *row.track;
    observation.timeMs = truncateToInt(millisecondsPerFrame * static_cast<float>(f));
    observation.frame = f;
    // A model index outside the list gives an empty kind but still a row, which keeps the column
    // files aligned.
    observation.kind =
        track.modelIndex >= 0 && static_cast<std::size_t>(track.modelIndex) < names.size()
            ? names[track.modelIndex].constData()
            : "";
    // Without a map the iterator is only a placeholder, and the test of idOf on the next line
    // keeps it from being compared. A track the map does not list keeps its own id.
    const auto joined = idOf ? idOf->find(track.id) : std::map<int, int>::const_iterator();
    observation.id = idOf && joined != idOf->end() ? joined->second : track.id;
    // Positions are asked for one past the frame number. A track with startFrame 100 and three
    // poses is written as frames 100 to 102 and read with 101 to 103.
    observation.x = truncateToInt(track.getX(f + 1));
    observation.y = truncateToInt(track.getY(f + 1));
    observation.heading = static_cast<float>(track.getRotationAngle(f + 1));
    visit(observation);
  }
}

void writeKrdColumns(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                     const std::vector<Model>& models, float frameRate, const KrdStreams& out,
                     const std::map<int, int>* idOf) {
  // Enough for any finite float in %f: a sign, 39 digits, the point, six decimals and the newline
  // make 48 characters.
  char heading[64];
  forEachKrdObservation(
      deadTracks, tracks, models, frameRate,
      [&](const KrdObservation& row) {
        writeInt(out.timestamp, row.timeMs);
        writeInt(out.frames, row.frame);
        out.type << row.kind << '\n';
        writeInt(out.id, row.id);
        writeInt(out.x, row.x);
        writeInt(out.y, row.y);
        const int length =
            std::snprintf(heading, sizeof heading, "%f\n", static_cast<double>(row.heading));
        out.heading.write(heading, length);
      },
      idOf);
}

bool ICPTracker::outputKRD(const QString& projectDirectory, const QString& projectName,
                           QString* error, const std::vector<ResultFile>& extras,
                           const std::vector<std::pair<QString, QString>>& runNotes) {
  auto refuse = [&](const QString& message) {
    qCWarning(lcTracking).noquote() << message;
    if (error) *error = message;
    return false;
  };
  // Joined without a separator: "out/" and "run1" give out/run1, but "out" and "run1" give
  // outrun1.
  const QString folder = projectDirectory + projectName;
  if (folder.isEmpty())
    return refuse(QStringLiteral("could not save the KRD files: the project has no name"));

  std::error_code failure;
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // not an error.
  std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), failure);
  if (failure)
    return refuse(QStringLiteral("could not create folder %1: %2")
                      .arg(folder, QString::fromLocal8Bit(failure.message().c_str())));

  AtomicFileSet set(folder);
  std::array<std::ofstream, kKrdFileNames.size()> files;
  for (std::size_t i = 0; i < files.size() && !set.failed(); ++i) {
    const QString temporary = set.reserve(kKrdFileNames[i]);
    if (temporary.isEmpty()) break;
    files[i].open(QFile::encodeName(temporary).toStdString(), std::ios::binary | std::ios::trunc);
    if (!files[i]) set.fail(kKrdFileNames[i], QString::fromLocal8Bit(std::strerror(errno)));
  }

  // The column files and the CSV table below get the same id map, so a joined track has the same
  // id in both.
  const StitchResult joined = stitchedTracks();
  lastStitchJoins = joined.joins;
  if (!set.failed()) {
    // The braces follow the member order of KrdStreams, while files follows kKrdFileNames.
    // Reordering either one means changing these indices.
    writeKrdColumns(deadTracks, tracks, models, frameRate,
                    {files[0], files[1], files[6], files[5], files[2], files[3], files[4]},
                    &joined.idOf);
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Buffered data may reach the disk only on close, so a full disk can show up here first.
      // Clearing errno keeps an older, unrelated error out of the message; if it stays 0, the
      // generic text is used.
      errno = 0;
      files[i].close();
      if (files[i].fail() && !set.failed())
        set.fail(kKrdFileNames[i], errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                              : QStringLiteral("the data could not be written"));
    }
  }

  // The settings that produced these tracks, so that the run can be repeated.
  if (!set.failed()) {
    const QString settingsName = QStringLiteral("settings.ini");
    const QString temporary = set.reserve(settingsName);
    if (!temporary.isEmpty()) {
      QSettings store(temporary, QSettings::IniFormat);
      writeSettingsKeys(
          store, options(), overlayOptions(),
          SettingsPaths{backgroundPath, videoPath, maskPath, modelPath, projectDirectory});
      // Written after the fixed settings, so a note with the same key replaces that setting.
      for (const auto& [key, value] : runNotes) store.setValue(key, value);
      // Forces the write now; left to the destructor, a failure would come after status() had been
      // checked.
      store.sync();
      if (store.status() != QSettings::NoError)
        set.fail(settingsName, QStringLiteral("the settings could not be written"));
    }
  }

  // The same rows as one table, for R, pandas and spreadsheets.
  if (!set.failed()) {
    const QString temporary = set.reserve(QStringLiteral("tracks.csv"));
    if (!temporary.isEmpty()) {
      std::ofstream csv(QFile::encodeName(temporary).toStdString(),
                        std::ios::binary | std::ios::trunc);
      writeTracksCsv(deadTracks, tracks, models, frameRate, csv, &joined.idOf);
      csv.close();
      if (!csv)
        set.fail(QStringLiteral("tracks.csv"), QStringLiteral("the table could not be written"));
    }
  }

  // Every other file of the set: replaced together with the KRD files or not at all.
  for (const ResultFile& extra : extras) {
    if (set.failed()) break;
    const QString temporary = set.reserve(extra.name);
    if (temporary.isEmpty()) break;
    QString why;
    if (!extra.write(temporary, &why))
      set.fail(extra.name, why.isEmpty() ? QStringLiteral("the file could not be written") : why);
  }

  // Failures recorded in the set do not return where they happen; they reach the log and the
  // caller's error text from here.
  if (!set.commit()) return refuse(set.error());
  return true;
}
