#include "ResultSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "AtomicFileSet.h"
#include "AtomicFolder.h"
#include "BodyCentre.h"
#include "ICPTracker.h"
#include "InteractionReport.h"
#include "KrdWriter.h"
#include "ResultPlots.h"
#include "ResultSummary.h"
#include "SettingsKeys.h"
#include "TrackRegistration.h"
#include "TrackerCheckpoint.h"
#include "TrackingLog.h"
#include "TracksCsv.h"

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The decoder's frame times when the run kept them (the key frametimes), for the time column.
const std::vector<double>* decoderTimesOf(const SetSource& source) {
  return source.decoderTimes.empty() ? nullptr : &source.decoderTimes;
}

QString systemError() {
  return errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                    : QStringLiteral("the data could not be written");
}

// Writes one file of the set through a stream, into the temporary path the set reserves.
void writeThroughStream(AtomicFileSet& set, const QString& name,
                        const std::function<void(std::ostream&)>& write) {
  if (set.failed()) return;
  const QString temporary = set.reserve(name);
  if (temporary.isEmpty()) return;
  std::ofstream out(localPath(temporary), std::ios::binary | std::ios::trunc);
  if (out) write(out);
  errno = 0;
  out.close();
  if (!out) set.fail(name, systemError());
}

// A file written elsewhere (the overlay video), copied into the set under name.
void copyIntoSet(AtomicFileSet& set, const QString& name, const QString& source) {
  if (set.failed()) return;
  const QString temporary = set.reserve(name);
  if (temporary.isEmpty()) return;
  QFile::remove(temporary);
  if (!QFile::copy(source, temporary))
    set.fail(name, QStringLiteral("%1 could not be copied into the set").arg(source));
}

