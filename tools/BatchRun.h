#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>

// Tracks one video from start to end without a display, with the same engine, form record and
// frame sequence as the window, and writes the KRD set (and optionally the interaction report).

struct BatchOptions {
  QString video;
  QString background;
  QString models;
  QString mask;          // empty: no mask (unless the settings file names one)
  QString settings;      // INI file written by "Save Settings"; empty: the form's defaults
  QString outDir = ".";  // results go to outDir/name/
  QString name;          // default: the video's file name without its suffix
  bool report = false;
  bool plots = false;
  QString overlayVideo;  // empty: none
  QString suggest;       // write suggested settings to this file and track nothing
  bool quiet = false;
  bool measureDecode = false;
  bool showHelp = false;
  int animals = -1;      // --animals: the number of animals when known; -1: as the settings say

  // The job list (see JobList.h): run its rows, or one row, or sum up their states.
  QString jobs;          // the list file; --make-jobs writes it
  int jobIndex = -1;     // -1: SLURM_ARRAY_TASK_ID when set, else every row
  QString makeJobs;      // folder of videos to write the list from
  bool redo = false;     // track rows whose set is done too
  bool summary = false;  // print and write the states of the rows, track nothing
  // Continue the partial set a stopped run left from its checkpoint (see runBatch).
  bool resume = false;

  // Not an argument: written into the set's settings.ini as runinputs (see runFingerprint).
  QString fingerprint;
};

// What a run did, for the status record of a job list's row.
struct BatchStats {
  int framesTracked = 0;
  int tracksWritten = 0;
  double seconds = 0;
  int lastFrame = 0;    // the last frame read, for a partial run
  QString partialNote;  // why a partial run ended (the runended note)
};

// Exit codes of a batch run.
// 0 complete; 1 failed or interrupted (no set written, an earlier set untouched); 2 unusable
// arguments or inputs (nothing written); 3 partial: the video ended before its announced end and
// the set covers the frames that were read.
enum BatchExit { BatchSuccess = 0, BatchRunFailed = 1, BatchBadInput = 2, BatchPartial = 3 };

// Parses the command line (without the program name). Returns false with *error set to a
// sentence for the user when the arguments are not usable.
bool parseBatchArguments(const QStringList& arguments, BatchOptions* options, QString* error);

// The usage text printed for --help and after an argument error.
QString batchUsage();

// With options.resume, a partial set in the output whose checkpoint.state was saved for the same
// inputs and settings is continued from the checkpoint's frame: the frames before it are decoded,
// not tracked, and the whole set is written at the end, as an uninterrupted run writes it. A set
// that is complete for the same inputs and settings is left as it is (exit 0); without a
// checkpoint the run starts from the beginning; a checkpoint of other inputs or settings, or one
// that cannot be read, is refused (exit 2) and the partial set stays.
//
// Runs the whole job. Progress goes to err (only when progressToTerminal is true and the run is
// not quiet), the summary and the result locations to out, problems to err as sentences.
// Needs a QApplication. Returns a BatchExit code.
int runBatch(const BatchOptions& options, std::ostream& out, std::ostream& err,
             bool progressToTerminal, BatchStats* stats = nullptr);

// --jobs, --make-jobs and --summary: the rows of a job list one after another (or the one row
// chosen), each as runBatch runs a video, skipping rows whose set is done; the exit code is 0
// when every row is complete or skipped, else 1 when a row failed, else 2 when a row's inputs
// were unusable, else 3 when a row was partial.
int runJobList(const BatchOptions& options, std::ostream& out, std::ostream& err,
               bool progressToTerminal);

// Test seam: checkpoints at the frames `due` accepts instead of by the clock (checkpointminutes
// is then not needed), and `written`, when set, is called right after each one is in place (a
// test ends the process there, as a kill would). An empty schedule restores the clock.
struct CheckpointSchedule {
  std::function<bool(int frameNumber)> due;
  std::function<void(int frameNumber)> written;
};
void setCheckpointScheduleForTests(CheckpointSchedule schedule);

// Asks a running batch job to stop at the next frame (safe to call from a signal handler). A
// stopped job writes no result set and returns BatchRunFailed.
void requestBatchStop();

// Whether a stop was asked for since the last call (a job list starts no further row then).
bool takeBatchStopRequest();
