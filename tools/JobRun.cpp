// vantrel-batch --jobs: the rows of a job list, each tracked as one video is, with a status
// record per row and a summary of them all.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstdlib>
#include <streambuf>

#include "BatchRun.h"
#include "CpuAllotment.h"
#include "JobList.h"

namespace {

// Passes a run's standard error through, line by line, naming the row in each of the program's
// sentences ("vantrel-batch: row 3 (v1): ..."), and keeps the sentences that are not warnings
// for the row's status record. A progress line (ended by '\r' or a flush) passes as it is.
class RowErrors : public std::streambuf {
 public:
  // Each row gets its own instance; row is the ready-made prefix, such as "row 3 (v1): ", and
  // target must outlive this buffer.
  RowErrors(std::ostream& target, const std::string& row) : target_(target), row_(row) {}
  std::string sentences() const { return sentences_; }

 protected:
  // No put area is set, so each character arrives here and waits in pending_ until its line ends.
  // An eof call carries no character, and the 0 returned for it means success.
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    pending_ += static_cast<char>(c);
    if (c == '\n' || c == '\r') passLine();
    return c;
  }
  // A flush also hands on an unfinished line, which lets progress text without a line end show at
  // once. Text written after it counts as the start of a new line.
  int sync() override {
    passLine();
    target_.flush();
    return 0;
  }

 private:
  void passLine() {
    static const std::string program = "vantrel-batch: ";
    if (pending_.empty()) return;
    std::string line = pending_;
    pending_.clear();
    // Only a line that begins with the program's name is changed. With row_ "row 3 (v1): ", the
    // line "vantrel-batch: No frames." goes out as "vantrel-batch: row 3 (v1): No frames.", and
    // "No frames." is kept.
    if (line.rfind(program, 0) == 0) {
      std::string sentence = line.substr(program.size());
      line = program + row_ + sentence;
      if (sentence.rfind("Warning", 0) != 0) {
        while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r'))
          sentence.pop_back();
        sentences_ += (sentences_.empty() ? "" : " ") + sentence;
      }
    }
    target_ << line;
  }

  std::ostream& target_;
  std::string row_;
  std::string pending_;
  std::string sentences_;
};

QString hostName() {
  // Zero-filled and passed as one byte shorter, so the name is terminated even when it is cut off.
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? QString::fromLocal8Bit(name) : QString();
}

// The SLURM job and task this run is, for the record ("1234_5"), empty outside SLURM.
QString slurmJob() {
  const char* array = std::getenv("SLURM_ARRAY_JOB_ID");
  const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
  const char* job = std::getenv("SLURM_JOB_ID");
  // The array pair comes first because SLURM_JOB_ID is also set inside an array task, where it
  // would not show the task number.
  if (array && task) return QString("%1_%2").arg(array, task);
  return job ? QString(job) : QString();
}

