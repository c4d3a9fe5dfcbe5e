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
#include "ICPTracker.h"
#include "InteractionReport.h"
#include "KrdWriter.h"
#include "ResultPlots.h"
#include "SettingsKeys.h"
#include "TrackingLog.h"
#include "TracksCsv.h"

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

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

// The seven KRD files, each opened before any is written, as the files have always been.
// The tracks a set is written from: the tracker's own, or corrected ones beside its settings.
struct SetTracks {
  const std::vector<Track*>& retired;
  const std::vector<Track*>& live;
};

void writeKrdFiles(AtomicFileSet& set, const ICPTracker& tracker, const SetTracks& tracks,
                   const StitchResult& joined) {
  std::array<std::ofstream, kKrdFileNames.size()> files;
  for (std::size_t i = 0; i < files.size() && !set.failed(); ++i) {
    const QString temporary = set.reserve(kKrdFileNames[i]);
    if (temporary.isEmpty()) return;
    files[i].open(localPath(temporary), std::ios::binary | std::ios::trunc);
    if (!files[i]) set.fail(kKrdFileNames[i], QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (set.failed()) return;
  writeKrdColumns(tracks.retired, tracks.live, tracker.models(), tracker.frameRate(),
                  {files[0], files[1], files[6], files[5], files[2], files[3], files[4]},
                  &joined.idOf, tracker.options().writeHeldPoses);
  for (std::size_t i = 0; i < files.size(); ++i) {
    errno = 0;
    files[i].close();
    if (files[i].fail() && !set.failed()) set.fail(kKrdFileNames[i], systemError());
  }
}

// The settings that produced these tracks, so that the run can be repeated.
void writeRunSettings(AtomicFileSet& set, const ICPTracker& tracker,
                      const QString& projectDirectory, const ResultSetContents& contents) {
  if (set.failed()) return;
  const QString name = QStringLiteral("settings.ini");
  const QString temporary = set.reserve(name);
  if (temporary.isEmpty()) return;
  QSettings store(temporary, QSettings::IniFormat);
  const TrackerInputPaths& in = tracker.inputs();
  writeSettingsKeys(store, tracker.options(), tracker.overlayOptions(),
                    SettingsPaths{in.background, in.video, in.mask, in.models, projectDirectory});
  for (const auto& [key, value] : contents.runNotes) store.setValue(key, value);
  store.sync();
  if (store.status() != QSettings::NoError)
    set.fail(name, QStringLiteral("the settings could not be written"));
}

void writeInteractions(AtomicFileSet& set, const SetTracks& tracks, const StitchResult& joined) {
  const std::vector<Interaction> interactions =
      findInteractions(tracks.retired, tracks.live, &joined.idOf);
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

void writePlots(AtomicFileSet& set, const ICPTracker& tracker, const SetTracks& tracks) {
  writePlot(set, kTrajectoriesPlotName,
            drawTrajectories(tracker.background(), tracks.retired, tracks.live));
  writePlot(set, kOccupancyPlotName,
            drawOccupancy(tracker.background(), tracks.retired, tracks.live, tracker.frameRate()));
}

// Every file a result set may hold.
QStringList resultSetFileNames() {
  QStringList names;
  for (const char* name : kKrdFileNames) names << name;
  names << QStringLiteral("settings.ini") << QStringLiteral("tracks.csv")
        << QStringLiteral("interaction_report.html") << QStringLiteral("interactions.csv")
        << kTrajectoriesPlotName << kOccupancyPlotName << kCorrectionsFileName;
  return names;
}

// Writes the set's files into folder, each replacing its namesake only when all are written.
bool writeSetFiles(const QString& folder, const ICPTracker& tracker, const SetTracks& tracks,
                   const QString& projectDirectory, const ResultSetContents& contents,
                   const StitchResult& joined, QString* error) {
  AtomicFileSet set(folder);
  writeKrdFiles(set, tracker, tracks, joined);
  writeRunSettings(set, tracker, projectDirectory, contents);
  // The same rows as one table, for R, pandas and spreadsheets.
  writeThroughStream(set, QStringLiteral("tracks.csv"), [&](std::ostream& out) {
    writeTracksCsv(tracks.retired, tracks.live, tracker.models(), tracker.frameRate(), out,
                   &joined.idOf, tracker.options().writeHeldPoses);
  });
  if (contents.interactions) writeInteractions(set, tracks, joined);
  if (contents.plots) writePlots(set, tracker, tracks);
  if (!contents.corrections.empty())
    writeThroughStream(set, kCorrectionsFileName,
                       [&](std::ostream& out) { out << contents.corrections; });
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

int countWrittenTracks(const ICPTracker& tracker) {
  int written = 0;
  for (const auto* list : {&tracker.deadTracks, &tracker.tracks})
    for (const Track* track : *list)
      if (isWrittenToKrd(*track)) ++written;
  return written;
}

namespace {

bool writeSetOf(const ICPTracker& tracker, const SetTracks& tracks, const StitchResult& joined,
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

  const QStringList ownNames = resultSetFileNames();
  // What a killed run left: a set staged beside the folder, temporaries inside it.
  AtomicFolder::removeLeftovers(folder);
  AtomicFileSet::removeLeftoverTemporaries(folder, ownNames);

  // The set replaces an earlier one as a whole, so that no file of the earlier run survives
  // into it and no kill leaves a mix of two runs. A folder that holds anything but set files is
  // the user's: its set files are replaced one set at a time, and nothing else is touched.
  QString why;
  AtomicFolder whole(folder, ownNames);
  if (whole.usable()) {
    if (!writeSetFiles(whole.path(), tracker, tracks, projectDirectory, contents, joined, &why))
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
  if (!writeSetFiles(folder, tracker, tracks, projectDirectory, contents, joined, &why))
    return refuse(why, error);
  return true;
}

}  // namespace

bool writeResultSet(const ICPTracker& tracker, const QString& projectDirectory,
                    const QString& projectName, const ResultSetContents& contents, QString* error,
                    int* joins) {
  const StitchResult joined = stitchedTracks(tracker);
  if (joins) *joins = joined.joins;
  return writeSetOf(tracker, SetTracks{tracker.deadTracks, tracker.tracks}, joined,
                    projectDirectory, projectName, contents, error);
}

bool writeResultSet(const ICPTracker& tracker, const std::vector<Track*>& tracks,
                    const QString& projectDirectory, const QString& projectName,
                    const ResultSetContents& contents, QString* error) {
  // The user's corrections decide which pieces are one animal: nothing is joined on top.
  const std::vector<Track*> none;
  const StitchResult joined = stitchTracks(none, tracks, StitchOptions());
  return writeSetOf(tracker, SetTracks{none, tracks}, joined, projectDirectory, projectName,
                    contents, error);
}

bool writeInteractionFiles(const ICPTracker& tracker, const QString& folder, QString* error) {
  AtomicFileSet set(folder);
  writeInteractions(set, SetTracks{tracker.deadTracks, tracker.tracks}, stitchedTracks(tracker));
  if (set.commit()) return true;
  return refuse(set.error(), error);
}
