/*
 * Turns a CSV list of videos into tracking jobs and tells how far each one has come. A list is
 * written from a folder of videos or by hand, read back into checked rows, and one row is picked
 * by number for one job. The row's name becomes the folder of its result set, and its inputs are
 * reduced to a fingerprint; a set counts as done only when its settings.ini carries that same
 * fingerprint. A status record of key=value lines lies beside the sets, and the summary weighs
 * set, record and lock file together to name each row's state. Failures come back as sentences for
 * the user, not as exceptions.
 */
#include "JobList.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QTextStream>
#include <algorithm>
#include <cerrno>

#include "KrdWriter.h"
#include "MadeInputs.h"
#include "ModelImage.h"

namespace {

// makeJobList fills its rows in this order under a header built from the same array, so a change
// here needs the same change there. The reader finds columns by header name and accepts them in
// another order.
const char* const kColumns[] = {"video", "background", "mask", "models", "settings", "name"};

// Suffixes of the containers the video decoder (FFmpeg through OpenCV) reads.
const char* const kVideoSuffixes[] = {"avi",  "mov", "mp4", "m4v",  "mkv",   "mpg",  "mpeg",
                                      "webm", "wmv", "flv", "mjpg", "mjpeg", "mts",  "m2ts",
                                      "ts",   "ogv", "3gp", "asf",  "dv",    "h264", "mxf"};

QString rowPlace(const JobRow& row) {
  return QString("Row %1 (line %2) of the job list").arg(row.index).arg(row.line);
}

// An empty field must stay empty: resolved against the base it would become the base folder
// itself, and the checks for a missing video or models folder would pass. An absolute path ignores
// the base.
QString resolved(const QDir& base, const QString& field) {
  if (field.isEmpty()) return field;
  return QDir::cleanPath(base.absoluteFilePath(field));
}

// Outer blanks force quotes as well as commas, quotes and line breaks do, because splitCsvLine
// trims unquoted fields. The value say "hi" is written as "say ""hi""".
QString csvField(const QString& value) {
  if (!value.contains(',') && !value.contains('"') && !value.contains('\n') &&
      !value.contains('\r') && value.trimmed() == value)
    return value;
  QString quoted = value;
  quoted.replace("\"", "\"\"");
  return "\"" + quoted + "\"";
}

// Where make-jobs writes a path: relative to the list's folder when inside it, else absolute.
QString listPath(const QDir& listFolder, const QString& path) {
  // Optional columns such as mask stay blank instead of turning into a path.
  if (path.isEmpty()) return path;
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString relative = listFolder.relativeFilePath(absolute);
  // With the list in /data, /data/v/a.avi is written as v/a.avi; with the list in /data/lists the
  // relative form would be ../v/a.avi, so the absolute path is written.
  return relative.startsWith("../") || relative == ".." ? absolute : relative;
}

// Describes a file by path, size and modification time, so a long video need not be read to notice
// a change. The price is that a file copied elsewhere or merely touched counts as a different
// input.
QString fileFacts(const QString& path) {
  if (path.isEmpty()) return "none";
  // This test comes before stat, since the field is then a request and not a path. The constant
  // text suffices because the video's own facts are in the fingerprint too.
  if (asksToMake(path)) return "made from the video";
  struct stat facts {};
  if (::stat(QFile::encodeName(path).constData(), &facts) != 0) return path + "|missing";
  return QString("%1|%2|%3.%4")
      .arg(path)
      .arg(static_cast<qint64>(facts.st_size))
      .arg(static_cast<qint64>(facts.st_mtim.tv_sec))
      .arg(static_cast<qint64>(facts.st_mtim.tv_nsec), 9, 10, QChar('0'));
}

// A status record holds one key per line, so a line break inside a value would cut it short and
// could start a false key.
QString oneLine(QString value) {
  value.replace('\n', ' ').replace('\r', ' ');
  return value;
}

// Pads with blanks but does not cut, so a text longer than the width stays whole.
QString fixedWidth(const QString& text, int width) { return text.leftJustified(width); }

}  // namespace

