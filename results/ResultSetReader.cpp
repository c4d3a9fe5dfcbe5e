/*
 * Opens the folder of a saved result set and turns it back into tracks, kinds, junctions and
 * settings in an OpenedResultSet, which setSourceOf then offers to writeResultSet. openResultSet
 * first checks that the files it requires are there, then runs the readers in a fixed order, since
 * each relies on what came before: the settings give the model folder and the held-pose option,
 * and the track rows give the times that the frame rate may be taken from. The readers share the
 * set and append to it, and each reports failure by returning false with a message in *error.
 */
#include "ResultSetReader.h"

#include <Eigen/Geometry>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <map>
#include <opencv2/videoio.hpp>

#include "KrdWriter.h"
#include "ModelLibrary.h"
#include "Track.h"

namespace {

const QString kSettingsFileName = QStringLiteral("settings.ini");
const QString kTracksFileName = QStringLiteral("tracks.csv");

// The fields of one CSV record (RFC 4180 quotes, no line breaks inside a field).
QStringList csvFields(const QString& line) {
  // Starts with one empty field, so that back() is valid from the first character and an empty
  // line yields one field. A comma opens the next field, so "a,,b" gives three, the middle one
  // empty.
  QStringList fields(QString{});
  bool quoted = false;
  for (int i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one quote character, and the second is skipped.
      // This test must come before the one for a closing quote: "a ""b""" in the file reads as a
      // "b".
      if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
        fields.back() += c;
        ++i;
      } else if (c == QLatin1Char('"')) {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c == QLatin1Char(',')) {
      fields << QString();
    } else if (c != QLatin1Char('\r')) {
      // A carriage return outside quotes is dropped, since the table is split at line feeds only
      // and a CRLF file would otherwise leave one in the last field.
      fields.back() += c;
    }
  }
  return fields;
}

// A table read into its header's column numbers and its records.
struct Table {
  std::map<QString, int> column;
  std::vector<QStringList> rows;
  // Gives -1 for a column the header lacks; callers must test for it before using the number as an
  // index.
  int at(const QString& name) const {
    const auto found = column.find(name);
    return found == column.end() ? -1 : found->second;
  }
};

// Writes through error without testing it, so callers must pass a valid pointer. Blank lines, such
// as the one after a final line feed, make no row.
bool readTable(const QString& path, Table& table, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QObject::tr("%1 cannot be read: %2.").arg(path, file.errorString());
    return false;
  }
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  if (lines.isEmpty() || lines.front().trimmed().isEmpty()) {
    *error = QObject::tr("%1 is empty.").arg(path);
    return false;
  }
  const QStringList header = csvFields(lines.front());
  for (int i = 0; i < header.size(); ++i) table.column[header[i].trimmed()] = i;
  for (int i = 1; i < lines.size(); ++i)
    if (!lines[i].trimmed().isEmpty()) table.rows.push_back(csvFields(lines[i]));
  return true;
}

// One record of tracks.csv for one id. The heading is in radians, and kind is an index into the
// set's kinds, or -1 where the file names none.
struct Row {
  int frame = 0;
  int timeMs = 0;
  double x = 0, y = 0, heading = 0;
  bool found = true;
  int kind = -1;
};

// The translation is applied before the rotation, so x and y end up in the matrix unrotated and
// the heading turns the animal about its own position. The pose lies in the plane z = 0.
Eigen::Matrix4f planarPose(double x, double y, double heading) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.translate(Eigen::Vector3f(static_cast<float>(x), static_cast<float>(y), 0.0f));
  a.rotate(Eigen::AngleAxisf(static_cast<float>(heading), Eigen::Vector3f::UnitZ()));
  return a.matrix();
}