// The seven KRD files, each opened before any is written, as the files have always been.
void writeKrdFiles(AtomicFileSet& set, const SetSource& source, const WrittenTracks& written) {
  std::array<std::ofstream, kKrdFileNames.size()> files;
  for (std::size_t i = 0; i < files.size() && !set.failed(); ++i) {
    const QString temporary = set.reserve(kKrdFileNames[i]);
    if (temporary.isEmpty()) return;
    files[i].open(localPath(temporary), std::ios::binary | std::ios::trunc);
    if (!files[i]) set.fail(kKrdFileNames[i], QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (set.failed()) return;
  writeKrdColumns(written.dead, written.live, *source.models, source.frameRate,
                  {files[0], files[1], files[6], files[5], files[2], files[3], files[4]},
                  written.idOf(), source.heldRows, decoderTimesOf(source));
  for (std::size_t i = 0; i < files.size(); ++i) {
    errno = 0;
    files[i].close();
    if (files[i].fail() && !set.failed()) set.fail(kKrdFileNames[i], systemError());
  }
}

// The settings that produced these tracks, so that the run can be repeated. Inputs made for the
// run are named where they end up, in the set (finalFolder), not where the tracker read them.
void writeTrackerSettings(QSettings& store, const ICPTracker& tracker,
                          const QString& projectDirectory, const QString& finalFolder,
                          const ResultSetContents& contents) {
  const TrackerInputPaths& in = tracker.inputs();
  const auto inSet = [&](const cv::Mat& made, const QString& fileName, const QString& read) {
    return made.empty() ? read : QDir::cleanPath(finalFolder) + QLatin1Char('/') + fileName;
  };
  writeSettingsKeys(
      store, tracker.options(), tracker.overlayOptions(),
      SettingsPaths{inSet(contents.madeBackground, kMadeBackgroundFileName, in.background),
                    in.video, inSet(contents.madeMask, kMadeMaskFileName, in.mask), in.models,
                    projectDirectory});
}

void writeRunSettings(AtomicFileSet& set, const SetSource& source, const QString& finalFolder,
                      const ResultSetContents& contents) {
  if (set.failed()) return;
  const QString name = QStringLiteral("settings.ini");
  const QString temporary = set.reserve(name);
  if (temporary.isEmpty()) return;
  QSettings store(temporary, QSettings::IniFormat);
  source.writeSettings(store, finalFolder);
  for (const auto& [key, value] : contents.runNotes) store.setValue(key, value);
  store.sync();
  if (store.status() != QSettings::NoError)
    set.fail(name, QStringLiteral("the settings could not be written"));
}

void writeInteractions(AtomicFileSet& set, const WrittenTracks& written) {
  const std::vector<Interaction> interactions =
      findInteractions(written.dead, written.live, written.idOf());
  writeThroughStream(set, QStringLiteral("interaction_report.html"),
                     [&](std::ostream& out) { writeInteractionsHtml(interactions, out); });
  writeThroughStream(set, QStringLiteral("interactions.csv"),
                     [&](std::ostream& out) { writeInteractionsCsv(interactions, out); });
}

void writePlot(AtomicFileSet& set, const QString& name, const cv::Mat& image) {
  if (set.failed()) return;
  const QString temporary = set.reserve(name);
  if (temporary.isEmpty()) return;
  QString why;
  if (!writePng(temporary, image, &why))
    set.fail(name, why.isEmpty() ? QStringLiteral("the file could not be written") : why);
}

void writePlots(AtomicFileSet& set, const SetSource& source, const WrittenTracks& written) {
  writePlot(set, kTrajectoriesPlotName,
            drawTrajectories(source.background, written.dead, written.live));
  writePlot(set, kOccupancyPlotName,
            drawOccupancy(source.background, written.dead, written.live, source.frameRate));
}

// Where the linking decided identity, for the user to check the least certain first.
void writeJunctions(AtomicFileSet& set, const LinkResult& linked) {
  writeThroughStream(set, kJunctionsFileName, [&](std::ostream& out) {
    out << "frame_before,frame,id,from_track,to_track,rival_id,margin,uncertain\n";
    for (const Junction& j : linked.junctions)
      out << j.frameBefore << ',' << j.frame << ',' << j.id << ',' << j.fromTrack << ',' << j.toTrack << ','
          << j.rivalId << ',' << j.margin << ',' << (j.uncertain() ? 1 : 0) << '\n';
  });
}

// Every file a result set may hold. The made inputs count only when this set holds them: an
// earlier set's background.png may be the input of this run (repeated from its settings.ini), and
// replacing the folder as a whole would take it away.
QStringList resultSetFileNames(const ResultSetContents& contents) {
  QStringList names;
  if (!contents.madeBackground.empty()) names << kMadeBackgroundFileName;
  if (!contents.madeMask.empty()) names << kMadeMaskFileName;
  for (const char* name : kKrdFileNames) names << name;
  names << QStringLiteral("settings.ini") << QStringLiteral("tracks.csv")
        << QStringLiteral("interaction_report.html") << QStringLiteral("interactions.csv")
        << kTrajectoriesPlotName << kOccupancyPlotName << kJunctionsFileName << kCorrectionsFileName
        << kSummaryFileName << kCheckpointFileName << kOverlayVideoFileName;
  return names;
}

// Writes the set's files into folder, each replacing its namesake only when all are written.
int countWritten(const WrittenTracks& written) {
  int count = 0;
  for (const auto* list : {&written.dead, &written.live})
    for (const Track* track : *list)
      if (isWrittenToKrd(*track)) ++count;
  return count;
}

bool writeSetFiles(const QString& folder, const QString& finalFolder, const SetSource& source,
                   const ResultSetContents& contents, const WrittenTracks& written,
                   QString* error) {
  AtomicFileSet set(folder);
  writeKrdFiles(set, source, written);
  writeRunSettings(set, source, finalFolder, contents);
  if (!contents.madeBackground.empty())
    writePlot(set, kMadeBackgroundFileName, contents.madeBackground);
  if (!contents.madeMask.empty()) writePlot(set, kMadeMaskFileName, contents.madeMask);
  // The same rows as one table, for R, pandas and spreadsheets.
  writeThroughStream(set, QStringLiteral("tracks.csv"), [&](std::ostream& out) {
    IdConfidence confidence;
    if (written.linking)
      confidence = [&](int id, int frame) { return written.linked.confidence(id, frame); };
    writeTracksCsv(written.dead, written.live, *source.models, source.frameRate, out,
                   written.idOf(), source.heldRows, confidence, decoderTimesOf(source),
                   source.pixelsPerMm);
  });
  writeThroughStream(set, kSummaryFileName, [&](std::ostream& out) {
    writeSummaryCsv(summariseIdentities(written.dead, written.live, *source.models,
                                        source.frameRate, written.idOf(), source.heldRows),
                    source.frameRate, source.pixelsPerMm, out);
  });
  if (written.linking) writeJunctions(set, written.linked);
  if (contents.interactions) writeInteractions(set, written);
  if (contents.plots) writePlots(set, source, written);
  if (!contents.corrections.empty())
    writeThroughStream(set, kCorrectionsFileName,
                       [&](std::ostream& out) { out << contents.corrections; });
  if (!contents.checkpointState.empty())
    writeThroughStream(set, kCheckpointFileName,
                       [&](std::ostream& out) { out << contents.checkpointState; });
  if (!contents.overlayVideoFile.isEmpty())
    copyIntoSet(set, kOverlayVideoFileName, contents.overlayVideoFile);
  if (set.commit()) return true;
  if (error) *error = set.error();
  return false;
}

bool refuse(const QString& message, QString* error) {
  qCWarning(lcTracking).noquote() << message;
  if (error) *error = message;
  return false;
}

}  // namespace

StitchResult stitchedTracks(const ICPTracker& tracker) {
  const TrackerOptions& options = tracker.options();
  StitchOptions stitch;
  stitch.maxGapFrames = options.stitchGapFrames;
  stitch.maxDistance = static_cast<double>(options.stitchDistance);
  return stitchTracks(tracker.deadTracks, tracker.tracks, stitch);
}

// Linking measures distances in body lengths of the smallest kind: twice its model's reach.
static double smallestBodyLength(const std::vector<Model>& models) {
  double reach = 0.0;
  for (const Model& model : models) {
    const double own = modelReach(model);
    if (own > 0.0 && (reach == 0.0 || own < reach)) reach = own;
  }
  return 2.0 * reach;
}

LinkOptions linkOptionsOf(const ICPTracker& tracker) {
  const TrackerOptions& options = tracker.options();
  LinkOptions link;
  link.maxGapFrames = options.linkGapFrames;
  link.bodyLength = smallestBodyLength(tracker.models());
  link.animals = options.animalCount;
  link.eachRowOnce = options.linkEachRowOnce;
  link.swapThroughContacts = options.linkSwapThroughContacts;
  link.swapByApproach = options.linkSwapByApproach;
  link.kindsByArea = options.linkKindsByArea;
  link.listDoubts = options.linkListDoubts;
  link.unwrittenRowsWithRoom = options.linkRowsWithRoom;
  return link;
}

WrittenTracks tracksToWrite(const ICPTracker& tracker) {
  WrittenTracks written;
  const LinkOptions link = linkOptionsOf(tracker);
  written.linking = link.maxGapFrames > 0;
  if (!written.linking) {
    written.dead = tracker.deadTracks;
    written.live = tracker.tracks;
    written.stitched = stitchedTracks(tracker);
    return written;
  }
  written.linked = linkTracks(tracker.deadTracks, tracker.tracks, link);
  written.live = written.linked.tracks();
  std::vector<Track*> measured = tracker.deadTracks;
  measured.insert(measured.end(), tracker.tracks.begin(), tracker.tracks.end());
  carryBodyCentres(measured, written.live);
  return written;
}

namespace {

// What the writers take from the tracker: its models, frame rate, background and settings.
SetSource sourceOf(const ICPTracker& tracker, const QString& projectDirectory,
                   const ResultSetContents& contents) {
  SetSource source;
  source.models = &tracker.models();
  source.frameRate = tracker.frameRate();
  source.background = tracker.background();
  source.heldRows = tracker.options().writeHeldPoses;
  source.pixelsPerMm = tracker.options().pixelsPerMm;
  source.decoderTimes = tracker.decoderFrameTimes();
  source.writeSettings = [&tracker, projectDirectory, contents](QSettings& store,
                                                                const QString& finalFolder) {
    writeTrackerSettings(store, tracker, projectDirectory, finalFolder, contents);
  };
  return source;
}

bool writeSetOf(const SetSource& source, const WrittenTracks& written,
                const QString& projectDirectory, const QString& projectName,
                const ResultSetContents& contents, QString* error) {
  const QString folder = projectDirectory + projectName;
  if (folder.isEmpty())
    return refuse(QStringLiteral("could not save the KRD files: the project has no name"), error);
  // The parent first: the set is made beside the folder it replaces.
  std::error_code failure;
  std::filesystem::create_directories(
      localPath(QFileInfo(QDir::cleanPath(folder)).absolutePath()), failure);
  if (failure)
    return refuse(QStringLiteral("could not create folder %1: %2")
                      .arg(folder, QString::fromLocal8Bit(failure.message().c_str())),
                  error);

  const QStringList ownNames = resultSetFileNames(contents);
  // What a killed run left: a set staged beside the folder, temporaries inside it.
  AtomicFolder::removeLeftovers(folder);
  AtomicFileSet::removeLeftoverTemporaries(folder, ownNames);

  // The set replaces an earlier one as a whole, so that no file of the earlier run survives
  // into it and no kill leaves a mix of two runs. A folder that holds anything but set files is
  // the user's: its set files are replaced one set at a time, and nothing else is touched.
  QString why;
  AtomicFolder whole(folder, ownNames);
  if (whole.usable()) {
    if (!writeSetFiles(whole.path(), folder, source, contents, written, &why))
      return refuse(why.replace(whole.path(), QDir::cleanPath(folder)), error);
    if (whole.commit(&why)) return true;
    // A file system without the exchange: the files are replaced one set at a time instead.
    qCWarning(lcTracking).noquote() << why << "- writing the files one by one instead";
  }
  std::filesystem::create_directories(localPath(folder), failure);
  if (failure)
    return refuse(QStringLiteral("could not create folder %1: %2")
                      .arg(folder, QString::fromLocal8Bit(failure.message().c_str())),
                  error);
  if (!writeSetFiles(folder, folder, source, contents, written, &why)) return refuse(why, error);
  // A checkpoint belongs to the partial set it came with, never to the set that replaced it.
  if (contents.checkpointState.empty()) QFile::remove(folder + "/" + kCheckpointFileName);
  if (contents.overlayVideoFile.isEmpty()) QFile::remove(folder + "/" + kOverlayVideoFileName);
  return true;
}

}  // namespace

bool writeResultSet(const ICPTracker& tracker, const QString& projectDirectory,
                    const QString& projectName, const ResultSetContents& contents, QString* error,
                    int* joins, int* tracksWritten) {
  const WrittenTracks written = tracksToWrite(tracker);
  if (joins) *joins = written.joins();
  if (tracksWritten) *tracksWritten = countWritten(written);
  return writeSetOf(sourceOf(tracker, projectDirectory, contents), written, projectDirectory,
                    projectName, contents, error);
}

bool writeResultSet(const ICPTracker& tracker, const std::vector<Track*>& tracks,
                    const QString& projectDirectory, const QString& projectName,
                    const ResultSetContents& contents, QString* error) {
  // The user's corrections decide which pieces are one animal: nothing is joined or linked on
  // top, and every track keeps the id the corrections gave it.
  return writeResultSet(sourceOf(tracker, projectDirectory, contents), tracks, projectDirectory,
                        projectName, contents, error);
}

bool writeResultSet(const SetSource& source, const std::vector<Track*>& tracks,
                    const QString& projectDirectory, const QString& projectName,
                    const ResultSetContents& contents, QString* error) {
  WrittenTracks written;
  written.live = tracks;
  return writeSetOf(source, written, projectDirectory, projectName, contents, error);
}

bool writeInteractionFiles(const ICPTracker& tracker, const QString& folder, QString* error) {
  AtomicFileSet set(folder);
  writeInteractions(set, tracksToWrite(tracker));
  if (set.commit()) return true;
  return refuse(set.error(), error);
}