QStringList jobListColumns() {
  QStringList columns;
  for (const char* column : kColumns) columns << column;
  return columns;
}

// Walks the line once with two flags: quoted means the position is inside quotes, wasQuoted that
// the current field was opened by a quote and keeps its blanks. The line  a , "b, ""c"""  gives
// the fields a and b, "c". An empty line gives one empty field, and a trailing comma gives an
// empty last field.
bool splitCsvLine(const QString& line, QStringList* fields, QString* why) {
  fields->clear();
  QString field;
  bool quoted = false;
  bool wasQuoted = false;
  for (int i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote stands for one quote character, and the extra step skips its second
        // half. A quote with no partner closes the field.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"' && field.trimmed().isEmpty()) {
      // A quote opens a field only when nothing but blanks came before it; in 5"x it is an
      // ordinary character. The blanks collected so far are dropped below.
      quoted = true;
      wasQuoted = true;
      field.clear();
    } else if (c == ',') {
      *fields << (wasQuoted ? field : field.trimmed());
      field.clear();
      wasQuoted = false;
    } else if (!(wasQuoted && c.isSpace())) {
      // Blanks between a closing quote and the next comma do not get here, while other text there
      // is appended: "a"b reads as ab.
      field += c;
    }
  }
  // The list is parsed line by line, so a quoted field cannot continue on the next line.
  if (quoted) {
    *why = "a quoted field has no closing quote";
    return false;
  }
  *fields << (wasQuoted ? field : field.trimmed());
  return true;
}