// One track from an id's rows (in frame order); a frame without a row holds the pose before it,
// lost, as the tracker holds an animal it does not see.
// Without held rows a track's lost frames at its end are no rows: a track of ten poses may come
// back shorter than the KRD files take. Poses held after its last row, which such a set does not
// write either, keep it in the set.
std::unique_ptr<Track> trackOf(int id, const std::vector<Row>& rows, bool heldRows) {
  // Needs at least one row; readTracks makes an entry for an id only when it adds a row to it.
  auto track = std::make_unique<Track>(rows.front().frame, pcl::PointXYZRGB(), id);
  // The first row decides the kind of the whole track; the kinds in later rows are not looked at.
  track->modelIndex = rows.front().kind;
  track->startFrame = rows.front().frame;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0)
      for (int f = rows[r - 1].frame + 1; f < rows[r].frame; ++f) {
        // The index is taken before the pose is added, so it is that of the new pose. Rows at
        // frames 10 and 13 give four poses, with 1 and 2 lost for frames 11 and 12.
        track->lostPoseIndices.push_back(static_cast<int>(track->poses.size()));
        track->poses.push_back(track->poses.back());
      }
    if (!rows[r].found) track->lostPoseIndices.push_back(static_cast<int>(track->poses.size()));
    track->poses.push_back(planarPose(rows[r].x, rows[r].y, rows[r].heading));
  }
  // Ends only once isWrittenToKrd accepts the track. With held rows nothing is added here.
  while (!heldRows && !isWrittenToKrd(*track)) {
    track->lostPoseIndices.push_back(static_cast<int>(track->poses.size()));
    track->poses.push_back(track->poses.back());
  }
  // nextFrame counts the poses added above, while endFrame stays at the last row. Rows for frames
  // 10 to 13 give nextFrame 14 and endFrame 13; each added pose moves only nextFrame.
  track->nextFrame = track->startFrame + static_cast<int>(track->poses.size());
  track->endFrame = rows.back().frame;
  track->isNew = false;
  track->confirmed = true;
  return track;
}

// Finds a kind by name or appends it with nothing but its name. Appending leaves the indices
// already given to rows valid.
int kindIndex(std::vector<Model>& kinds, const QString& name) {
  if (name.isEmpty()) return -1;
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i].name == name) return static_cast<int>(i);
  Model kind;
  kind.name = name;
  kinds.push_back(kind);
  return static_cast<int>(kinds.size()) - 1;
}

bool readTracks(const QString& path, OpenedResultSet& set, std::map<int, int>& timeOfFrame,
                QString* error) {
  Table table;
  if (!readTable(path, table, error)) return false;
  const int cFrame = table.at("frame"), cTime = table.at("time_ms"), cId = table.at("id"),
            cKind = table.at("kind"), cX = table.at("x"), cY = table.at("y"),
            cHeading = table.at("heading_rad"), cFound = table.at("found");
  for (int c : {cFrame, cTime, cId, cKind, cX, cY, cHeading, cFound})
    if (c < 0) {
      *error = QObject::tr(
                   "%1 lacks the columns frame, time_ms, id, kind, x, y, heading_rad and "
                   "found that every tracks.csv has.")
                   .arg(path);
      return false;
    }
  // A record may carry further columns but must reach the rightmost one needed: if that is column
  // 7, it needs at least 8 fields.
  const int last = std::max({cFrame, cTime, cId, cKind, cX, cY, cHeading, cFound});
  std::map<int, std::vector<Row>> byId;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const QStringList& f = table.rows[i];
    bool ok = f.size() > last;
    Row row;
    int id = 0;
    if (ok) {
      // Seven flags for eight columns, because the kind is text and cannot fail to parse.
      bool each[7];
      row.frame = f[cFrame].toInt(&each[0]);
      row.timeMs = f[cTime].toInt(&each[1]);
      id = f[cId].toInt(&each[2]);
      row.x = f[cX].toDouble(&each[3]);
      row.y = f[cY].toDouble(&each[4]);
      row.heading = f[cHeading].toDouble(&each[5]);
      row.found = f[cFound].toInt(&each[6]) != 0;
      ok = std::all_of(std::begin(each), std::end(each), [](bool b) { return b; });
    }
    // A negative frame is refused because openResultSet later uses frames as indices into
    // writerTimes.
    if (!ok || row.frame < 0) {
      *error = QObject::tr(
                   "Line %1 of %2 cannot be read; the file may have been edited or cut "
                   "off.")
                   .arg(i + 2)
                   .arg(path);
      return false;
    }
    row.kind = kindIndex(set.kinds, f[cKind]);
    timeOfFrame[row.frame] = row.timeMs;
    byId[id].push_back(row);
  }
  // Tracks are added only after every row has parsed, in ascending order of id. The rows of an id
  // may stand in any order in the file, but trackOf needs them sorted by frame.
  for (auto& [id, rows] : byId) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.frame < b.frame; });
    set.tracks.push_back(trackOf(id, rows, set.options.writeHeldPoses));
  }
  return true;
}

