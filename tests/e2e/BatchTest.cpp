// vantrel-batch: argument handling, input findings, settings, interruption and output hygiene.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "BatchRun.h"
#include "KrdWriter.h"
#include "E2EFixtures.h"

namespace {

// Separates four animals, the number the tests rely on when they expect "tracks written 4" and
// four id rows per frame. The kinds and the frame count are filled in before separatedPlans is
// called, because it receives the settings as they stand at that moment.
ArenaSettings smallArena(int frames) {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  settings.frameCount = frames;
  settings.plans = separatedPlans(settings, 4, 1.0);
  return settings;
}

// Gives a complete, working set of options, so a test changes just the field it is about. The
// input paths lead into run's temporary folder, so run has to outlive the use of the options. The
// result set lands in outDir/run; a second run into the same outDir needs another name.
BatchOptions optionsFor(const ArenaRun& run, const QString& outDir) {
  BatchOptions options;
  options.video = run.video();
  options.background = run.background();
  options.models = run.models();
  options.settings = QStringLiteral(VANTREL_DEMO_SETTINGS);
  options.outDir = outDir;
  options.name = "run";
  options.quiet = true;
  return options;
}

// A file that cannot be opened reads as empty, so a missing id.krd shows up as a wrong row count
// or as a difference, not as an error of its own.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the vantrel-batch program on the run's inputs with the demo settings, results in
// outDir/r.
void startBatch(QProcess& batch, const ArenaRun& run, const QString& outDir) {
  // Returns as soon as the process is launched: the caller waits for the end, and has to set any
  // redirection or child modifier before calling. Unlike optionsFor it does not pass --quiet, so
  // what the program prints is its normal output.
  batch.start(VANTREL_BATCH_EXE,
              {"--video", run.video(), "--background", run.background(), "--models", run.models(),
               "--settings", VANTREL_DEMO_SETTINGS, "--out", outDir, "--name", "r"});
}

}  // namespace

TEST(BatchArguments, UnusableCommandLinesAreRefusedWithASentence) {
  // An option directly followed by another option counts as lacking its value, so "--video
  // --models m" does not take "--models" as the video. "-3" does reach the number check: its
  // message is about the number of animals, not about a missing value.
  const struct {
    QStringList args;
    const char* says;
  } cases[] = {
      {{"--video"}, "needs a value"},
      {{"--video", "--models", "m"}, "needs a value"},
      {{"--frobnicate"}, "Unknown argument"},
      {{"--out", ""}, "must not be empty"},
      {{"--animals", "many"}, "needs the number of animals"},
      {{"--animals", "-3"}, "needs the number of animals"},
  };
  for (const auto& c : cases) {
    BatchOptions options;
    QString error;
    EXPECT_FALSE(parseBatchArguments(c.args, &options, &error)) << c.args.join(' ').toStdString();
    EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
  }
  BatchOptions options;
  QString error;
  // --report takes no value: "--name" right after it must still be read as an option of its own,
  // which the check of options.name confirms.
  ASSERT_TRUE(parseBatchArguments({"--video", "v.avi", "--report", "--name", "n", "--animals", "12"},
                                  &options, &error));
  EXPECT_EQ(options.animals, 12);
  EXPECT_EQ(options.video, "v.avi");
  EXPECT_TRUE(options.report);
  EXPECT_EQ(options.name, "n");
}

