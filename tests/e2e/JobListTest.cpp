// vantrel-batch --jobs: the job list, the row a task tracks, skipping what is done, status
// records and the summary, on generated videos.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <atomic>
#include <sstream>
#include <thread>

#include "BatchRun.h"
#include "CutOffVideo.h"
#include "E2EFixtures.h"
#include "JobList.h"

namespace {

// Makes the parent folders first, so a test can write "lists/jobs.csv" straight into an empty
// temporary folder. An existing file is truncated, which lets one path serve for many lists in a
// row. A failed ASSERT_TRUE returns from this helper alone; the calling test goes on.
void writeText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(text);
}

// A file that cannot be opened reads as empty, so comparing with the expected text fails without a
// check of its own.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. After a failure the
// rows still come back, so callers check the size before they index.
std::vector<JobRow> readOk(const QString& path) {
  std::vector<JobRow> rows;
  QStringList problems;
  EXPECT_TRUE(readJobList(path, &rows, &problems)) << problems.join('\n').toStdString();
  return rows;
}

// Also holds the rule that a refused list hands out no rows at all, even when some of its rows are
// good.
QStringList problemsOf(const QString& path) {
  std::vector<JobRow> rows;
  QStringList problems;
  EXPECT_FALSE(readJobList(path, &rows, &problems));
  EXPECT_TRUE(rows.empty());
  return problems;
}

// separatedPlans is given the settings as filled so far, so kinds and frame count have to be set
// before it is called.
ArenaSettings smallArena(int frames) {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  settings.frameCount = frames;
  settings.plans = separatedPlans(settings, 3, 1.0);
  return settings;
}

// The pointer leads into the vector passed in. With a temporary, as in stateOf(summary(),
// "good")->state, it holds until the end of that statement and must not be kept. An unknown name
// gives null.
const JobState* stateOf(const std::vector<JobState>& states, const QString& name) {
  for (const JobState& state : states)
    if (state.name == name) return &state;
  return nullptr;
}

}  // namespace