// Gathers the problems of all rows so that the user can mend them in one go, and fills *rows only
// when there are none. *problems is not cleared here, so it must come in empty: an old entry would
// make a good list fail.
bool readJobList(const QString& path, std::vector<JobRow>* rows, QStringList* problems) {
  rows->clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    *problems << QString("The job list %1 cannot be read: %2.").arg(path, file.errorString());
    return false;
  }
  // Relative paths count from the list's folder and not the working directory, so a job finds the
  // same files wherever it is started.
  const QDir base = QFileInfo(path).absoluteDir();
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  QStringList header;
  int lineNumber = 0;
  std::map<QString, int> columnOf;
  std::map<QString, const JobRow*> firstWithName;
  std::vector<JobRow> read;
  while (!in.atEnd()) {
    const QString line = in.readLine();
    ++lineNumber;
    // Skipped lines still count in lineNumber, which keeps the messages in step with an editor.
    // The first line that is neither blank nor a comment is taken as the header.
    if (line.trimmed().isEmpty() || line.trimmed().startsWith('#')) continue;
    QStringList fields;
    QString why;
    if (!splitCsvLine(line, &fields, &why)) {
      *problems << QString("Line %1 of the job list %2 cannot be read: %3.")
                       .arg(lineNumber)
                       .arg(path, why);
      continue;
    }
    if (header.isEmpty()) {
      for (QString& column : fields) column = column.trimmed().toLower();
      header = fields;
      for (int c = 0; c < header.size(); ++c) {
        if (!jobListColumns().contains(header[c]))
          *problems << QString("The job list %1 has an unknown column \"%2\"; the columns are %3.")
                           .arg(path, header[c], jobListColumns().join(','));
        else if (columnOf.count(header[c]))
          *problems
              << QString("The job list %1 names the column \"%2\" twice.").arg(path, header[c]);
        else
          columnOf[header[c]] = c;
      }
      for (const char* required : {"video", "background", "models"})
        if (!columnOf.count(required))
          *problems << QString(
                           "The job list %1 has no column \"%2\"; its first line must name "
                           "the columns, e.g. %3.")
                           .arg(path, required, jobListColumns().join(','));
      // Without sure column positions each row would be reported for the wrong reason, so a bad
      // header ends the reading.
      if (!problems->isEmpty()) return false;
      continue;
    }
    JobRow row;
    // Numbered from 0 without the header, to match --array=0-N: a list of three rows has the
    // indices 0, 1 and 2.
    row.index = static_cast<int>(read.size());
    row.line = lineNumber;
    if (fields.size() > header.size()) {
      *problems << QString(
                       "%1 has %2 fields, more than the %3 columns of its header; quote a "
                       "field that holds a comma.")
                       .arg(rowPlace(row))
                       .arg(fields.size())
                       .arg(header.size());
      // The bad row is kept so that the rows after it keep their numbers in the messages. Its name
      // is still empty, so the check for equal names passes over it.
      read.push_back(row);
      continue;
    }
    const auto field = [&](const char* column) {
      const auto found = columnOf.find(column);
      // A row may be shorter than the header; the fields it leaves off read as empty, just like
      // columns the header does not name.
      return found != columnOf.end() && found->second < fields.size() ? fields[found->second]
                                                                      : QString();
    };
    row.video = resolved(base, field("video"));
    // "auto" asks for the background or mask to be made from the video.
    const auto input = [&](const char* column) {
      // The word must be passed on as written, because resolving it would turn it into a file
      // path.
      return asksToMake(field(column)) ? field(column) : resolved(base, field(column));
    };
    row.background = input("background");
    row.mask = input("mask");
    row.models = resolved(base, field("models"));
    row.settings = resolved(base, field("settings"));
    // Only the last suffix is dropped, so run.1.avi gives run.1. The name is used as a folder and
    // file name under the output folder, which is why the check below refuses slashes and "..".
    // Refusing a leading dot also keeps sets apart from the .status folder and the lock files.
    row.name = field("name").isEmpty() ? QFileInfo(row.video).completeBaseName() : field("name");
    QStringList missing;
    if (row.video.isEmpty()) missing << "video";
    if (row.background.isEmpty()) missing << "background";
    if (row.models.isEmpty()) missing << "models";
    if (!missing.isEmpty())
      *problems << QString(
                       "%1 gives no %2; every row needs a video, a background and a models "
                       "folder.")
                       .arg(rowPlace(row), missing.join(" and no "));
    else if (row.name.isEmpty() || row.name == "." || row.name == ".." || row.name.contains('/') ||
             row.name.startsWith('.'))
      *problems << QString(
                       "%1 gives the result set name \"%2\"; a name must be a plain file "
                       "name that does not start with a dot; write one in the name column.")
                       .arg(rowPlace(row), row.name);
    read.push_back(row);
  }
  if (header.isEmpty()) {
    *problems << QString("The job list %1 is empty; its first line must name the columns, e.g. %2.")
                     .arg(path, jobListColumns().join(','));
    return false;
  }
  // This needs its own loop after the reading: the map keeps pointers into the vector, which would
  // dangle if it still grew.
  for (const JobRow& row : read) {
    if (row.name.isEmpty()) continue;
    // emplace keeps the first row of a name, so a third row with that name is reported against the
    // first, not the second. The comparison minds case: Ant and ant are two names.
    const auto [first, isNew] = firstWithName.emplace(row.name, &row);
    if (!isNew)
      *problems << QString(
                       "Rows %1 (line %2) and %3 (line %4) of the job list both write the "
                       "result set \"%5\"; give one of them another name in the name column.")
                       .arg(first->second->index)
                       .arg(first->second->line)
                       .arg(row.index)
                       .arg(row.line)
                       .arg(row.name);
  }
  if (!problems->isEmpty()) return false;
  *rows = std::move(read);
  return true;
}