// The peak belongs to the whole process so far, not to one row: when several rows run in turn, a
// later row reports at least the highest value of the earlier ones.
double peakMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// Whether another run holds the set's lock now (so this one must not touch its record).
bool heldByAnother(const QString& outDir, const QString& name) {
  const QString path = QDir::cleanPath(outDir) + "/." + name + ".lock";
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  // A lock file that cannot be opened, as when none exists yet, counts as not held.
  if (fd < 0) return false;
  // Tries the lock without waiting. If it is free, the close below gives it up again, so this only
  // tests and reserves nothing for the caller. Errors other than EWOULDBLOCK count as not held.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The words are states that JobState lists, so a record and the summary speak alike; any code not
// named here becomes "failed".
QString stateOfExit(int code) {
  switch (code) {
    case BatchSuccess:
      return "done";
    case BatchPartial:
      return "partial";
    case BatchBadInput:
      return "bad input";
    default:
      return "failed";
  }
}

// Tracks one row in a fixed order: skip a finished set, leave a locked one alone, record
// "running", run, then record the outcome. The two early returns leave the row's status record
// untouched.
int runRow(const BatchOptions& shared, const JobRow& row, int rowCount, std::ostream& out,
           std::ostream& err, bool progressToTerminal) {
  const std::string place = QString("row %1 (%2): ").arg(row.index).arg(row.name).toStdString();
  const QString fingerprint = runFingerprint(row);
  const QString outDir = QDir::cleanPath(shared.outDir);
  const QString setFolder = outDir + "/" + row.name;
  if (!shared.redo && setIsDone(outDir, row.name, fingerprint, shared.report, shared.plots)) {
    out << place << "skipped: " << setFolder.toStdString()
        << " is done for the same inputs and settings (--redo tracks it again)\n";
    return BatchSuccess;
  }
  // This has to come before the first writeStatusRecord, which would otherwise replace the record
  // of the run that is still working.
  if (heldByAnother(outDir, row.name)) {
    err << "vantrel-batch: " << place << "the result set " << setFolder.toStdString()
        << " is being written by another run; this row was left to it.\n";
    return BatchRunFailed;
  }
  // The prefix counts from 0 and the bracket from 1: index 3 of 12 rows prints "row 3 (v1):
  // tracking ... (row 4 of 12)".
  if (!shared.quiet)
    out << place << "tracking " << row.video.toStdString() << " (row " << row.index + 1 << " of "
        << rowCount << ")\n"
        << std::flush;

  // A copy, so that one row's paths and name do not leak into the next row. The fingerprint goes
  // both to the run and into the record.
  BatchOptions options = shared;
  options.video = row.video;
  options.background = row.background;
  options.models = row.models;
  options.mask = row.mask;
  options.settings = row.settings;
  options.name = row.name;
  options.fingerprint = fingerprint;

  // Written before tracking starts: if the process dies inside runBatch, nothing replaces this
  // "running" state, and it stays on disk.
  std::map<QString, QString> record{{"row", QString::number(row.index)},
                                    {"name", row.name},
                                    {"video", row.video},
                                    {"inputs", fingerprint},
                                    {"host", hostName()},
                                    {"threads", QString::number(allottedThreadsOfProcess())},
                                    {"job", slurmJob()},
                                    {"started", QDateTime::currentDateTime().toString(Qt::ISODate)},
                                    {"state", "running"}};
  QString why;
  // Without a record the summary cannot tell a killed run from one never started; the run goes
  // on all the same, as the set is what matters.
  if (!writeStatusRecord(outDir, row.name, record, &why))
    err << "vantrel-batch: Warning: " << place << why.toStdString() << '\n';

  // Only runBatch writes through this buffer. The messages of this function go straight to err
  // because they add place themselves.
  RowErrors rowErrors(err, place);
  std::ostream errors(&rowErrors);
  BatchStats stats;
  const int code = runBatch(options, out, errors, progressToTerminal, &stats);
  // Pushes out a last line without a line end, so that sentences() below includes it.
  errors.flush();

  // The same map is filled further and written again, so the start time, host and inputs survive
  // in the final record.
  record["state"] = stateOfExit(code);
  record["exit"] = QString::number(code);
  record["ended"] = QDateTime::currentDateTime().toString(Qt::ISODate);
  record["peak_mb"] = QString::number(peakMegabytes(), 'f', 0);
  // For other outcomes these keys are left out instead of being recorded as zeros.
  if (code == BatchSuccess || code == BatchPartial) {
    record["frames"] = QString::number(stats.framesTracked);
    record["tracks"] = QString::number(stats.tracksWritten);
    record["seconds"] = QString::number(stats.seconds, 'f', 1);
  }
  if (code == BatchPartial) record["last_frame"] = QString::number(stats.lastFrame);
  // A partial run is explained by its note; any other run by its non-warning error sentences
  // joined with spaces, which is empty if there were none.
  record["message"] =
      code == BatchPartial ? stats.partialNote : QString::fromStdString(rowErrors.sentences());
  // A record that cannot be written is only a warning; the exit code still tells how the tracking
  // went.
  if (!writeStatusRecord(outDir, row.name, record, &why))
    err << "vantrel-batch: Warning: " << place << why.toStdString() << '\n';
  return code;
}

int writeSummary(const std::vector<JobRow>& rows, const QString& outDir, std::ostream& out,
                 std::ostream& err) {
  const std::vector<JobState> states = summarizeJobs(rows, outDir);
  // Printed before the file is tried, so the table appears even when the CSV cannot be written.
  out << summaryTable(states).toStdString();
  const QString path = QDir::cleanPath(outDir) + "/jobs-summary.csv";
  // QSaveFile puts the new text in place only at commit, so a failed write leaves an earlier
  // summary as it was.
  QSaveFile file(path);
  if (!QDir().mkpath(QDir::cleanPath(outDir)) || !file.open(QIODevice::WriteOnly) ||
      file.write(summaryCsv(states).toUtf8()) < 0 || !file.commit()) {
    err << "vantrel-batch: The summary " << path.toStdString()
        << " cannot be written: " << file.errorString().toStdString() << ".\n";
    return BatchRunFailed;
  }
  out << "summary written to " << path.toStdString() << '\n';
  return BatchSuccess;
}

}  // namespace