TEST(BatchRun, BadInputsExitTwoBeforeAnyWorkAndWriteNothing) {
  ArenaRun run(smallArena(20));
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;

  cv::Mat small(10, 10, CV_8UC3, cv::Scalar(1, 2, 3));
  // Has to exist before the loop. It serves three cases: as a mask and as a background whose 10 x
  // 10 pixels do not fit the video, and as the PNG that makes the output folder a model folder
  // with an image but no usable one.
  ASSERT_TRUE(cv::imwrite(out.fileStd("small.png"), small));
  const struct {
    const char* what;
    // A plain function pointer accepts just lambdas without captures, which is why the folder
    // comes in as a parameter.
    void (*spoil)(BatchOptions&, const QString& outDir);
    const char* says;
  } cases[] = {
      {"no video", [](BatchOptions& o, const QString&) { o.video.clear(); }, "No video"},
      {"missing background",
       [](BatchOptions& o, const QString& d) { o.background = d + "/nothing.png"; },
       "background image"},
      {"model folder without PNG",
       [](BatchOptions& o, const QString& d) { o.models = d + "/nothing"; }, "holds no PNG"},
      {"model folder of unusable images", [](BatchOptions& o, const QString& d) { o.models = d; },
       "is usable"},
      {"mask of another size", [](BatchOptions& o, const QString& d) { o.mask = d + "/small.png"; },
       "mask image"},
      {"background of another size",
       [](BatchOptions& o, const QString& d) { o.background = d + "/small.png"; }, "same size"},
      {"broken settings file",
       [](BatchOptions& o, const QString& d) { o.settings = d + "/missing.ini"; }, "settings file"},
  };
  for (const auto& c : cases) {
    // Fresh options for every case, so exactly one input is bad at a time and the message can be
    // tied to it.
    BatchOptions options = optionsFor(run, out.path());
    c.spoil(options, out.path());
    std::ostringstream stdOut, stdErr;
    EXPECT_EQ(runBatch(options, stdOut, stdErr, false), BatchBadInput) << c.what;
    EXPECT_NE(stdErr.str().find(c.says), std::string::npos) << c.what << ": " << stdErr.str();
    // The cases share one output folder, so a set left behind by one of them would also fail the
    // cases after it.
    EXPECT_FALSE(QDir(out.file("run")).exists()) << c.what;
  }
}

TEST(BatchRun, WritesTheResultSetAndASummary) {
  ArenaRun run(smallArena(40));
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  BatchOptions options = optionsFor(run, out.path());
  options.report = true;
  std::ostringstream stdOut, stdErr;
  ASSERT_EQ(runBatch(options, stdOut, stdErr, false), BatchSuccess) << stdErr.str();
  // Even the note about default settings must be absent here, since optionsFor names a settings
  // file.
  EXPECT_EQ(stdErr.str(), "");
  // Of the 40 frames the first goes to the input check and the last is not read, which leaves 40 -
  // 2 = 38.
  EXPECT_NE(stdOut.str().find("tracked 38 frames"), std::string::npos) << stdOut.str();
  EXPECT_NE(stdOut.str().find("tracks written 4"), std::string::npos) << stdOut.str();
  for (const char* file :
       {"timestamp.krd", "timestamp_frames.krd", "type.krd", "id.krd", "ximage.krd", "yimage.krd",
        "timage.krd", "settings.ini", "interaction_report.html"})
    EXPECT_TRUE(QFile::exists(out.file(QString("run/") + file))) << file;
  // 4 ants, frames 2 to 39: one line per ant and frame.
  EXPECT_EQ(readAll(out.file("run/id.krd")).count('\n'), 4 * 38);
}

TEST(BatchRun, TheSettingsFileChangesTheResult) {
  ArenaRun run(smallArena(30));
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  // The demo's parameters, with a background threshold that no difference passes.
  QFile::copy(QStringLiteral(VANTREL_DEMO_SETTINGS), out.file("strict.ini"));
  // QFile::copy carries the source's permissions over, so a copy of a read-only settings file
  // could not be changed by QSettings below.
  QFile::setPermissions(out.file("strict.ini"), QFile::ReadOwner | QFile::WriteOwner);
  {
    // The inner scope matters: QSettings writes its pending changes at the latest when it is
    // destroyed, and the file must be complete before runBatch reads it.
    QSettings strict(out.file("strict.ini"), QSettings::IniFormat);
    strict.setValue("bgsubthresh", 254);
  }
  BatchOptions demo = optionsFor(run, out.path());
  BatchOptions strict = optionsFor(run, out.path());
  strict.settings = out.file("strict.ini");
  // A name of its own keeps the second set beside the first instead of on top of it, so both can
  // be compared afterwards.
  strict.name = "strict";
  std::ostringstream o1, e1, o2, e2;
  ASSERT_EQ(runBatch(demo, o1, e1, false), BatchSuccess) << e1.str();
  // A run that finds no animal still succeeds; the zero shows in the summary alone.
  ASSERT_EQ(runBatch(strict, o2, e2, false), BatchSuccess) << e2.str();
  EXPECT_NE(readAll(out.file("run/id.krd")), readAll(out.file("strict/id.krd")));
  EXPECT_NE(o2.str().find("tracks written 0"), std::string::npos) << o2.str();
}