// A non-negative option wins over the array task id, and an empty id counts as unset. With neither
// given, the negative option is handed back in *index with true, so the caller must test for it
// before using it as a row.
bool chooseJobIndex(int option, const char* arrayTaskId, int rowCount, int* index, QString* why) {
  QString source = "--job-index";
  int chosen = option;
  if (chosen < 0 && arrayTaskId && *arrayTaskId) {
    bool number = false;
    // toInt gives 0 for text that is no number, which would pass as row 0; the flag tells the two
    // apart.
    chosen = QString::fromLocal8Bit(arrayTaskId).trimmed().toInt(&number);
    if (!number || chosen < 0) {
      *why = QString("SLURM_ARRAY_TASK_ID is \"%1\", not a row number; give --job-index.")
                 .arg(QString::fromLocal8Bit(arrayTaskId));
      return false;
    }
    source = "SLURM_ARRAY_TASK_ID";
  }
  // With 3 rows, 0 to 2 are accepted and 3 is refused. A negative choice passes this test.
  if (chosen >= rowCount) {
    *why = rowCount == 0
               ? QString("Row %1 was asked for by %2, but the job list has no rows.")
                     .arg(chosen)
                     .arg(source)
               : QString(
                     "Row %1 was asked for by %2, but the job list has %3 rows (0 to %4); "
                     "submit it with --array=0-%4.")
                     .arg(chosen)
                     .arg(source)
                     .arg(rowCount)
                     .arg(rowCount - 1);
    return false;
  }
  *index = chosen;
  return true;
}

// Judges files by suffix alone, ignoring case, without opening them and without entering
// subfolders.
QStringList videosInFolder(const QString& folder) {
  QSet<QString> suffixes;
  for (const char* suffix : kVideoSuffixes) suffixes.insert(suffix);
  QStringList videos;
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
    if (suffixes.contains(entry.suffix().toLower())) videos << entry.fileName();
  // Row numbers follow from this order, so it is fixed by plain character codes: B.avi comes
  // before a.avi.
  std::sort(videos.begin(), videos.end());
  return videos;
}

// Returns one name per video in the same order, since makeJobList pairs the two lists by position.
// A first pass counts the stems ignoring case, and a second adds the suffix where a stem is
// shared: v1.avi and V1.mp4 become v1_avi and V1_mp4, while a lone v2.avi stays v2.
QStringList setNamesOf(const QStringList& videoFileNames) {
  std::map<QString, int> stems;
  for (const QString& video : videoFileNames)
    ++stems[QFileInfo(video).completeBaseName().toLower()];
  QStringList names;
  for (const QString& video : videoFileNames) {
    const QFileInfo info(video);
    const QString stem = info.completeBaseName();
    // A file called just .avi has an empty stem and gets the name _avi, which readJobList accepts.
    names << (stems[stem.toLower()] > 1 || stem.isEmpty() ? stem + "_" + info.suffix() : stem);
  }
  return names;
}

// Returns the number of rows written, or -1 with a sentence in *why. The checks on the options all
// come before the file is opened, so a refused call leaves the disk as it was.
int makeJobList(const MakeJobsOptions& options, QString* why) {
  if (!QFileInfo(options.folder).isDir()) {
    *why = QString("The video folder %1 is not a folder.").arg(options.folder);
    return -1;
  }
  if (options.background.isEmpty() || options.models.isEmpty()) {
    *why = "--make-jobs needs --background and --models (the same for every video).";
    return -1;
  }
  if (options.list.isEmpty()) {
    *why = "--make-jobs needs --jobs, the file to write the list to.";
    return -1;
  }
  if (QFileInfo::exists(options.list)) {
    *why = QString(
               "The job list %1 exists already; a running array of jobs counts on its rows, "
               "so it is not written over: remove it or choose another file.")
               .arg(options.list);
    return -1;
  }
  const QStringList videos = videosInFolder(options.folder);
  if (videos.isEmpty()) {
    *why = QString(
               "The folder %1 holds no video (no file ending in .avi, .mov, .mp4, .mkv, "
               ".mpg and the like).")
               .arg(options.folder);
    return -1;
  }
  const QStringList names = setNamesOf(videos);
  // Must be the same folder that readJobList resolves against, or the relative paths would point
  // elsewhere.
  const QDir listFolder = QFileInfo(options.list).absoluteDir();
  QString text = jobListColumns().join(',') + "\n";
  for (int i = 0; i < videos.size(); ++i) {
    const QStringList fields{listPath(listFolder, QDir(options.folder).filePath(videos[i])),
                             listPath(listFolder, options.background),
                             listPath(listFolder, options.mask),
                             listPath(listFolder, options.models),
                             listPath(listFolder, options.settings),
                             names[i]};
    QStringList quoted;
    for (const QString& field : fields) quoted << csvField(field);
    text += quoted.join(',') + "\n";
  }
  // QSaveFile puts the list in place only on commit, so a failed write leaves no half list under
  // the final name.
  QSaveFile file(options.list);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
    *why = QString("The job list %1 cannot be written: %2.").arg(options.list, file.errorString());
    return -1;
  }
  // Read back: names that still collide (v1_avi.mp4 beside v1.avi and v1.AVI) are said now.
  std::vector<JobRow> rows;
  QStringList problems;
  if (!readJobList(options.list, &rows, &problems)) {
    // The rejected list has to go, or the check for an existing file would stop the next try.
    QFile::remove(options.list);
    *why = problems.join(' ') + " No list was written.";
    return -1;
  }
  return static_cast<int>(rows.size());
}