TEST(JobList, RelativePathsResolveAgainstTheListsFolderAndQuotesHoldCommas) {
  TempDir dir;
  // The list lies one folder below the temporary folder, so a path resolved against the wrong one
  // of the two would show.
  writeText(dir.file("lists/jobs.csv"),
            "video,background,mask,models,settings,name\n"
            "videos/v1.avi,bg.png,,models,tuned.ini,\n"
            "\n"
            "# a comment line\n"
            "\"videos/a, b.avi\",/abs/bg.png,\"mask \"\"x\"\".png\",models,,named\n"
            "videos/v3.avi, bg.png ,,models\n");
  const std::vector<JobRow> rows = readOk(dir.file("lists/jobs.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].index, 0);
  EXPECT_EQ(rows[0].line, 2);
  EXPECT_EQ(rows[0].video, dir.file("lists/videos/v1.avi"));
  EXPECT_EQ(rows[0].background, dir.file("lists/bg.png"));
  // An empty field stays empty; it is not resolved to the list's folder.
  EXPECT_EQ(rows[0].mask, "");
  EXPECT_EQ(rows[0].settings, dir.file("lists/tuned.ini"));
  // With the name column empty, the set is named after the video file without folder and
  // extension.
  EXPECT_EQ(rows[0].name, "v1");
  EXPECT_EQ(rows[1].index, 1);
  EXPECT_EQ(rows[1].line, 5);
  EXPECT_EQ(rows[1].video, dir.file("lists/videos/a, b.avi"));
  EXPECT_EQ(rows[1].background, "/abs/bg.png");
  // Inside a quoted field a doubled quote stands for one quote.
  EXPECT_EQ(rows[1].mask, dir.file("lists/mask \"x\".png"));
  EXPECT_EQ(rows[1].settings, "");
  EXPECT_EQ(rows[1].name, "named");
  // Fewer fields than columns leave the rest empty; spaces around a field do not count.
  EXPECT_EQ(rows[2].background, dir.file("lists/bg.png"));
  EXPECT_EQ(rows[2].name, "v3");
}

// Names clash after the folder is dropped: a/v1.avi and b/v1.avi are different videos, but both
// give the set "v1". The row between them, v2, is not drawn into the message.
TEST(JobList, TwoRowsWritingOneSetAreRefusedNamingBoth) {
  TempDir dir;
  writeText(dir.file("jobs.csv"),
            "video,background,models,name\n"
            "a/v1.avi,bg.png,m,\n"
            "b/v2.avi,bg.png,m,\n"
            "b/v1.avi,bg.png,m,\n");
  const QStringList problems = problemsOf(dir.file("jobs.csv"));
  // One clash gives one problem for the pair, not one for each row.
  ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
  EXPECT_EQ(problems[0].toStdString(),
            "Rows 0 (line 2) and 2 (line 4) of the job list both write the result set \"v1\"; "
            "give one of them another name in the name column.");
}

TEST(JobList, BadRowsAreNamedByRowAndLine) {
  TempDir dir;
  const struct {
    QByteArray text;
    const char* says;
  } cases[] = {
      {"video,background,models\n,bg.png,m\n", "Row 0 (line 2) of the job list gives no video"},
      {"video,background,models\nv.avi,,\n", "gives no background and no models"},
      {"video,background,models\nv.avi,bg.png,m,extra\n", "has 4 fields, more than the 3 columns"},
      {"video,background,models\n\"v.avi,bg.png,m\n", "Line 2 of the job list"},
      {"video,background,models,colour\n", "unknown column \"colour\""},
      {"video,models\n", "has no column \"background\""},
      {"", "is empty"},
      {"video,background,models,name\nv.avi,bg.png,m,.hidden\n", "must be a plain file name"},
      {"video,background,models,name\nv.avi,bg.png,m,a/b\n", "must be a plain file name"},
  };
  // The cases share one path, each list replacing the one before. Just a fragment of the message
  // is compared, so a case may report more problems than the one it looks for.
  for (const auto& c : cases) {
    writeText(dir.file("jobs.csv"), c.text);
    const QStringList problems = problemsOf(dir.file("jobs.csv"));
    EXPECT_TRUE(problems.join('\n').contains(c.says))
        << c.text.toStdString() << ": " << problems.join('\n').toStdString();
  }
  // A list that does not exist is refused in the same way as a bad one: false, no rows and a
  // sentence saying why.
  const QStringList missing = problemsOf(dir.file("none.csv"));
  EXPECT_TRUE(missing.join(' ').contains("cannot be read")) << missing.join(' ').toStdString();
}

TEST(JobList, TheRowIsTheOptionElseTheArrayTaskElseEveryRow) {
  // Starts at -2 because -1 is a real answer, meaning every row; a call that left the index
  // untouched would then be noticed.
  int index = -2;
  QString why;
  ASSERT_TRUE(chooseJobIndex(2, "0", 5, &index, &why));
  EXPECT_EQ(index, 2) << "--job-index wins over SLURM_ARRAY_TASK_ID";
  ASSERT_TRUE(chooseJobIndex(-1, "4", 5, &index, &why));
  EXPECT_EQ(index, 4);
  ASSERT_TRUE(chooseJobIndex(-1, nullptr, 5, &index, &why));
  EXPECT_EQ(index, -1) << "every row";
  // An empty variable counts as one that is not set, not as a bad number.
  ASSERT_TRUE(chooseJobIndex(-1, "", 5, &index, &why));
  EXPECT_EQ(index, -1);
  // Rows count from 0, so with 5 rows the number 5 is the first one out of range. The message
  // names where the number came from and the array range that fits.
  EXPECT_FALSE(chooseJobIndex(-1, "5", 5, &index, &why));
  EXPECT_EQ(why.toStdString(),
            "Row 5 was asked for by SLURM_ARRAY_TASK_ID, but the job list has 5 rows (0 to 4); "
            "submit it with --array=0-4.");
  // The same mistake made with the option has to name the option, not the variable.
  EXPECT_FALSE(chooseJobIndex(7, nullptr, 5, &index, &why));
  EXPECT_TRUE(why.contains("--job-index")) << why.toStdString();
  EXPECT_FALSE(chooseJobIndex(-1, "x", 5, &index, &why));
  EXPECT_TRUE(why.contains("not a row number")) << why.toStdString();
}

TEST(JobList, VideosOfAFolderAndTheirSetNames) {
  TempDir dir;
  for (const char* file : {"v2.AVI", "v1.mp4", "v1.avi", "notes.txt", "c.MOV", "V3.mkv", "v3.avi"})
    writeText(dir.file(QString("videos/") + file), "x");
  // Extensions are matched without regard to case, so v2.AVI and c.MOV are found, and notes.txt is
  // left out.
  const QStringList videos = videosInFolder(dir.file("videos"));
  // The order is case-sensitive, capitals first: V3.mkv comes before c.MOV, and v3.avi is last.
  EXPECT_EQ(videos, QStringList({"V3.mkv", "c.MOV", "v1.avi", "v1.mp4", "v2.AVI", "v3.avi"}));
  // The extension joins the name where two videos share a base name, compared without case: V3.mkv
  // and v3.avi become V3_mkv and v3_avi. On a file system that ignores case, the folders V3 and v3
  // would be one. c and v2 have no double and stay short.
  EXPECT_EQ(setNamesOf(videos), QStringList({"V3_mkv", "c", "v1_avi", "v1_mp4", "v2", "v3_avi"}));
}

TEST(JobList, MakeJobsWritesAListThatReadsBackAndNeverOverwritesOne) {
  TempDir dir;
  for (const char* file : {"v1.avi", "v1.mp4", "v2.avi"})
    writeText(dir.file(QString("videos/") + file), "x");
  // Filled by position: video folder, background, models, mask (empty here), settings, and the
  // list to write. The list's own columns have the mask before the models.
  MakeJobsOptions make{dir.file("videos"), dir.file("bg.png"),       dir.file("models"),
                       QString(),          "/elsewhere/tuned,1.ini", dir.file("jobs.csv")};
  QString why;
  // The result is the number of rows written, or -1 when nothing was written.
  ASSERT_EQ(makeJobList(make, &why), 3) << why.toStdString();
  // Paths below the list's folder are written relative to it. The settings file lies elsewhere, so
  // its path stays absolute, and its comma forces quotes.
  EXPECT_EQ(readAll(dir.file("jobs.csv")),
            "video,background,mask,models,settings,name\n"
            "videos/v1.avi,bg.png,,models,\"/elsewhere/tuned,1.ini\",v1_avi\n"
            "videos/v1.mp4,bg.png,,models,\"/elsewhere/tuned,1.ini\",v1_mp4\n"
            "videos/v2.avi,bg.png,,models,\"/elsewhere/tuned,1.ini\",v2\n");
  const std::vector<JobRow> rows = readOk(dir.file("jobs.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].video, dir.file("videos/v1.mp4"));
  EXPECT_EQ(rows[1].settings, "/elsewhere/tuned,1.ini");
  EXPECT_EQ(makeJobList(make, &why), -1);
  EXPECT_TRUE(why.contains("exists already")) << why.toStdString();

  // Through the program's options: the line to paste.
  BatchOptions options;
  QString error;
  ASSERT_TRUE(parseBatchArguments({"--make-jobs", dir.file("videos"), "--background", "bg.png",
                                   "--models", "m", "--jobs", dir.file("again.csv")},
                                  &options, &error))
      << error.toStdString();
  std::ostringstream out, err;
  // A new list name is needed here, as jobs.csv exists by now and would be refused. Three videos
  // give the rows 0 to 2, hence --array=0-2.
  EXPECT_EQ(runJobList(options, out, err, false), BatchSuccess) << err.str();
  EXPECT_NE(out.str().find("sbatch --array=0-2 "), std::string::npos) << out.str();
}

TEST(JobList, OptionsOfOneVideoDoNotMixWithAList) {
  const struct {
    QStringList args;
    const char* says;
  } cases[] = {
      {{"--jobs", "l.csv", "--video", "v.avi"}, "goes into the list's columns"},
      {{"--jobs", "l.csv", "--overlay-video", "o.avi"}, "goes into the list's columns"},
      {{"--redo"}, "goes with --jobs"},
      {{"--summary"}, "goes with --jobs"},
      {{"--jobs", "l.csv", "--job-index", "x"}, "needs a row number"},
      {{"--make-jobs", "videos", "--jobs", "l.csv"}, "needs --background, --models"},
  };
  // Options are made anew for each case, so nothing parsed in one can cause the error expected in
  // the next.
  for (const auto& c : cases) {
    BatchOptions options;
    QString error;
    EXPECT_FALSE(parseBatchArguments(c.args, &options, &error)) << c.args.join(' ').toStdString();
    EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
  }
  BatchOptions options;
  QString error;
  ASSERT_TRUE(parseBatchArguments({"--jobs", "l.csv", "--job-index", "3", "--redo", "--out", "r"},
                                  &options, &error));
  EXPECT_EQ(options.jobIndex, 3);
  EXPECT_TRUE(options.redo);
}

// A list of a good video, a video cut off half-way (partial, exit 3) and a text file named .avi
// (unusable, exit 2).
class JobRuns : public ::testing::Test {
 protected:
  // A fatal failure in here keeps gtest from running the test body, so the tests can rely on the
  // videos and the list being there.
  void SetUp() override {
    ASSERT_TRUE(arena.written) << arena.writeError;
    ASSERT_TRUE(QDir().mkpath(dir.file("videos")));
    ASSERT_TRUE(QFile::copy(arena.video(), dir.file("videos/good.avi")));
    ASSERT_TRUE(writeCutOffVideo(arena.video(), dir.file("videos/cut.avi")));
    writeText(dir.file("videos/broken.avi"), "this is not a video\n");
    QFile::copy(QStringLiteral(VANTREL_DEMO_SETTINGS), dir.file("tuned.ini"));
    // QFile::copy takes over the permissions of its source. If that is read-only, the test that
    // changes tuned.ini later could not write to it.
    QFile::setPermissions(dir.file("tuned.ini"), QFile::ReadOwner | QFile::WriteOwner);
    // Relative to the folder of the list, since that is what the list's paths are resolved
    // against; the background is passed on as the arena gives it.
    const QString models = QDir(dir.path()).relativeFilePath(arena.models());
    writeText(dir.file("jobs.csv"), QString("video,background,mask,models,settings,name\n"
                                            "videos/good.avi,%1,,%2,tuned.ini,\n"
                                            "videos/cut.avi,%1,,%2,tuned.ini,\n"
                                            "videos/broken.avi,%1,,%2,tuned.ini,\n")
                                        .arg(arena.background(), models)
                                        .toUtf8());
  }

  // The texts in out and err are replaced, not added to, so a search for "skipped" sees the latest
  // run alone.
  int run(int index, bool redo, std::string* out = nullptr, std::string* err = nullptr) {
    BatchOptions options;
    options.jobs = dir.file("jobs.csv");
    options.outDir = dir.file("results");
    options.jobIndex = index;
    options.redo = redo;
    options.quiet = true;
    std::ostringstream o, e;
    const int code = runJobList(options, o, e, false);
    if (out) *out = o.str();
    if (err) *err = e.str();
    return code;
  }

  // Reads the list again and looks at the results folder as it is now, so a call after a run or a
  // changed settings file gives the new states.
  std::vector<JobState> summary() {
    std::vector<JobRow> rows = readOk(dir.file("jobs.csv"));
    return summarizeJobs(rows, dir.file("results"));
  }

  // gtest builds the fixture anew for each test, so no results or status records pass from one
  // test to another.
  ArenaRun arena{smallArena(30)};
  TempDir dir;
};

TEST_F(JobRuns, EveryRowRunsFinishedRowsAreSkippedAndPartialOnesRedone) {
  std::vector<JobState> before = summary();
  ASSERT_EQ(before.size(), 3u);
  for (const JobState& state : before)
    EXPECT_EQ(state.state, "not started") << state.name.toStdString();

  std::string out, err;
  // Without --job-index and outside SLURM every row runs; the worst row gives the exit code.
  qunsetenv("SLURM_ARRAY_TASK_ID");
  // The rows end with 0, 3 and 2, and the whole run with 2: bad input ranks worse than a partial
  // set, although its number is smaller.
  EXPECT_EQ(run(-1, false, &out, &err), BatchBadInput) << err;
  EXPECT_NE(err.find("vantrel-batch: row 2 (broken): "), std::string::npos) << err;
  EXPECT_TRUE(QFile::exists(dir.file("results/good/id.krd")));
  EXPECT_TRUE(QFile::exists(dir.file("results/cut/id.krd")));
  // A row whose input is refused leaves no set folder, so its state in the summary has to come
  // from its status record.
  EXPECT_FALSE(QDir(dir.file("results/broken")).exists());
  const QSettings good(dir.file("results/good/settings.ini"), QSettings::IniFormat);
  EXPECT_TRUE(good.value("runinputs").toString().startsWith("sha256:"));

  std::vector<JobState> after = summary();
  EXPECT_EQ(stateOf(after, "good")->state, "done");
  EXPECT_EQ(stateOf(after, "good")->frames, "28");
  // The three ants that smallArena plans.
  EXPECT_EQ(stateOf(after, "good")->tracks, "3");
  EXPECT_EQ(stateOf(after, "good")->exitCode, "0");
  // Memory use differs between machines, so it is checked for being there, not for its value.
  EXPECT_FALSE(stateOf(after, "good")->peakMb.isEmpty());
  EXPECT_TRUE(stateOf(after, "cut")->state.startsWith("partial at frame "))
      << stateOf(after, "cut")->state.toStdString();
  EXPECT_EQ(stateOf(after, "cut")->exitCode, "3");
  EXPECT_TRUE(stateOf(after, "cut")->detail.contains("could not be read past frame"))
      << stateOf(after, "cut")->detail.toStdString();
  EXPECT_EQ(stateOf(after, "broken")->state, "bad input");
  EXPECT_EQ(stateOf(after, "broken")->exitCode, "2");
  EXPECT_FALSE(stateOf(after, "broken")->detail.isEmpty()) << "the sentence of the input check";
  // The records live where no set can be.
  EXPECT_TRUE(QFile::exists(dir.file("results/.status/broken.txt")));

  // Again: the finished row is skipped in one line, the partial one tracked again.
  const QByteArray goodKrd = readAll(dir.file("results/good/id.krd"));
  // The time shows whether the file was written again. Its bytes could not, because tracking the
  // row again gives the same ones.
  const QDateTime goodTime = QFileInfo(dir.file("results/good/id.krd")).lastModified();
  EXPECT_EQ(run(0, false, &out, &err), BatchSuccess) << err;
  EXPECT_NE(out.find("row 0 (good): skipped:"), std::string::npos) << out;
  EXPECT_EQ(QFileInfo(dir.file("results/good/id.krd")).lastModified(), goodTime);
  // A partial set does not count as done, so the row runs without --redo and ends with the same
  // code as before.
  EXPECT_EQ(run(1, false, &out, &err), BatchPartial) << err;
  EXPECT_EQ(out.find("skipped"), std::string::npos) << out;

  // --redo tracks a finished row again, with the same result.
  EXPECT_EQ(run(0, true, &out, &err), BatchSuccess) << err;
  EXPECT_EQ(out.find("skipped"), std::string::npos) << out;
  EXPECT_EQ(readAll(dir.file("results/good/id.krd")), goodKrd);

  // Other settings: the set no longer counts as done.
  {
    // QSettings writes its changes at the latest when it is destroyed; the block makes sure the
    // file is changed before summary() looks at it.
    QSettings tuned(dir.file("tuned.ini"), QSettings::IniFormat);
    tuned.setValue("bgsubthresh", 60);
  }
  // Changing the settings file is enough for this state; no run has taken place in between.
  EXPECT_EQ(stateOf(summary(), "good")->state, "outdated");
  EXPECT_EQ(run(0, false, &out, &err), BatchSuccess) << err;
  EXPECT_EQ(out.find("skipped"), std::string::npos) << out;
  EXPECT_EQ(stateOf(summary(), "good")->state, "done");
}

TEST_F(JobRuns, TheArrayTaskChoosesTheRowAndTheSummaryIsWrittenAsCsv) {
  // Row 1 is the cut-off video, so the partial exit code shows that the variable was followed.
  qputenv("SLURM_ARRAY_TASK_ID", "1");
  std::string out, err;
  EXPECT_EQ(run(-1, false, &out, &err), BatchPartial) << err;
  // The environment belongs to the whole process, so a value left here would choose the row in
  // later tests too. The check before it is an EXPECT, so this line is reached even when that
  // fails.
  qunsetenv("SLURM_ARRAY_TASK_ID");
  EXPECT_FALSE(QDir(dir.file("results/good")).exists());
  EXPECT_TRUE(QFile::exists(dir.file("results/cut/id.krd")));

  // A run that left "running" and holds no lock was killed (a time limit, a memory limit).
  std::map<QString, QString> record{{"state", "running"},
                                    {"started", "2026-01-01T00:00:00"},
                                    {"host", "node7"},
                                    {"job", "99_0"},
                                    {"inputs", runFingerprint(readOk(dir.file("jobs.csv"))[0])}};
  QString why;
  // Row 0 has not run in this test, so the record is all there is about it. Its fingerprint is
  // taken from the row as the list has it now.
  ASSERT_TRUE(writeStatusRecord(dir.file("results"), "good", record, &why)) << why.toStdString();

  BatchOptions options;
  options.jobs = dir.file("jobs.csv");
  options.outDir = dir.file("results");
  options.summary = true;
  std::ostringstream o, e;
  // The summary reports and does not judge: it succeeds although one row was killed and another is
  // partial.
  ASSERT_EQ(runJobList(options, o, e, false), BatchSuccess) << e.str();
  EXPECT_NE(o.str().find("3 rows: 1 killed, 1 not started, 1 partial"), std::string::npos)
      << o.str();
  const QByteArray csv = readAll(dir.file("results/jobs-summary.csv"));
  EXPECT_TRUE(csv.startsWith("row,name,state,exit,frames,tracks,seconds,peak_mb,detail\n"))
      << csv.toStdString();
  // The leading line break ties the match to the start of a row.
  EXPECT_TRUE(csv.contains("\n0,good,killed,")) << csv.toStdString();
  EXPECT_TRUE(csv.contains("job 99_0")) << csv.toStdString();
  EXPECT_TRUE(csv.contains("\n1,cut,partial at frame ")) << csv.toStdString();
  EXPECT_TRUE(csv.contains("\n2,broken,not started,")) << csv.toStdString();
}

TEST(Checkpoints, AStoppedRunLeavesItsLastCheckpointAsAPartialSet) {
  // 400 frames leave the stopper time to act before the video ends.
  ArenaRun run(smallArena(400));
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  QFile::copy(QStringLiteral(VANTREL_DEMO_SETTINGS), out.file("checkpoints.ini"));
  QFile::setPermissions(out.file("checkpoints.ini"), QFile::ReadOwner | QFile::WriteOwner);
  {
    QSettings settings(out.file("checkpoints.ini"), QSettings::IniFormat);
    // 0.00001 minutes are 0.6 milliseconds.
    settings.setValue("checkpointminutes", 0.00001);  // after every frame
  }
  BatchOptions options;
  options.video = run.video();
  options.background = run.background();
  options.models = run.models();
  options.settings = out.file("checkpoints.ini");
  options.outDir = out.path();
  options.name = "run";
  options.quiet = true;
  // A stop (a scheduler's time limit) once the first checkpoint is there.
  std::atomic<bool> done{false};
  // Waits for the set's settings.ini, the sign of a first checkpoint. The done flag ends the wait
  // when runBatch returns without having written one; otherwise join() would block for good.
  std::thread stopper([&] {
    while (!done && !QFile::exists(out.file("run/settings.ini")))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    requestBatchStop();
  });
  std::ostringstream o, e;
  BatchStats stats;
  const int code = runBatch(options, o, e, false, &stats);
  done = true;
  stopper.join();
  // Comes after the join because the stopper raises its request even when the run has ended by
  // itself. A request left over could stop a later run in this process.
  takeBatchStopRequest();
  EXPECT_EQ(code, BatchPartial) << e.str();
  EXPECT_NE(e.str().find("holds the checkpoint of frame"), std::string::npos) << e.str();
  EXPECT_EQ(e.str().find("Warning"), std::string::npos) << "the key is known: " << e.str();
  const QSettings set(out.file("run/settings.ini"), QSettings::IniFormat);
  EXPECT_TRUE(set.value("runended").toString().startsWith("checkpoint: the run was still going"))
      << set.value("runended").toString().toStdString();
  EXPECT_TRUE(QFile::exists(out.file("run/id.krd")));
  EXPECT_GE(stats.lastFrame, 2);

  {
    // options still names this file, so the next run meets the new value and must refuse it,
    // quoting key and value.
    QSettings settings(out.file("checkpoints.ini"), QSettings::IniFormat);
    settings.setValue("checkpointminutes", -1);
  }
  std::ostringstream o2, e2;
  EXPECT_EQ(runBatch(options, o2, e2, false), BatchBadInput);
  EXPECT_NE(e2.str().find("checkpointminutes=-1"), std::string::npos) << e2.str();
}