TEST(BatchRun, WithoutSettingsItSaysTheDefaultsAreUsedAndHowToFitThem) {
  ArenaRun run(smallArena(20));
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  BatchOptions options = optionsFor(run, out.path());
  options.settings.clear();
  std::ostringstream stdOut, stdErr;
  ASSERT_EQ(runBatch(options, stdOut, stdErr, false), BatchSuccess) << stdErr.str();
  const std::string said = stdErr.str();
  // One newline means the note is a single line and nothing else was reported. It appears although
  // optionsFor sets quiet.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("designed defaults"), std::string::npos) << said;
  EXPECT_NE(said.find("--settings auto"), std::string::npos) << said;

  // Writing suggested settings tracks nothing, so there are no defaults to warn of.
  options.suggest = out.file("suggested.ini");
  // The options still have no settings file, so suggest is the one difference from the run above.
  // New streams are needed, or the first run's note would be found again.
  std::ostringstream suggestOut, suggestErr;
  ASSERT_EQ(runBatch(options, suggestOut, suggestErr, false), BatchSuccess) << suggestErr.str();
  EXPECT_EQ(suggestErr.str().find("designed defaults"), std::string::npos) << suggestErr.str();
}

TEST(BatchProgram, WithoutATerminalItPrintsOnlyTheSummary) {
  ArenaRun run(smallArena(20));
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  QProcess batch;
  startBatch(batch, run, out.path());
  // Waits up to two minutes; false means the program did not start or did not finish in that time.
  ASSERT_TRUE(batch.waitForFinished(120000));
  // The message after << is evaluated on failure alone. On success the error output is therefore
  // still unread for the next check, which needs it to be empty.
  EXPECT_EQ(batch.exitCode(), 0) << batch.readAllStandardError().toStdString();
  EXPECT_EQ(batch.readAllStandardError(), QByteArray());
  const QByteArray stdOut = batch.readAllStandardOutput();
  EXPECT_EQ(stdOut.count('\n'), 1) << stdOut.toStdString();
  // A carriage return would come from a progress line that redraws itself, which has no place in a
  // pipe or a log file.
  EXPECT_FALSE(stdOut.contains('\r'));
}

TEST(BatchProgram, AnInterruptedRunLeavesNoResultSet) {
  ArenaRun run(smallArena(40));
  ASSERT_TRUE(run.written) << run.writeError;
  // Ctrl-C, a scheduler's stop and a terminal that went away.
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(stop));
    // A new folder for each signal, so a set left by one round cannot be mistaken for the result
    // of the next. The arena is just read and is shared by the rounds.
    TempDir out;
    QProcess batch;
    // The signal is raised in the child before it starts, blocked so that it waits: the program
    // takes it as soon as its handler is in place, whatever the speed of the machine. The child's
    // mask and pending signal carry over into the program it becomes.
    batch.setChildProcessModifier([stop] {
      sigset_t pending;
      sigemptyset(&pending);
      sigaddset(&pending, stop);
      // Blocking has to come before raise: unblocked, the signal's default action would end the
      // child before the program is even loaded.
      sigprocmask(SIG_BLOCK, &pending, nullptr);
      raise(stop);
    });
    startBatch(batch, run, out.path());
    ASSERT_TRUE(batch.waitForFinished(120000));
    // QProcess reports CrashExit for a process killed by a signal. NormalExit shows that the
    // program handled the signal and left by itself, and only then does the exit code mean
    // anything.
    EXPECT_EQ(batch.exitStatus(), QProcess::NormalExit) << "the signal ended the program";
    EXPECT_EQ(batch.exitCode(), 1);
    EXPECT_TRUE(batch.readAllStandardError().contains("no result set was written"));
    EXPECT_FALSE(QDir(out.file("r")).exists());
  }
}