// Collects one line of facts per input and hashes them together. The set's name is not among them,
// so renaming a row leaves the fingerprint alone. Any change to the labels, their order or the
// format of fileFacts alters every fingerprint, and sets already finished would no longer count as
// done.
QString runFingerprint(const JobRow& row) {
  QStringList facts{"vantrel-run 1", "video " + fileFacts(row.video),
                    "background " + fileFacts(row.background), "mask " + fileFacts(row.mask),
                    "models " + row.models};
  // Each image is listed by itself, so adding, removing or editing one model changes the result.
  for (const QString& model : listModelImages(row.models))
    facts << "model " + fileFacts(row.models + "/" + model);
  // The settings by content: a file saved again with the same values is the same settings.
  QString settings = "settings none";
  // The path goes in beside the content hash, so equal settings under another path still count as
  // different. No settings and a settings file that cannot be opened also give different lines.
  if (!row.settings.isEmpty()) {
    QFile file(row.settings);
    settings =
        "settings " + row.settings + "|" +
        (file.open(QIODevice::ReadOnly)
             ? QString::fromLatin1(
                   QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex())
             : QString("missing"));
  }
  facts << settings;
  return "sha256:" + QString::fromLatin1(QCryptographicHash::hash(facts.join('\n').toUtf8(),
                                                                  QCryptographicHash::Sha256)
                                             .toHex());
}

// A set is done when its files exist, its fingerprint matches and no early end is noted. The files
// are tested for presence only, not for content. The report and plot files are required only when
// the caller asks for them.
bool setIsDone(const QString& outDir, const QString& name, const QString& fingerprint, bool report,
               bool plots) {
  const QString folder = QDir::cleanPath(outDir) + "/" + name;
  if (!QFileInfo::exists(folder + "/settings.ini")) return false;
  QStringList needed{"tracks.csv"};
  for (const char* krd : kKrdFileNames) needed << krd;
  if (report)
    needed << "interaction_report.html"
           << "interactions.csv";
  if (plots)
    needed << "trajectories.png"
           << "occupancy.png";
  for (const QString& file : needed)
    if (!QFileInfo::exists(folder + "/" + file)) return false;
  const QSettings settings(folder + "/settings.ini", QSettings::IniFormat);
  // A checkpoint can carry the right fingerprint and still cover only part of the video; the
  // runended key is what tells it from a finished set.
  return settings.value("runinputs").toString() == fingerprint && !settings.contains("runended");
}

QString statusRecordPath(const QString& outDir, const QString& name) {
  return QDir::cleanPath(outDir) + "/.status/" + name + ".txt";
}

// Each call replaces the whole record, so a key missing from fields is gone afterwards. A reader
// sees either the old record or the new one, not a mixture, because the file is swapped in on
// commit. Keys must hold no equals sign, since the reader splits at the first.
bool writeStatusRecord(const QString& outDir, const QString& name,
                       const std::map<QString, QString>& fields, QString* why) {
  const QString path = statusRecordPath(outDir, name);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    *why = QString("The status folder %1 cannot be created.").arg(QFileInfo(path).absolutePath());
    return false;
  }
  QString text;
  for (const auto& [key, value] : fields) text += key + "=" + oneLine(value) + "\n";
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
    *why = QString("The status record %1 cannot be written: %2.").arg(path, file.errorString());
    return false;
  }
  return true;
}