bool readJunctions(const QString& path, OpenedResultSet& set, QString* error) {
  Table table;
  if (!readTable(path, table, error)) return false;
  const int cBefore = table.at("frame_before"), cFrame = table.at("frame"), cId = table.at("id"),
            cFrom = table.at("from_track"), cTo = table.at("to_track"),
            cRival = table.at("rival_id"), cMargin = table.at("margin"),
            cUncertain = table.at("uncertain");
  if (std::min({cBefore, cFrame, cId, cFrom, cTo, cRival, cMargin, cUncertain}) < 0) {
    *error = QObject::tr("%1 lacks the columns a junctions table has.").arg(path);
    return false;
  }
  // More lenient than readTracks: a short record is skipped, and an integer that does not parse
  // counts as 0.
  for (const QStringList& f : table.rows) {
    if (f.size() <= std::max({cBefore, cFrame, cId, cFrom, cTo, cRival, cMargin, cUncertain}))
      continue;
    Junction j;
    j.frameBefore = f[cBefore].toInt();
    j.frame = f[cFrame].toInt();
    j.id = f[cId].toInt();
    j.fromTrack = f[cFrom].toInt();
    j.toTrack = f[cTo].toInt();
    j.rivalId = f[cRival].toInt();
    bool ok = false;
    j.margin = f[cMargin].toDouble(&ok);
    // The uncertain column decides where the margin is no number (no rival at all).
    const bool uncertain = f[cUncertain].toInt() != 0;
    // A margin that parses and agrees with the column is kept as written. Otherwise the column
    // picks the value: 0.0 for uncertain, a million times kUncertainMargin for certain.
    if (!ok || j.uncertain() != uncertain) j.margin = uncertain ? 0.0 : kUncertainMargin * 1e6;
    set.junctions.push_back(j);
  }
  return true;
}

// The kinds in the order the tracker numbered them, when the model folder is still there.
void readKindOrder(OpenedResultSet& set) {
  // Without the folder the kinds stay empty here, and kindIndex numbers them in the order
  // tracks.csv first names them.
  if (set.paths.model.isEmpty() || !QFileInfo(set.paths.model).isDir()) return;
  for (Model& model : readModelFiles(set.paths.model)) {
    Model kind;
    kind.name = model.name;
    kind.path = model.path;
    set.kinds.push_back(kind);
  }
}

// The rate the time column was written at: the video's when it opens, else from the rows.
float frameRateOf(const OpenedResultSet& set, const std::map<int, int>& timeOfFrame) {
  if (!set.paths.video.isEmpty() && QFileInfo(set.paths.video).isFile()) {
    cv::VideoCapture video(QFile::encodeName(set.paths.video).toStdString());
    const double fps = video.isOpened() ? video.get(cv::CAP_PROP_FPS) : 0.0;
    if (fps > 0.0 && fps < 10000.0) return static_cast<float>(fps);
  }
  // Goes back from the last frame because times are whole milliseconds, and the rounding weighs
  // less over a long time: frame 1 at 33 ms gives 30.3, frame 300 at 10000 ms gives 30.
  for (auto row = timeOfFrame.rbegin(); row != timeOfFrame.rend(); ++row)
    if (row->first > 0 && row->second > 0)
      return static_cast<float>(1000.0 * row->first / row->second);
  return 25.0f;
}

}  // namespace

// Defined here, where Track is a complete type, as deleting one through a unique_ptr requires.
OpenedResultSet::OpenedResultSet() = default;
OpenedResultSet::~OpenedResultSet() = default;

