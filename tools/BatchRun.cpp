#include "BatchRun.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <optional>

#include "AutoModels.h"
#include "FrameRunner.h"
#include "ICPTracker.h"
#include "Identification.h"
#include "InputCheck.h"
#include "JobList.h"
#include "MadeInputs.h"
#include "ModelImage.h"
#include "OverlayVideo.h"
#include "ResultSet.h"
#include "SettingsKeys.h"
#include "SettingsSuggestion.h"
#include "TrackerCheckpoint.h"

namespace {

// Set by requestBatchStop and polled by the frame loop and the tracker's stop check; runBatch
// clears it whenever it returns.
std::atomic<bool> stopRequested{false};
// Stays set after the run that a stop ended, so that a job list starts no further row.
std::atomic<bool> stopSeen{false};

using Clock = std::chrono::steady_clock;

// Empty unless a test sets it. When due is set, it decides on checkpoints instead of the clock,
// and written is told the frame of each one saved.
CheckpointSchedule checkpointSchedule;

// Measured on the steady clock, so a change of the system's time during a long run cannot bend
// speeds or checkpoint intervals.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The path in the bytes the file system uses, for OpenCV and the standard streams, which take no
// QString.
std::string local8(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Why a run whose video changes its frame size stopped there, for the summary and runended.
QString sizeChangeNote(const FrameSizeWatch& watch, int lastTracked) {
  return QString("the video's frame size changes at frame %1, from %2 x %3 to %4 x %5 pixels "
                 "(recordings of different sizes joined?); the frames from there on do not fit "
                 "the background and were not tracked; the tracks cover frames 2 to %6")
      .arg(watch.changedAt())
      .arg(watch.firstSize().width)
      .arg(watch.firstSize().height)
      .arg(watch.changedTo().width)
      .arg(watch.changedTo().height)
      .arg(lastTracked);
}

QString formatSeconds(double seconds) {
  // Rounded to whole seconds before the split, so 59.6 s becomes 60 and prints as 1:00, not 0:60.
  // Minutes are not carried into hours: 3725 s prints as 62:05.
  const int total = static_cast<int>(std::lround(seconds));
  return QString("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QChar('0'));
}

// Decode-only speed of the machine on this video: the limit for tracking speed.
double measureDecodeFps(const QString& video) {
  cv::VideoCapture capture(local8(video));
  cv::Mat frame;
  int frames = 0;
  // Decoding is timed alone: a warm-up still building the look tables would take a CPU from it.
  waitForLookTables();
  const Clock::time_point start = Clock::now();
  while (capture.read(frame) && !frame.empty()) ++frames;
  const double seconds = secondsSince(start);
  return seconds > 0 ? frames / seconds : 0.0;
}

// One status line that is rewritten in place. show() may be called for every frame, as it limits
// itself; finish() must come before other output, or the next message would go on at the end of
// the status line.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  void show(int frame, int lastFrame, double fps, int liveTargets) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // At most five updates a second. The first call passes because shown_ is still false, which
    // also tells finish() that there is no line to end yet.
    if (shown_ && now - lastShown_ < std::chrono::milliseconds(200)) return;
    lastShown_ = now;
    shown_ = true;
    // A stream without a frame count (lastFrame < 0), or one read past the count its container
    // announced, shows progress without a total.
    QString line;
    if (lastFrame >= 0 && frame <= lastFrame) {
      // The time left comes from the mean speed so far: at frame 400 of 1000 with 20 fps, 600 / 20
      // = 30 s, shown as 0:30. A speed of 0, before any time has passed, gives 0 instead of a
      // division by zero.
      const double left = fps > 0 ? (lastFrame - frame) / fps : 0.0;
      line = QString("frame %1 of %2   %3 fps   %4 left   %5 live targets")
                 .arg(frame)
                 .arg(lastFrame)
                 .arg(fps, 0, 'f', 1)
                 .arg(formatSeconds(left))
                 .arg(liveTargets);
    } else {
      line = QString("frame %1   %2 fps   %3 live targets")
                 .arg(frame)
                 .arg(fps, 0, 'f', 1)
                 .arg(liveTargets);
    }
    // The carriage return goes back to the start of the line, and padding to 78 characters covers
    // what a longer earlier line left there. Without a newline the text needs the flush to appear.
    err_ << '\r' << line.leftJustified(78).toStdString() << std::flush;
  }
  void finish() {
    if (enabled_ && shown_) err_ << '\n' << std::flush;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point lastShown_;
};

// A result set's name is one plain file name: a folder part, "." or ".." would put the set (and
// its lock) somewhere else than in the output folder.
bool plainSetName(const QString& name, QString* why) {
  // Happens when neither --name nor a usable video name is there: a video called ".mp4" has
  // nothing before its last dot, so its base name is empty.
  if (name.isEmpty()) {
    *why = "The result set has no name: the video's file name gives none; give one with --name.";
    return false;
  }
  if (name == "." || name == ".." || name.contains('/')) {
    *why = QString("The result set's name \"%1\" must be a plain name, without a folder "
                   "(use --out for the folder).")
               .arg(name);
    return false;
  }
  return true;
}

// Whether the two paths name one file (the same inode), when both exist.
bool sameFile(const QString& a, const QString& b) {
  // stat follows symbolic links, so a link to an input or another spelling of its path is
  // recognised too. The device is compared as well because inode numbers are unique only within
  // one file system. An output that does not exist yet fails stat and counts as different.
  struct stat first {}, second {};
  return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
         ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The input the overlay video would be written over, if any: the video, the images, the
// settings file or a model image.
QString inputUnder(const QString& output, const TrackerInputs& in, const QString& settings) {
  // Compared as files rather than as strings, through sameFile. Inputs that were not given are
  // empty and skipped, as is the settings path when no file was named.
  QStringList inputs{in.video, in.background, in.mask, settings};
  for (const QString& model : listModelImages(in.models)) inputs << in.models + "/" + model;
  for (const QString& input : inputs)
    if (!input.isEmpty() && sameFile(output, input)) return input;
  return QString();
}

// Creates the output folder when needed and checks that the set can be written there.
bool prepareResultFolder(const QString& outDir, const QString& resultFolder, QString* why) {
  const QFileInfo out(QDir::cleanPath(outDir));
  // Looked at before mkpath, so that a file in the way gets a sentence of its own instead of the
  // general "cannot be created".
  if (out.exists() && !out.isDir()) {
    *why = QString("The output folder %1 is a file, not a folder.").arg(outDir);
    return false;
  }
  if (!QDir().mkpath(outDir)) {
    *why = QString("The output folder %1 cannot be created.").arg(outDir);
    return false;
  }
  // Making entries in a folder needs both the right to write it and the right to search it, hence
  // the two flags.
  if (::access(QFile::encodeName(outDir).constData(), W_OK | X_OK) != 0) {
    *why = QString("The output folder %1 cannot be written: %2.")
               .arg(outDir, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // A missing result folder is no problem, since the output folder was just found writable. One
  // that exists must be a folder and be writable itself.
  const QFileInfo result(resultFolder);
  if (result.exists() && !result.isDir()) {
    *why = QString("The result set %1 cannot be written: a file of that name is in the way.")
               .arg(resultFolder);
    return false;
  }
  if (result.isDir() && ::access(QFile::encodeName(resultFolder).constData(), W_OK | X_OK) != 0) {
    *why = QString("The result set %1 cannot be written: %2.")
               .arg(resultFolder, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  return true;
}

// An advisory lock on a file beside the result set, held for the whole run: a second run on the
// same set is refused at its start instead of replacing or mixing the first one's files. The
// lock file stays (removing it would race with a run that has just opened it); the lock goes
// with the process, however it ends.
class ResultSetLock {
 public:
  ResultSetLock() = default;
  ResultSetLock(const ResultSetLock&) = delete;
  ResultSetLock& operator=(const ResultSetLock&) = delete;
  ~ResultSetLock() {
    // Closing the descriptor gives up the lock. After a refused take() it is -1, so nothing is
    // closed twice.
    if (fd_ >= 0) ::close(fd_);
  }

  // Expects outDir to end in a slash and name to have passed plainSetName, as the two are simply
  // joined: "sets/" and "run1" give "sets/.run1.lock". The folder must exist, since open creates
  // the file only. On true the lock is held until this object goes.
  bool take(const QString& outDir, const QString& name, QString* why) {
    const QString path = outDir + "." + name + ".lock";
    // Opened without O_TRUNC, because at this point another run may hold the lock and its text is
    // needed for the refusal below. O_CLOEXEC keeps a program started by this process from
    // inheriting the descriptor, and the lock with it.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      *why = QString("The lock file %1 of the result set cannot be opened: %2.")
                 .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    // LOCK_NB makes a taken lock fail at once, where a plain LOCK_EX would wait for the other run
    // to end.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      char holder[256] = {};
      // The holder writes its text only after it has the lock, so a run refused in between reads 0
      // bytes and says that the process is unknown.
      const ssize_t got = ::pread(fd_, holder, sizeof holder - 1, 0);
      *why = QString(
                 "The result set %1%2 is being written by another run (%3); wait for it to "
                 "end or choose another --name.")
                 .arg(outDir, name,
                      got > 0 ? QString::fromLocal8Bit(holder, static_cast<int>(got)).trimmed()
                              : QString("its process is unknown"));
      ::close(fd_);
      // Keeps held() false and stops the destructor from closing a descriptor number that may
      // belong to another file by then.
      fd_ = -1;
      return false;
    }
    const QByteArray holder = QString("process %1, started %2")
                                  .arg(::getpid())
                                  .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                                  .toLocal8Bit();
    // Emptied first, so that a shorter text does not leave the tail of an earlier holder's behind.
    // If this fails the lock still holds, and only the text is out of date.
    if (::ftruncate(fd_, 0) == 0) {
      const ssize_t written = ::pwrite(fd_, holder.constData(), holder.size(), 0);
      (void)written;  // the text only helps the message of a refused run
    }
    return true;
  }

  // Lets runBatch see whether the branch for made models has taken the lock already.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The key checkpointminutes of the settings file (vantrel-batch only; 0 or absent: no checkpoints).
bool readCheckpointMinutes(const QString& settingsFile, double* minutes, QString* why) {
  // When the key is absent *minutes is left as the caller set it, so the caller has to start it at
  // 0.
  const QSettings settings(settingsFile, QSettings::IniFormat);
  if (!settings.contains("checkpointminutes")) return true;
  bool number = false;
  const QString text = settings.value("checkpointminutes").toString();
  *minutes = text.toDouble(&number);
  if (!number || !std::isfinite(*minutes) || *minutes < 0 || *minutes > 100000) {
    *why = QString(
               "The settings file %1 gives checkpointminutes=%2; it must be a number of "
               "minutes from 0 (no checkpoints) to 100000.")
               .arg(settingsFile, text);
    return false;
  }
  return true;
}

// What identifies a run's inputs and settings in its set (key runinputs): a job list's row gives
// it; a single run makes it the same way, from the inputs as given on the command line.
QString setInputsOf(const BatchOptions& options, const TrackerInputs& in) {
  // A given fingerprint is taken as it is. Otherwise a JobRow is filled with this run's inputs, so
  // that a set made by a single run and one made by a job list can be compared with each other.
  if (!options.fingerprint.isEmpty()) return options.fingerprint;
  JobRow row;
  row.video = in.video;
  row.background = in.background;
  row.mask = in.mask;
  row.models = in.models;
  row.settings = options.settings;
  return runFingerprint(row);
}

// What a checkpoint must have been saved for to be continued: the set's inputs and settings and
// the number of animals given on the command line, which changes the tracks as well.
QString checkpointInputsOf(const QString& setInputs, const BatchOptions& options) {
  // Used both when a checkpoint is saved and when one is resumed, so the two texts can be compared
  // as they are. With set inputs X, a run with --animals 12 saves "X; animals 12", and resuming it
  // with --animals 10 is refused.
  return QString("%1; animals %2").arg(setInputs).arg(options.animals);
}

// Where a --resume run starts, and the sentence that tells the user.
struct ResumePoint {
  // FromStart and FromCheckpoint go on to track. Complete ends the run as a success, and Refused
  // ends it as bad input before the tracker is built.
  enum Kind { FromStart, Complete, FromCheckpoint, Refused };
  ResumePoint() = default;
  ResumePoint(Kind k, QString text, std::string bytes = {})
      : kind(k), sentence(std::move(text)), state(std::move(bytes)) {}
  Kind kind = FromStart;
  QString sentence;
  std::string state;  // the bytes of checkpoint.state, FromCheckpoint only
};

// Decides in the order complete set, no checkpoint file, unreadable file, unusable contents, other
// inputs. Only the facts stored with the state are looked at here; putting the state into a
// tracker waits until runBatch has built one. The caller holds the set's lock, so a second run
// cannot change the files in the meantime.
ResumePoint findResumePoint(const QString& outDir, const QString& name, const QString& setInputs,
                            const BatchOptions& options) {
  const QString folder = outDir + name;
  if (setIsDone(outDir, name, setInputs, options.report, options.plots))
    return {ResumePoint::Complete,
            QString("The result set %1 is complete for the same inputs and settings; there is "
                    "nothing to resume.")
                .arg(folder)};
  const QString path = folder + "/" + kCheckpointFileName;
  if (!QFileInfo::exists(path))
    return {ResumePoint::FromStart,
            QString("There is no checkpoint to resume (%1 does not exist); tracking starts from "
                    "the beginning.")
                .arg(path)};
  const QString startAgain =
      "Nothing was tracked and the partial set stays; run without --resume to track the video "
      "from the beginning.";
  // Read straight into one buffer: a long run's state is hundreds of megabytes.
  std::ifstream file(local8(path), std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so tellg gives the file's size. A file that did not open
  // gives an empty buffer and is refused by the next test, which also goes back to the start
  // before reading.
  std::string bytes(file ? static_cast<std::size_t>(file.tellg()) : 0, '\0');
  if (!file || !file.seekg(0) ||
      !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    return {ResumePoint::Refused,
            QString("The checkpoint %1 cannot be read: %2. %3")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno)), startAgain)};
  TrackerCheckpoint at;
  QString why;
  if (!readCheckpointFacts(bytes, &at, &why))
    return {ResumePoint::Refused,
            QString("The checkpoint %1 cannot be used: %2. %3").arg(path, why, startAgain)};
  // Continuing with other inputs would join tracks made under two sets of conditions in one
  // result, so a difference is refused rather than warned about.
  if (at.fingerprint != checkpointInputsOf(setInputs, options))
    return {ResumePoint::Refused,
            QString("The checkpoint %1 was saved for other inputs or settings than these (an "
                    "input file, the settings file or --animals differ); resume with those of "
                    "the stopped run. %2")
                .arg(path, startAgain)};
  // The bytes are moved into the result, which avoids a second copy of a large state.
  return {ResumePoint::FromCheckpoint,
          QString("resuming from the checkpoint of frame %1 in %2").arg(at.frameNumber).arg(path),
          std::move(bytes)};
}

// A saved settings file applied over the window's defaults; false, with the problems said to
// err, when it cannot be used as it is.
bool loadRunSettings(const QString& file, TrackerOptions* options, OverlayOptions* overlay,
                     SettingsPaths* saved, std::ostream& err) {
  // Two kinds of trouble are kept apart: keys that are not read give warnings and the run goes on,
  // while findings about the options stop it. All findings are printed before returning, so the
  // file can be corrected in one go.
  QString why;
  std::vector<OptionFinding> findings;
  if (!loadSettingsFile(file, *options, *overlay, *saved, &findings, &why)) {
    err << "vantrel-batch: The settings file cannot be used: " << why.toStdString() << '\n';
    return false;
  }
  for (const QString& warning : unreadKeyWarnings(file))
    err << "vantrel-batch: Warning: " << file.toStdString() << ", " << warning.toStdString()
        << '\n';
  if (findings.empty()) return true;
  for (const OptionFinding& finding : findings)
    err << "vantrel-batch: " << finding.sentence.toStdString() << '\n';
  err << "Nothing was tracked: correct the settings file " << file.toStdString() << ".\n";
  return false;
}

// --settings auto: the settings suggested for the inputs replace *options; their reasons go to
// out. False, with the problems said to err, when nothing could be suggested.
bool adoptSuggestedSettings(const TrackerInputs& in, TrackerOptions* options, std::ostream& out,
                            std::ostream& err) {
  // The suggestion starts from the options as they are. With a problem *options stays unchanged;
  // without one it is replaced as a whole, so values from the command line have to be applied
  // again afterwards.
  const SettingsSuggestion suggestion = suggestSettings(in, *options);
  for (const QString& problem : suggestion.problems)
    err << "vantrel-batch: " << problem.toStdString() << '\n';
  if (!suggestion.problems.isEmpty()) {
    err << "Nothing was tracked.\n";
    return false;
  }
  out << "settings suggested for this video (the set's settings.ini keeps them):\n";
  for (const QString& reason : suggestion.reasons) out << "  " << reason.toStdString() << '\n';
  *options = suggestion.options;
  return true;
}

// --suggest: settings derived from the inputs, written beside nothing and tracking nothing.
int writeSuggestion(const QString& file, const TrackerInputs& in, const TrackerOptions& start,
                    std::ostream& out, std::ostream& err) {
  // There are two gates before the file is written: errors in the inputs, then problems met while
  // suggesting. Each prints all it has found before giving up.
  const std::vector<InputFinding> findings = errorsOf(checkInputs(in));
  for (const InputFinding& finding : findings)
    err << "vantrel-batch: " << finding.sentence.toStdString() << '\n';
  if (!findings.empty()) {
    err << "No settings were suggested.\n";
    return BatchBadInput;
  }
  const SettingsSuggestion suggestion = suggestSettings(in, start);
  for (const QString& problem : suggestion.problems)
    err << "vantrel-batch: " << problem.toStdString() << '\n';
  if (!suggestion.problems.isEmpty()) return BatchBadInput;
  // A settings file records a path that was not chosen as the marker text, not as an empty one.
  // runBatch turns the marker back into an empty path when it reads such a file.
  const auto orNone = [](const QString& path) {
    return path.isEmpty() ? noneSelectedMarker() : path;
  };
  const SettingsPaths paths{orNone(in.background), orNone(in.video), orNone(in.mask),
                            orNone(in.models), QString()};
  QString why;
  if (!writeSuggestedSettings(file, suggestion, paths, false, &why)) {
    err << "vantrel-batch: " << why.toStdString() << '\n';
    return BatchBadInput;
  }
  for (const QString& reason : suggestion.reasons) out << "  " << reason.toStdString() << '\n';
  out << "suggested settings written to " << file.toStdString() << '\n';
  return BatchSuccess;
}

// --suggest with --models auto: the models are made beside the settings file (FILE.models for
// FILE.ini), so that the suggested settings name a folder that stays.
int suggestWithMadeModels(const QString& file, TrackerInputs in, const TrackerOptions& start,
                          std::ostream& out, std::ostream& err) {
  // Returns the exit code after printing, so each refusal below is a single return statement.
  const auto fail = [&err](const QString& sentence) {
    err << "vantrel-batch: " << sentence.toStdString() << '\n' << "No settings were suggested.\n";
    return BatchBadInput;
  };
  // Checked before the models are made, so that a refused suggestion replaces no models.
  if (QFileInfo::exists(file))
    return fail(QString("The settings file %1 exists already; suggested settings never replace a "
                        "file: choose another name.")
                    .arg(file));
  const QFileInfo info(file);
  // Only the last suffix is dropped: "a/run.v2.ini" gives "a/run.v2.models".
  AutoModelFolder models(info.path() + "/" + info.completeBaseName() + ".models");
  QString why;
  // Unlike a tracking run, this one commits at once: the suggestion has to name the target, and
  // writeSuggestion reads the models from there.
  if (!models.make(in.video, in.background, in.mask, out, err, &why) || !models.commit(&why))
    return fail(why);
  in.models = models.target();
  return writeSuggestion(file, in, start, out, err);
}

}  // namespace

// An empty schedule brings back the timing by checkpointminutes.
void setCheckpointScheduleForTests(CheckpointSchedule schedule) {
  checkpointSchedule = std::move(schedule);
}

// Only stores two flags and leaves the ending to the run, which polls stopRequested. stopSeen
// outlives that run, so the caller can still learn of the stop after runBatch has cleared the
// other flag.
void requestBatchStop() {
  stopRequested = true;
  stopSeen = true;
}

// Reads and clears in one atomic step, so a stop that arrives at the same moment is either
// reported now or kept for the next call, and each is reported once.
bool takeBatchStopRequest() { return stopSeen.exchange(false); }

// Written by hand as one literal, so an option added to parseBatchArguments has to be described
// here too, with the column of the descriptions kept.
QString batchUsage() {
  return "usage: vantrel-batch --video V --background B|auto --models DIR|auto [--mask M|auto]\n"
         "                     [--settings FILE.ini|auto] [--out DIR] [--name NAME] [--report]\n"
         "                     [--plots] [--overlay-video FILE] [--quiet] [--measure-decode]\n"
         "                     [--animals N]\n"
         "Tracks one video without a display and writes the KRD files to DIR/NAME/.\n"
         "  --models auto        make the models from the video (isolated animals, grouped\n"
         "                       into kinds by length and colour) into DIR/NAME.models, or\n"
         "                       with --suggest FILE.ini into FILE.models, and use them\n"
         "  --settings FILE.ini  parameters saved by \"Save Settings\" in the window\n"
         "  --settings auto      settings suggested for this video (as --suggest would write\n"
         "                       them), then tracked with; the set's settings.ini keeps them\n"
         "  --out DIR            folder of the result sets (default: the current folder)\n"
         "  --name NAME          name of the result set (default: the video's name)\n"
         "  --report             also write interaction_report.html and interactions.csv\n"
         "  --plots              also write trajectories.png and occupancy.png\n"
         "  --overlay-video FILE write the video with the tracks drawn on it (.mp4: H.264,\n"
         "                       .avi: Motion JPEG)\n"
         "  --suggest FILE.ini   look at the inputs, write suggested settings to FILE.ini\n"
         "                       (never over an existing file) and track nothing\n"
         "  --quiet              print nothing but the summary and errors\n"
         "  --resume             continue the partial set a stopped run left in the output from\n"
         "                       its checkpoint (settings key checkpointminutes), with the same\n"
         "                       inputs and settings; without a checkpoint: from the beginning\n"
         "  --measure-decode     first read the whole video to measure decode-only speed\n"
         "  --animals N          the number of animals in the arena, when known: linking\n"
         "                       (linkgap) gives the tracks to N identities; without linking no\n"
         "                       track is born while N are found (with --suggest: written into\n"
         "                       the file)\n"
         "  --background auto    make the background from the video (the median of frames\n"
         "                       sampled across it); the set holds it as background.png\n"
         "                       (with --suggest: NAME_background.png beside FILE)\n"
         "  --mask auto          find the round dish in the background and track inside it;\n"
         "                       the set holds it as mask.png; without a dish: no mask\n"
         "\n"
         "Many videos: vantrel-batch --jobs LIST.csv [--job-index N] [--redo | --resume]\n"
         "                           [--out DIR] [--report] [--plots] [--quiet]\n"
         "  tracks the rows of LIST.csv (video,background,mask,models,settings,name) one after\n"
         "  another, or only row N (0-based; default SLURM_ARRAY_TASK_ID when set) into\n"
         "  DIR/NAME/; a row whose set is done for the same inputs and settings is skipped\n"
         "  unless --redo; with --resume a partial set continues from its checkpoint.\n"
         "vantrel-batch --jobs LIST.csv --summary [--out DIR]\n"
         "  prints the state of every row and writes it to DIR/jobs-summary.csv.\n"
         "vantrel-batch --make-jobs VIDEOS --background B --models M [--mask K]\n"
         "              [--settings S] --jobs LIST.csv\n"
         "  writes the list for every video in the folder VIDEOS and the --array to submit.\n";
}

namespace {

// The options of one video and those of a job list do not mix: a list gives each row's inputs.
bool jobOptionsFit(const QStringList& arguments, const BatchOptions& options, QString* error) {
  // Looks at the raw arguments, so a flag counts as given even if its value equals the default.
  // parseBatchArguments has already refused text values that begin with "--", so a match here is a
  // flag and not another option's value.
  const auto given = [&](const char* flag) { return arguments.contains(flag); };
  // Tested first because --resume is allowed both for one video and for a job list; the branches
  // below each deal with one of the modes.
  if (options.resume) {
    for (const char* flag : {"--overlay-video", "--suggest", "--make-jobs", "--summary", "--redo"})
      if (given(flag)) {
        *error = QString("--resume continues the tracks of a stopped run; %1 does not go with it.")
                     .arg(flag);
        return false;
      }
  }
  // In this mode --jobs names the list to be written, while without --make-jobs it names a list to
  // be read. That is why this branch has to come before the ones that test options.jobs.
  if (!options.makeJobs.isEmpty()) {
    if (options.jobs.isEmpty() || options.background.isEmpty() || options.models.isEmpty()) {
      *error = "--make-jobs DIR needs --background, --models and --jobs (the list to write).";
      return false;
    }
    if (modelsAreAuto(options.models)) {
      *error = "--models auto makes the models of one video; a job list needs a folder of model "
               "images (make them once with --suggest FILE.ini --models auto).";
      return false;
    }
    for (const char* flag : {"--video", "--name", "--overlay-video", "--suggest", "--summary",
                             "--job-index", "--redo"})
      if (given(flag)) {
        *error = QString("--make-jobs only writes the list; %1 does not go with it.").arg(flag);
        return false;
      }
    return true;
  }
  // Without a list this is a run for one video, where flags that choose or judge rows have nothing
  // to work on.
  if (options.jobs.isEmpty()) {
    for (const char* flag : {"--job-index", "--redo", "--summary"})
      if (given(flag)) {
        *error = QString("%1 goes with --jobs LIST.csv.").arg(flag);
        return false;
      }
    return true;
  }
  // Options for the whole list, such as --out, --report and --plots, are not named here and stay
  // allowed.
  for (const char* flag : {"--video", "--background", "--models", "--mask", "--settings", "--name",
                           "--overlay-video", "--suggest"})
    if (given(flag)) {
      *error = QString(
                   "With --jobs every row of the list gives its own inputs: %1 goes into "
                   "the list's columns (video,background,mask,models,settings,name).")
                   .arg(flag);
      return false;
    }
  return true;
}

}  // namespace

// Goes through the arguments once, from left to right; an option given twice keeps its last value.
// On false *error holds the sentence for the user and *options may be partly filled. How the
// options fit together is judged only at the end, so their order on the command line does not
// matter.
bool parseBatchArguments(const QStringList& arguments, BatchOptions* options, QString* error) {
  // Ties a flag to the text member it fills. A further option with a text value needs just one
  // more entry in the table below.
  struct ValueOption {
    const char* flag;
    QString BatchOptions::*member;
  };
  const ValueOption valueOptions[] = {
      {"--video", &BatchOptions::video},       {"--background", &BatchOptions::background},
      {"--models", &BatchOptions::models},     {"--mask", &BatchOptions::mask},
      {"--settings", &BatchOptions::settings}, {"--out", &BatchOptions::outDir},
      {"--name", &BatchOptions::name},         {"--overlay-video", &BatchOptions::overlayVideo},
      {"--suggest", &BatchOptions::suggest},   {"--jobs", &BatchOptions::jobs},
      {"--make-jobs", &BatchOptions::makeJobs}};
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == "--report") {
      options->report = true;
      continue;
    }
    if (arg == "--plots") {
      options->plots = true;
      continue;
    }
    if (arg == "--quiet") {
      options->quiet = true;
      continue;
    }
    if (arg == "--measure-decode") {
      options->measureDecode = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options->showHelp = true;
      continue;
    }
    if (arg == "--redo") {
      options->redo = true;
      continue;
    }
    if (arg == "--resume") {
      options->resume = true;
      continue;
    }
    if (arg == "--summary") {
      options->summary = true;
      continue;
    }
    if (arg == "--animals") {
      bool number = false;
      // A missing value leaves number false, so it is refused by the same test as text that is no
      // whole number.
      const int count = i + 1 < arguments.size() ? arguments[i + 1].toInt(&number) : -1;
      if (!number || count < 0 || count > 100000) {
        *error = "The option --animals needs the number of animals, 0 (unknown) to 100000.";
        return false;
      }
      // 0 is a real value here and replaces a number from the settings file, whereas a negative
      // animals means that the option was not given.
      options->animals = count;
      ++i;
      continue;
    }
    if (arg == "--job-index") {
      bool number = false;
      const int index = i + 1 < arguments.size() ? arguments[i + 1].toInt(&number) : -1;
      if (!number || index < 0) {
        *error = "The option --job-index needs a row number (0 for the first row).";
        return false;
      }
      options->jobIndex = index;
      ++i;
      continue;
    }
    bool known = false;
    for (const ValueOption& option : valueOptions) {
      if (arg != option.flag) continue;
      known = true;
      // A value that begins with "--" is taken for the next option: "--name --report" is refused
      // instead of naming a set "--report". A value with a single dash passes.
      if (i + 1 >= arguments.size() || arguments[i + 1].startsWith("--")) {
        *error = QString("The option %1 needs a value.").arg(arg);
        return false;
      }
      // Steps i onto the value, so the outer loop goes on after it. arg still refers to the flag,
      // and as the flags in the table differ, the rest of this loop finds no second match.
      options->*option.member = arguments[++i];
    }
    if (!known) {
      *error = QString("Unknown argument \"%1\".").arg(arg);
      return false;
    }
  }
  // runBatch appends a slash to the cleaned folder, so an empty one would become "/", the root of
  // the file system.
  if (options->outDir.isEmpty()) {
    *error = "The output folder (--out) must not be empty.";
    return false;
  }
  return jobOptionsFit(arguments, *options, error);
}

int runBatch(const BatchOptions& options, std::ostream& out, std::ostream& err,
             bool progressToTerminal, BatchStats* stats) {
  // A stop asked for before the run began (a signal taken as the program started) holds; the
  // next run in this process starts afresh.
  struct ClearStopOnReturn {
    ~ClearStopOnReturn() { stopRequested = false; }
  } clearStop;
  const auto fail = [&err](const QString& sentence, int code) {
    err << "vantrel-batch: " << sentence.toStdString() << '\n';
    return code;
  };

  // The window's designed defaults, with the saved parameters applied.
  QString why0;
  TrackerOptions trackerOptions;
  OverlayOptions overlay;
  SettingsPaths saved{noneSelectedMarker(), noneSelectedMarker(), noneSelectedMarker(),
                      noneSelectedMarker(), QString()};
  // --settings auto: settings suggested for this video once its inputs are there (see below).
  const bool suggestSettingsHere = asksToMake(options.settings);
  const QString settingsFile = suggestSettingsHere ? QString() : options.settings;
  if (!settingsFile.isEmpty() &&
      !loadRunSettings(settingsFile, &trackerOptions, &overlay, &saved, err))
    return BatchBadInput;
  // Defaults were designed for the demo's arenas: a user who gave no settings must know that
  // nothing was fitted to this video.
  if (options.settings.isEmpty() && options.suggest.isEmpty())
    err << "vantrel-batch: no --settings given, so the designed defaults are used; "
           "--settings auto fits settings to this video (--suggest FILE.ini writes them to "
           "check first)\n";
  if (options.animals >= 0) trackerOptions.animalCount = options.animals;
  // Drawing the overlay changes no result; a run without a display skips it. The overlay video
  // draws its own, beside the tracking (see below).
  overlay.display = false;
  double checkpointMinutes = 0;
  if (!settingsFile.isEmpty() && !readCheckpointMinutes(settingsFile, &checkpointMinutes, &why0))
    return fail(why0, BatchBadInput);

  const auto chosen = [](const QString& commandLine, const QString& fromFile) {
    if (!commandLine.isEmpty()) return commandLine;
    return fromFile == noneSelectedMarker() ? QString() : fromFile;
  };
  TrackerInputs in{chosen(options.video, saved.video),
                   chosen(options.background, saved.background), chosen(options.mask, saved.mask),
                   chosen(options.models, saved.model)};
  // Checkpoints, and a run that may continue one, record the inputs and settings they are for;
  // taken from the inputs as given, before any is made from the video.
  const bool checkpointing = checkpointMinutes > 0 || static_cast<bool>(checkpointSchedule.due);
  const QString setInputs =
      checkpointing || options.resume ? setInputsOf(options, in) : options.fingerprint;
  const QString checkpointInputs = checkpointInputsOf(setInputs, options);
  const bool showProgress = progressToTerminal && !options.quiet;
  MadeInputs made;
  const bool makeModels = modelsAreAuto(options.models);

  if (!options.suggest.isEmpty()) {
    const MadeDestinations beside = besideSuggestion(options.suggest);
    if (!destinationsFree(in, beside, &why0)) return fail(why0, BatchBadInput);
    if (!makeAskedInputs(&in, &made, beside, showProgress, out, err)) return BatchBadInput;
    if (!keepMadeInputs(made, beside, &in, &why0)) return fail(why0, BatchBadInput);
    return makeModels ? suggestWithMadeModels(options.suggest, in, trackerOptions, out, err)
                      : writeSuggestion(options.suggest, in, trackerOptions, out, err);
  }

  // A made background takes a while: the set's name is checked before, the rest after.
  const QString name =
      options.name.isEmpty() ? QFileInfo(in.video).completeBaseName() : options.name;
  const QString outDir = QDir::cleanPath(options.outDir) + "/";
  const QString resultFolder = outDir + name;
  QString why;
  if (asksToMake(in.background) || asksToMake(in.mask)) {
    if (!plainSetName(name, &why)) return fail(why, BatchBadInput);
    const MadeDestinations inSet{resultFolder + "/" + kMadeBackgroundFileName,
                                 resultFolder + "/" + kMadeMaskFileName};
    if (!makeAskedInputs(&in, &made, inSet, showProgress, out, err)) return BatchBadInput;
  }
  // Made models go beside the set they are tracked for, under its lock.
  ResultSetLock lock;
  AutoModelFolder madeModels(resultFolder + ".models");
  if (makeModels) {
    if (!plainSetName(name, &why) || !prepareResultFolder(outDir, resultFolder, &why) ||
        !lock.take(outDir, name, &why))
      return fail(why, BatchBadInput);
    if (!madeModels.make(in.video, in.background, in.mask, out, err, &why))
      return fail(why + " Nothing was tracked.", BatchBadInput);
    in.models = madeModels.stagingPath();
  }

  // The look tables are built while the inputs are checked and loaded, so the first frame need
  // not wait for them. The settings suggestion and the model maker convert to CIELAB without the
  // warm-up's lock, so it starts only once they are done.
  std::optional<LookTablesWarmUp> lookTables;
  if (!suggestSettingsHere) lookTables.emplace(trackerOptions.identifyByLook);
  InputFacts facts;
  const std::vector<InputFinding> findings = checkInputs(in, &facts, &trackerOptions);
  for (const InputFinding& finding : findings)
    err << "vantrel-batch: " << finding.sentence.toStdString() << '\n';
  if (!errorsOf(findings).empty()) {
    err << "Nothing was tracked.\n";
    return BatchBadInput;
  }
  if (suggestSettingsHere) {
    if (!adoptSuggestedSettings(in, &trackerOptions, out, err)) return BatchBadInput;
    if (options.animals >= 0) trackerOptions.animalCount = options.animals;
    lookTables.emplace(trackerOptions.identifyByLook);
  }

  // Found now, not after hours of tracking: where the set goes, that no other run writes it, and
  // that no output is written over an input.
  if (!plainSetName(name, &why)) return fail(why, BatchBadInput);
  if (!options.overlayVideo.isEmpty()) {
    const QString input = inputUnder(options.overlayVideo, in, settingsFile);
    if (!input.isEmpty())
      return fail(QString("The overlay video %1 is the input %2: it would be written over it; "
                          "choose another file.")
                      .arg(options.overlayVideo, input),
                  BatchBadInput);
  }
  if (!prepareResultFolder(outDir, resultFolder, &why)) return fail(why, BatchBadInput);
  if (!lock.held() && !lock.take(outDir, name, &why)) return fail(why, BatchBadInput);

  ResumePoint resumePoint;
  if (options.resume) {
    resumePoint = findResumePoint(outDir, name, setInputs, options);
    switch (resumePoint.kind) {
      case ResumePoint::Complete:
        out << resumePoint.sentence.toStdString() << '\n';
        return BatchSuccess;
      case ResumePoint::Refused:
        return fail(resumePoint.sentence, BatchBadInput);
      case ResumePoint::FromStart:
        out << resumePoint.sentence.toStdString() << '\n';
        break;
      case ResumePoint::FromCheckpoint:
        if (!options.quiet) out << resumePoint.sentence.toStdString() << '\n' << std::flush;
        break;
    }
  }

  const double decodeFps = options.measureDecode ? measureDecodeFps(in.video) : 0.0;

  cv::VideoCapture capture(local8(in.video));
  float frameRate = static_cast<float>(capture.get(cv::CAP_PROP_FPS));
  if (!(frameRate > 0.0f && std::isfinite(frameRate))) {
    err << "vantrel-batch: Warning: the video gives no usable frame rate (" << frameRate
        << "); the timestamps assume 25 frames per second.\n";
    frameRate = 25.0f;
  }
  const double frameCount = capture.get(cv::CAP_PROP_FRAME_COUNT);
  const bool countKnown = frameCountKnown(frameCount);
  // The input check has read the first frame; the window's loop starts after it as well.
  cv::Mat first;
  capture.read(first);

  OverlayVideoWriter overlayVideo;
  if (!options.overlayVideo.isEmpty() &&
      !overlayVideo.open(options.overlayVideo, facts.frameSize, frameRate, &why))
    return fail(why, BatchBadInput);

  try {
    ICPTracker tracker(frameRate, in.background, in.models,
                       in.mask.isEmpty() ? noneSelectedMarker() : in.mask, trackerOptions, overlay);
    tracker.setVideoPath(in.video);
    tracker.setStopCheck([] { return stopRequested.load(); });
    const OverlaySettings overlaySettings{overlay, tracker.options().trackDistance,
                                          tracker.options().separation};
    if (overlayVideo.isOpened()) overlayVideo.drawOverlays(tracker.models(), overlaySettings);
    TrackerCheckpoint resumedAt;
    const bool resuming = resumePoint.kind == ResumePoint::FromCheckpoint;
    if (resuming && !restoreTrackerCheckpoint(resumePoint.state, &tracker, &resumedAt, &why))
      return fail(QString("The checkpoint %1/%2 cannot be used: %3. Nothing was tracked and the "
                          "partial set stays; run without --resume to track the video from the "
                          "beginning.")
                      .arg(resultFolder, kCheckpointFileName, why),
                  BatchBadInput);

    ProgressLine progress(err, progressToTerminal && !options.quiet);
    const int lastFrame = countKnown ? static_cast<int>(frameCount) - 1 : -1;
    FrameRunner runner(capture, tracker);
    runner.watchFrameSize(in.video);
    if (resuming) runner.resumeAfter(resumedAt.frameNumber);
    const Clock::time_point start = Clock::now();
    // Checkpoints (key checkpointminutes): the tracks so far, every so many minutes, as a partial
    // set, so that a run stopped by a time limit or killed leaves the frames it had tracked.
    Clock::time_point lastCheckpoint = start;
    // A resumed run that stops before its first checkpoint leaves the one it resumed from.
    int checkpointFrame = resuming ? resumedAt.framesTracked + 1 : 0;
    const auto checkpointDue = [&] {
      if (checkpointSchedule.due) return checkpointSchedule.due(runner.lastFrameNumber());
      return checkpointMinutes > 0 && secondsSince(lastCheckpoint) >= checkpointMinutes * 60;
    };
    const auto writeCheckpoint = [&] {
      const int frame = runner.framesTracked() + 1;
      ResultSetContents partialSet;
      partialSet.interactions = options.report;
      partialSet.plots = options.plots;
      partialSet.madeBackground = made.background;
      partialSet.madeMask = made.mask;
      partialSet.runNotes = {
          {"runended", QString("checkpoint: the run was still going at frame %1; "
                               "the tracks cover frames 2 to %1")
                           .arg(frame)}};
      if (!setInputs.isEmpty()) partialSet.runNotes.push_back({"runinputs", setInputs});
      if (makeModels) partialSet.runNotes.push_back({"modelpath1", madeModels.target()});
      partialSet.checkpointState = saveTrackerCheckpoint(
          tracker, {checkpointInputs, runner.lastFrameNumber(), runner.framesTracked()});
      QString failure;
      if (madeModels.commit(&failure) &&
          writeResultSet(tracker, outDir, name, partialSet, &failure)) {
        checkpointFrame = frame;
        if (checkpointSchedule.written) checkpointSchedule.written(runner.lastFrameNumber());
      } else
        err << "vantrel-batch: Warning: the checkpoint at frame " << frame
            << " could not be written: " << failure.toStdString() << '\n';
    };
    FrameRunner::Outcome outcome;
    bool resumeChecked = false;
    try {
      outcome = runner.run(
          [] { return stopRequested.load(); },
          [&] {
            // The overlay is drawn and encoded on the writer's thread while the next frame is
            // tracked.
            if (overlayVideo.isOpened() &&
                !overlayVideo.write(
                    runner.frame(),
                    OverlaySnapshot(tracker.tracks, tracker.foreground(), overlaySettings.layers),
                    &why))
              throw std::runtime_error(why.toStdString());
            if (resuming && !resumeChecked) {
              // The frames passed over must be the ones the checkpoint was saved after.
              if (runner.framesTracked() != resumedAt.framesTracked + 1)
                throw std::runtime_error(
                    QString("the video's frames are numbered otherwise than in the stopped run "
                            "(the checkpoint follows %1 frames, this run passed over %2); it "
                            "cannot be continued from its checkpoint")
                        .arg(resumedAt.framesTracked)
                        .arg(runner.framesTracked() - 1)
                        .toStdString());
              resumeChecked = true;
            }
            if (checkpointing && checkpointDue()) {
              writeCheckpoint();
              lastCheckpoint = Clock::now();
            }
            const double elapsed = secondsSince(start);
            const int tracked = runner.framesTracked();
            progress.show(tracked + 1, lastFrame, elapsed > 0 ? tracked / elapsed : 0.0,
                          static_cast<int>(tracker.tracks.size()));
          });
    } catch (const TrackingStopped&) {
      outcome.stopped = true;
    }
    // The overlay video is encoded beside the tracking: a frame that failed to encode fails the
    // run as a failed write does.
    if (overlayVideo.isOpened() && !outcome.stopped && !overlayVideo.finish(&why))
      throw std::runtime_error(why.toStdString());
    progress.finish();
    const int tracked = runner.framesTracked();
    if (resuming && !outcome.stopped && runner.lastFrameNumber() < resumedAt.frameNumber)
      return fail(QString("The video %1 ends at frame %2, before the checkpoint's frame %3: it is "
                          "not the video of the stopped run. Nothing was written; the partial set "
                          "stays.")
                      .arg(in.video)
                      .arg(runner.lastFrameNumber())
                      .arg(resumedAt.frameNumber),
                  BatchBadInput);
    if (outcome.stopped && checkpointFrame > 0) {
      if (stats) {
        stats->framesTracked = checkpointFrame - 1;
        stats->seconds = secondsSince(start);
        stats->lastFrame = checkpointFrame;
        stats->partialNote =
            QString("stopped; the set holds the checkpoint of frame %1").arg(checkpointFrame);
      }
      return fail(QString("Stopped at frame %1; the result set %2 holds the checkpoint of frame "
                          "%3 (a partial set).")
                      .arg(tracked + 1)
                      .arg(resultFolder)
                      .arg(checkpointFrame),
                  BatchPartial);
    }
    if (outcome.stopped)
      return fail("Stopped before the end of the video; no result set was written.",
                  BatchRunFailed);
    if (tracked == 0)
      return fail(QString("The video %1 holds no frame after its first, so nothing was tracked; "
                          "no result set was written.")
                      .arg(in.video),
                  BatchBadInput);
    const double seconds = secondsSince(start);

    // A video that ends before its announced end (a recording cut off, a damaged frame) still
    // gives the tracks of the frames read; the set says so, and so does the exit code.
    std::vector<std::pair<QString, QString>> notes;
    const bool partial =
        outcome.ended == FrameRead::Unreadable || outcome.ended == FrameRead::SizeChanged;
    QString partialNote;
    if (outcome.ended == FrameRead::SizeChanged)
      partialNote = sizeChangeNote(*runner.sizeWatch(), tracked + 1);
    else if (partial)
      partialNote = QString(
                        "the video could not be read past frame %1 of %2; the tracks cover "
                        "frames 2 to %1")
                        .arg(tracked + 1)
                        .arg(static_cast<int>(frameCount));
    if (partial) notes.push_back({"runended", partialNote});
    if (!setInputs.isEmpty()) notes.push_back({"runinputs", setInputs});
    // The set records where the made models stay, not where they were staged.
    if (makeModels) notes.push_back({"modelpath1", madeModels.target()});
    if (!overlayVideo.close(&why))
      return fail(why + "; no result set was written.", BatchRunFailed);
    ResultSetContents contents;
    contents.interactions = options.report;
    contents.plots = options.plots;
    contents.runNotes = notes;
    contents.madeBackground = made.background;
    contents.madeMask = made.mask;
    int joins = 0, written = 0;
    if (!madeModels.commit(&why))
      return fail(why + " No result set was written.", BatchRunFailed);
    if (!writeResultSet(tracker, outDir, name, contents, &why, &joins, &written))
      return fail(
          QString("could not save the result set: %1; an earlier set stays as it was.").arg(why),
          BatchRunFailed);

    const int kept = static_cast<int>(tracker.tracks.size() + tracker.deadTracks.size());
    if (stats) {
      stats->framesTracked = tracked;
      stats->tracksWritten = written;
      stats->seconds = seconds;
      stats->lastFrame = tracked + 1;
      stats->partialNote = partialNote;
    }
    QString summary = QString("tracked %1 frames in %2 s (%3 fps)")
                          .arg(tracked)
                          .arg(seconds, 0, 'f', 2)
                          .arg(seconds > 0 ? tracked / seconds : 0.0, 0, 'f', 1);
    if (options.measureDecode) summary += QString(", decode only %1 fps").arg(decodeFps, 0, 'f', 1);
    summary +=
        QString("; tracks kept %1, tracks written %2").arg(kept).arg(written);
    if (joins > 0) summary += QString(" (%1 joined into earlier ones)").arg(joins);
    if (tracker.floodedFrames() > 0)
      summary += QString("; %1 flooded frames passed over").arg(tracker.floodedFrames());
    if (resuming)
      summary += QString("; resumed from the checkpoint of frame %1").arg(resumedAt.frameNumber);
    summary += QString("; results in %1").arg(resultFolder);
    if (partial) summary += QString("; PARTIAL: %1").arg(partialNote);
    out << summary.toStdString() << '\n';
    return partial ? BatchPartial : BatchSuccess;
  } catch (const std::exception& e) {
    return fail(QString("tracking failed: %1; no result set was written.").arg(e.what()),
                BatchRunFailed);
  }
}