// A record that is missing or cannot be opened gives an empty map, which summarizeJobs takes as a
// row without a record.
std::map<QString, QString> readStatusRecord(const QString& outDir, const QString& name) {
  std::map<QString, QString> fields;
  QFile file(statusRecordPath(outDir, name));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return fields;
  for (const QByteArray& line : file.readAll().split('\n')) {
    // Splitting at the first equals sign lets values contain more of them: message=a=b gives the
    // key message and the value a=b. Lines without a key, such as the empty one after the last
    // line break, are skipped.
    const int equals = line.indexOf('=');
    if (equals > 0)
      fields[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
  }
  return fields;
}

namespace {

// Whether a run holds the set's lock now (the lock goes with its process, however it ends).
bool lockHeld(const QString& outDir, const QString& name) {
  const QString path = QDir::cleanPath(outDir) + "/." + name + ".lock";
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Tries for a shared lock without waiting, which fails only while another process holds an
  // exclusive one. Two summaries running at once therefore do not take each other for a run.
  // Closing the file gives up the trial lock.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The checkpoint note of the set, when it holds one ("checkpoint: ... at frame N; ...").
QString checkpointOf(const QString& outDir, const QString& name) {
  const QString file = QDir::cleanPath(outDir) + "/" + name + "/settings.ini";
  if (!QFileInfo::exists(file)) return QString();
  const QString ended = QSettings(file, QSettings::IniFormat).value("runended").toString();
  // Keeps the text before the first semicolon; a set that ended early for another reason gives an
  // empty string.
  return ended.startsWith("checkpoint") ? ended.section(';', 0, 0) : QString();
}

}  // namespace

// Gives one state per row, in row order. The finished set is asked first and outweighs the record;
// only then is the record read for what happened to the last run. Fingerprints are computed afresh
// from the files on disk, so an input edited since the run shows up here.
std::vector<JobState> summarizeJobs(const std::vector<JobRow>& rows, const QString& outDir) {
  std::vector<JobState> states;
  for (const JobRow& row : rows) {
    JobState state;
    state.index = row.index;
    state.name = row.name;
    const QString fingerprint = runFingerprint(row);
    std::map<QString, QString> record = readStatusRecord(outDir, row.name);
    const auto field = [&](const char* key) {
      const auto found = record.find(key);
      return found == record.end() ? QString() : found->second;
    };
    // An absent record gives an empty string, which cannot equal a fingerprint because those begin
    // with sha256:.
    const bool recordFits = field("inputs") == fingerprint;
    // Report and plots are not asked for, so a set without them still shows as done in the
    // summary.
    const bool done = setIsDone(outDir, row.name, fingerprint, false, false);
    if (recordFits || done) {
      state.exitCode = field("exit");
      state.frames = field("frames");
      state.tracks = field("tracks");
      state.seconds = field("seconds");
      state.peakMb = field("peak_mb");
    }
    const QString recorded = field("state");
    if (done) {
      state.state = "done";
      // The set is good but the record tells of another run or another ending, so its figures are
      // blanked rather than shown beside a set they do not describe.
      if (!recordFits || recorded != "done") {
        state.exitCode = state.frames = state.tracks = state.seconds = state.peakMb = QString();
        state.detail = "no status record of the run that wrote it";
      }
    } else if (record.empty()) {
      state.state = "not started";
      if (QFileInfo::exists(QDir::cleanPath(outDir) + "/" + row.name + "/settings.ini"))
        state.detail = "a set made from other inputs or settings is there; it will be replaced";
    } else if (!recordFits) {
      state.state = "outdated";
      state.detail = QString("the last run (%1) was of other inputs or settings").arg(recorded);
    } else if (recorded == "running") {
      // A process that is killed cannot correct its record, so "running" alone proves nothing. The
      // lock goes with the process and decides between running and killed.
      if (lockHeld(outDir, row.name)) {
        state.state = "running";
        state.detail = QString("since %1 on %2").arg(field("started"), field("host"));
      } else {
        state.state = "killed";
        state.detail = QString(
                           "started %1 on %2%3 and ended without a word: a time limit, a "
                           "memory limit or a node failure (ask sacct); %4")
                           .arg(field("started"), field("host"),
                                field("job").isEmpty() ? QString() : ", job " + field("job"),
                                checkpointOf(outDir, row.name).isEmpty()
                                    ? QString("no set was written")
                                    : "the set holds its last " + checkpointOf(outDir, row.name));
      }
    } else if (recorded == "partial") {
      // The frame is part of the state text here; summaryTable folds these states into one count.
      state.state = "partial at frame " + field("last_frame");
      state.detail = field("message");
    } else if (recorded == "done") {
      // Reached only when the record fits the present inputs and yet setIsDone said no.
      state.state = "missing";
      state.detail =
          "the run ended well but its set is gone or incomplete; it will be tracked again";
    } else {
      // Any other word in the record is shown as it stands, so a new state needs no change here.
      state.state = recorded;
      state.detail = field("message");
    }
    states.push_back(state);
  }
  return states;
}

// Measures all cells first and lays out the lines afterwards, since a width is known only once
// each row has been seen. The detail comes last and unmeasured, so a long sentence does not widen
// the table.
QString summaryTable(const std::vector<JobState>& states) {
  const QStringList heads{"row", "name", "state", "exit", "frames", "tracks", "seconds", "peak MB"};
  std::vector<int> widths;
  // Starting from the headings keeps a column as wide as its title even when its cells are empty.
  // The cells below must match the headings in number and order.
  for (const QString& head : heads) widths.push_back(head.size());
  const auto cells = [](const JobState& s) {
    return QStringList{QString::number(s.index),
                       s.name,
                       s.state,
                       s.exitCode,
                       s.frames,
                       s.tracks,
                       s.seconds,
                       s.peakMb};
  };
  for (const JobState& state : states) {
    const QStringList row = cells(state);
    for (int c = 0; c < row.size(); ++c) widths[c] = std::max<int>(widths[c], row[c].size());
  }
  const auto line = [&](const QStringList& row, const QString& detail) {
    QString text;
    for (int c = 0; c < row.size(); ++c) text += fixedWidth(row[c], widths[c]) + "  ";
    // Trimming removes the padding left at the end of a line without detail.
    return (text + detail).trimmed() + "\n";
  };
  QString table = line(heads, "detail");
  std::map<QString, int> counts;
  for (const JobState& state : states) {
    table += line(cells(state), state.detail);
    // Without the folding, sets stopped at frames 10 and 20 would be tallied as two states; this
    // way they read "2 partial".
    ++counts[state.state.startsWith("partial") ? QString("partial") : state.state];
  }
  QStringList tally;
  // The map sorts by state, so the last line reads for example "3 rows: 2 done, 1 running".
  for (const auto& [state, count] : counts) tally << QString("%1 %2").arg(count).arg(state);
  table += QString("%1 rows: %2\n").arg(states.size()).arg(tally.join(", "));
  return table;
}

// Unlike the table, this keeps each state whole, including the frame of a partial set. The fixed
// header must follow the order of the fields below.
QString summaryCsv(const std::vector<JobState>& states) {
  QString text = "row,name,state,exit,frames,tracks,seconds,peak_mb,detail\n";
  for (const JobState& s : states) {
    QStringList fields{QString::number(s.index),
                       s.name,
                       s.state,
                       s.exitCode,
                       s.frames,
                       s.tracks,
                       s.seconds,
                       s.peakMb,
                       s.detail};
    // Some details contain commas, such as the one for a killed run, and would spill into further
    // columns unquoted.
    for (QString& field : fields) field = csvField(field);
    text += fields.join(',') + "\n";
  }
  return text;
}