int runJobList(const BatchOptions& options, std::ostream& out, std::ostream& err,
               bool progressToTerminal) {
  // In this mode options.jobs names the list to write; in all the others it is the list to read.
  if (!options.makeJobs.isEmpty()) {
    MakeJobsOptions make{options.makeJobs, options.background, options.models,
                         options.mask,     options.settings,   options.jobs};
    QString why;
    const int rows = makeJobList(make, &why);
    if (rows < 0) {
      err << "vantrel-batch: " << why.toStdString() << '\n';
      return BatchBadInput;
    }
    // Array tasks count from 0 like the rows, so 12 rows give --array=0-11.
    out << "wrote " << rows << " rows to " << options.jobs.toStdString() << '\n'
        << "submit them with: sbatch --array=0-" << rows - 1 << " scripts/slurm-track.sh "
        << options.jobs.toStdString() << " RESULTS\n";
    return BatchSuccess;
  }

  std::vector<JobRow> rows;
  QStringList problems;
  // One bad row is enough to stop here, before any row is tracked.
  if (!readJobList(options.jobs, &rows, &problems)) {
    for (const QString& problem : problems)
      err << "vantrel-batch: " << problem.toStdString() << '\n';
    err << "Nothing was tracked: correct the job list " << options.jobs.toStdString() << ".\n";
    return BatchBadInput;
  }
  // Comes before the row is chosen, so the summary covers all rows even inside an array task.
  if (options.summary) return writeSummary(rows, options.outDir, out, err);

  int index = -1;
  QString why;
  if (!chooseJobIndex(options.jobIndex, std::getenv("SLURM_ARRAY_TASK_ID"),
                      static_cast<int>(rows.size()), &index, &why)) {
    err << "vantrel-batch: " << why.toStdString() << '\n';
    return BatchBadInput;
  }
  // A single row's code becomes the program's own; -1 falls through to the loop over all rows.
  if (index >= 0)
    return runRow(options, rows[index], static_cast<int>(rows.size()), out, err,
                  progressToTerminal);

  bool failed = false, badInput = false, partial = false;
  // A row that fails does not end the loop; its code is only remembered. A row left to another run
  // counts as failed too.
  for (const JobRow& row : rows) {
    const int code =
        runRow(options, row, static_cast<int>(rows.size()), out, err, progressToTerminal);
    failed |= code == BatchRunFailed;
    badInput |= code == BatchBadInput;
    partial |= code == BatchPartial;
    // Looked at after each row, so the remaining rows are not started. The result is
    // BatchRunFailed even if every row so far succeeded.
    if (takeBatchStopRequest()) {
      err << "vantrel-batch: Stopped at row " << row.index << "; the rows after it were not "
          << "started.\n";
      return BatchRunFailed;
    }
  }
  // The gravest outcome wins: rows ending done, partial and bad input give BatchBadInput, and one
  // failed row outweighs them all.
  return failed ? BatchRunFailed : badInput ? BatchBadInput : partial ? BatchPartial : BatchSuccess;
}
