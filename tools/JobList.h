#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <vector>

// The job list of vantrel-batch --jobs: one row per video, for running many videos one after
// another or one per SLURM array task, skipping what is done, and summing up what happened.
//
//   video,background,mask,models,settings,name
//   videos/v1.avi,background.png,,models,tuned.ini,
//
// The header is required (the columns may come in any order; mask, settings and name may be
// left out or empty). Relative paths resolve against the list's folder. Fields follow CSV
// quoting: a field in double quotes may hold commas, and "" inside it is one quote.

struct JobRow {
  int index = 0;  // 0-based, as --job-index and SLURM_ARRAY_TASK_ID count
  int line = 0;   // line in the file, 1-based
  QString video;
  QString background;
  QString mask;  // empty: none
  QString models;
  QString settings;  // empty: the designed defaults
  QString name;      // the video's file name without its suffix unless given
};

// The column names, in the order make-jobs writes them.
QStringList jobListColumns();

// Splits one CSV line into its fields. False with *why set when a quote is not closed.
bool splitCsvLine(const QString& line, QStringList* fields, QString* why);

// Reads the list. On failure returns false with one sentence per problem in *problems (the row
// and line it is on, what is wrong, what to do); no row is returned then.
bool readJobList(const QString& path, std::vector<JobRow>* rows, QStringList* problems);

// Which row a run tracks: the --job-index option (-1: not given), else SLURM_ARRAY_TASK_ID (the
// text of the variable, null when unset), else every row (*index = -1). False with *why set when
// the chosen row is not in a list of rowCount rows or the variable is not a number.
bool chooseJobIndex(int option, const char* arrayTaskId, int rowCount, int* index, QString* why);

// The video files of a folder the decoder reads, by suffix (case-insensitive), sorted by name.
QStringList videosInFolder(const QString& folder);

// The result set names of these video file names: the name without its suffix, or, for videos
// whose names without suffix are alike (letter case aside), that name, '_' and the suffix
// (v1.avi and v1.mp4 give v1_avi and v1_mp4).
QStringList setNamesOf(const QStringList& videoFileNames);

struct MakeJobsOptions {
  QString folder;  // of videos
  QString background;
  QString models;
  QString mask;
  QString settings;
  QString list;  // the file to write
};

// Writes the list for every video in the folder (never over an existing file). Paths inside the
// list's folder are written relative to it, others absolute. Returns the number of rows, or -1
// with *why set.
int makeJobList(const MakeJobsOptions& options, QString* why);

// What identifies the inputs and settings of a run: "sha256:" and the hash of the input paths
// with their sizes and modification times (video, background, mask, each model image) and of the
// settings file's contents. Runs with the same fingerprint give the same set. A run of the list
// writes it into the set's settings.ini (key runinputs); sets without it never match.
QString runFingerprint(const JobRow& row);

// The set in outDir/name holds every file (the report's and the plots' too when asked for), was
// made from inputs with this fingerprint and is not partial (no runended key).
bool setIsDone(const QString& outDir, const QString& name, const QString& fingerprint, bool report,
               bool plots);

// The status record of a row's last run: key=value lines in <out>/.status/<name>.txt (a hidden
// folder, never taken for a result set), written atomically.
QString statusRecordPath(const QString& outDir, const QString& name);
bool writeStatusRecord(const QString& outDir, const QString& name,
                       const std::map<QString, QString>& fields, QString* why);
std::map<QString, QString> readStatusRecord(const QString& outDir, const QString& name);

// One row of the summary.
struct JobState {
  int index = 0;
  QString name;
  QString state;  // done, partial, failed, bad input, running, killed, outdated, not started
  QString exitCode;
  QString frames;
  QString tracks;
  QString seconds;
  QString peakMb;
  QString detail;
};

// The state of every row from its set, its status record and its lock.
std::vector<JobState> summarizeJobs(const std::vector<JobRow>& rows, const QString& outDir);

// The summary as a table for a terminal and as CSV.
QString summaryTable(const std::vector<JobState>& states);
QString summaryCsv(const std::vector<JobState>& states);