TEST(BatchProgram, AClosedStandardOutputDoesNotChangeTheExitCode) {
  ArenaRun run(smallArena(20));
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  QProcess batch;
  // QProcess then keeps no pipe of its own for the output. The modifier runs after QProcess has
  // set up the child's descriptors, so the dup2 in it has the last word on standard output.
  batch.setStandardOutputFile(QProcess::nullDevice());
  // The summary goes to a pipe whose reader has gone: a write that fails, not a signal.
  batch.setChildProcessModifier([] {
    int ends[2];
    // With the read end closed and the write end moved onto standard output, a write finds no
    // reader: it raises SIGPIPE or, where that is ignored, fails with EPIPE. The NormalExit check
    // below rules out death by SIGPIPE.
    if (::pipe(ends) == 0) {
      ::close(ends[0]);
      ::dup2(ends[1], STDOUT_FILENO);
      ::close(ends[1]);
    }
  });
  startBatch(batch, run, out.path());
  ASSERT_TRUE(batch.waitForFinished(120000));
  EXPECT_EQ(batch.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(batch.exitCode(), 0) << batch.readAllStandardError().toStdString();
  // Losing the summary must not cost the results.
  EXPECT_TRUE(QFile::exists(out.file("r/id.krd")));
}

TEST(BatchRun, AScaleAddsMillimetresAndChangesNoTrack) {
  ArenaRun run(smallArena(30));
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  QFile::copy(QStringLiteral(VANTREL_DEMO_SETTINGS), out.file("scaled.ini"));
  QFile::setPermissions(out.file("scaled.ini"), QFile::ReadOwner | QFile::WriteOwner);
  {
    QSettings scaled(out.file("scaled.ini"), QSettings::IniFormat);
    // At 2.5 pixels per millimetre a position of 100 pixels becomes 100 / 2.5 = 40 mm.
    scaled.setValue("pixelspermm", 2.5);
  }
  BatchOptions plain = optionsFor(run, out.path());
  BatchOptions scaled = optionsFor(run, out.path());
  scaled.settings = out.file("scaled.ini");
  scaled.name = "scaled";
  std::ostringstream o1, e1, o2, e2;
  ASSERT_EQ(runBatch(plain, o1, e1, false), BatchSuccess) << e1.str();
  ASSERT_EQ(runBatch(scaled, o2, e2, false), BatchSuccess) << e2.str();
  // The KRD files must match byte for byte: the scale does not touch the positions stored in them.
  for (const char* name : kKrdFileNames)
    EXPECT_EQ(readAll(out.file(QString("run/") + name)),
              readAll(out.file(QString("scaled/") + name)))
        << name;

  // tracks.csv: the same rows, the scaled set's each followed by x and y in millimetres.
  const QList<QByteArray> before = readAll(out.file("run/tracks.csv")).split('\n');
  const QList<QByteArray> after = readAll(out.file("scaled/tracks.csv")).split('\n');
  // Fatal on purpose, because the loop below indexes both lists with the size of the first.
  ASSERT_EQ(before.size(), after.size());
  // Without rows the comparison below would pass without having compared anything.
  ASSERT_GT(before.size(), 10);
  EXPECT_FALSE(before[0].contains("_mm"));
  EXPECT_TRUE(after[0].endsWith(",x_mm,y_mm")) << after[0].toStdString();
  for (int i = 1; i < before.size(); ++i) {
    // The newline at the end of the file leaves an empty last piece after the split.
    if (before[i].isEmpty()) continue;
    // The added comma makes the match end at a column border, so an unscaled row ending in 12 does
    // not match a scaled one that goes on as 12.5.
    ASSERT_TRUE(after[i].startsWith(before[i] + ",")) << i;
    const QList<QByteArray> f = before[i].split(','), mm = after[i].split(',');
    // The two millimetre columns come last, x before y, and belong to the pixel columns 4 and 5.
    // The tolerance leaves room for the rounding of numbers written as text.
    EXPECT_NEAR(mm[mm.size() - 2].toDouble(), f[4].toDouble() / 2.5, 0.0005) << i;
    EXPECT_NEAR(mm.back().toDouble(), f[5].toDouble() / 2.5, 0.0005) << i;
  }
  // summary.csv in both sets, with the millimetre figures only where the scale is known.
  EXPECT_TRUE(readAll(out.file("run/summary.csv")).startsWith("id,kind,first_frame"));
  EXPECT_FALSE(readAll(out.file("run/summary.csv")).contains("_mm"));
  // Cuts out the header first; endsWith on the whole file would look at the last animal's row.
  EXPECT_TRUE(readAll(out.file("scaled/summary.csv")).split('\n')[0].endsWith("top_speed_mm_s"));
}