// Expects a freshly made set: kinds, tracks and junctions are appended to whatever it holds, and a
// failure after the file checks can leave it partly filled.
bool openResultSet(const QString& chosen, OpenedResultSet& set, QString* error) {
  QString ignored;
  if (!error) error = &ignored;
  const QString folder = QDir::cleanPath(chosen);
  const QDir dir(folder);
  if (!QFileInfo(folder).isDir()) {
    *error =
        QObject::tr("%1 is not a folder. Choose the folder of a saved result set.").arg(folder);
    return false;
  }
  // Two lists tell a wrong folder, where nothing is present, from a damaged set, where the message
  // names what is missing. The junctions table is optional and not part of this check.
  QStringList present, missing;
  for (const QString& name : QStringList{kSettingsFileName, kTracksFileName})
    (dir.exists(name) ? present : missing) << name;
  for (const char* name : kKrdFileNames)
    (dir.exists(QString::fromLatin1(name)) ? present : missing) << QString::fromLatin1(name);
  if (present.isEmpty()) {
    *error = QObject::tr(
                 "%1 is not a result set: it holds neither tracks.csv nor settings.ini "
                 "nor the KRD files. Choose a folder that Save KRD or vantrel-batch "
                 "wrote.")
                 .arg(folder);
    return false;
  }
  if (!missing.isEmpty()) {
    *error = QObject::tr(
                 "The result set %1 is incomplete: %2 %3 missing. Save the run again, "
                 "or open another set.")
                 .arg(folder, missing.join(QStringLiteral(", ")),
                      missing.size() == 1 ? QObject::tr("is") : QObject::tr("are"));
    return false;
  }

  set.folder = folder;
  {
    QSettings store(dir.filePath(kSettingsFileName), QSettings::IniFormat);
    set.paths = SettingsPaths{noneSelectedMarker(), noneSelectedMarker(), noneSelectedMarker(),
                              noneSelectedMarker(), QString()};
    readSettingsKeys(store, set.options, set.overlay, set.paths);
    set.runEnded = store.value(QStringLiteral("runended")).toString();
  }
  // Must precede readTracks. If the folder holds kinds A and B and the tracks name only B, B gets
  // index 1; read the other way round it would get 0.
  readKindOrder(set);
  std::map<int, int> timeOfFrame;
  if (!readTracks(dir.filePath(kTracksFileName), set, timeOfFrame, error)) return false;
  set.hasJunctions = dir.exists(kJunctionsFileName);
  if (set.hasJunctions && !readJunctions(dir.filePath(kJunctionsFileName), set, error))
    return false;

  set.frameRate = frameRateOf(set, timeOfFrame);
  // Length of one frame in milliseconds. At 25 frames per second it is 40, so a row at 120 ms is
  // stored as 80.5, and the writer's 120.5 truncates back to 120.
  const double period = static_cast<double>(1000.0f / set.frameRate);
  if (!timeOfFrame.empty()) {
    // One entry for each frame from 0 to the last one with a row; -1.0 remains where no track has
    // a row.
    set.writerTimes.assign(static_cast<std::size_t>(timeOfFrame.rbegin()->first) + 1, -1.0);
    // The writer adds one period and truncates: half a millisecond over keeps the value exact.
    for (const auto& [frame, time] : timeOfFrame)
      set.writerTimes[static_cast<std::size_t>(frame)] = time - period + 0.5;
  }
  return true;
}

SetSource setSourceOf(const OpenedResultSet& set, const cv::Mat& background) {
  SetSource source;
  // Points into the set, which must outlive the source and keep its kinds in place.
  source.models = &set.kinds;
  source.frameRate = set.frameRate;
  source.background = background;
  source.heldRows = set.options.writeHeldPoses;
  source.pixelsPerMm = set.options.pixelsPerMm;
  source.decoderTimes = set.writerTimes;
  const QString original = QDir(set.folder).filePath(kSettingsFileName);
  // Captures the path by value and opens the file only when called, so the settings.ini of the
  // opened set must still be there then. Copying all keys also carries over those that
  // readSettingsKeys does not use.
  source.writeSettings = [original](QSettings& store, const QString&) {
    // The corrected set was made with the settings of the set it corrects.
    const QSettings from(original, QSettings::IniFormat);
    for (const QString& key : from.allKeys()) store.setValue(key, from.value(key));
  };
  return source;
}
