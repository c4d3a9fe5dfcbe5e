// vantrel-batch --resume: a run killed right after a checkpoint, continued from it, writes the
// very files of a run that was never stopped; checkpoints that do not fit are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <memory>
#include <sstream>

#include "BatchRun.h"
#include "E2EFixtures.h"
#include "JobList.h"
#include "KrdWriter.h"
#include "TrackerCheckpoint.h"

namespace {

constexpr int kFrames = 90;
constexpr int kKilledExit = 37;

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

QStringList comparedFiles() {
  QStringList names{"tracks.csv"};
  for (const char* krd : kKrdFileNames) names << krd;
  return names;
}

// Twelve ants of two kinds whose routes cross and who meet side by side, behind two black frames
// (the flood guard's count), with sensor noise, compression and flicker, tracked with every
// frame-to-frame rule of the demo settings, kind rechecks and linking by kinds of area (which
// reads the kinds of every frame before the stop).
struct CrossingScene {
  CrossingScene() : arena(settings(&crossings)) {
    QFile::copy(QStringLiteral(VANTREL_DEMO_SETTINGS), settingsFile());
    QFile::setPermissions(settingsFile(), QFile::ReadOwner | QFile::WriteOwner);
    QSettings file(settingsFile(), QSettings::IniFormat);
    file.setValue("recheckid", 5);
    file.setValue("linkkinds", 1);
  }

  static ArenaSettings settings(std::vector<Encounter>* staged) {
    ArenaSettings s;
    s.frameCount = kFrames;
    s.seed = 5;
    s.noiseSigma = 3;
    s.jpegQuality = 75;
    s.flicker = 0.02;
    s.blackFrames = 2;
    s.kinds = darkKinds(2);
    s.plans = encounterPlans(s, 12, 8, 3, 2.0, staged);
    return s;
  }

  QString settingsFile() const { return arena.dir.file("settings.ini"); }

  BatchOptions options(const QString& outDir, const QString& name) const {
    BatchOptions o;
    o.video = arena.video();
    o.background = arena.background();
    o.models = arena.models();
    o.settings = settingsFile();
    o.outDir = outDir;
    o.name = name;
    o.quiet = true;
    return o;
  }

  std::vector<Encounter> crossings;
  ArenaRun arena;
};

// Runs the batch in a child process that ends abruptly, without any clean-up, right after the
// checkpoint of frame k is in place: what a scheduler's kill leaves.
void runKilledAfterCheckpoint(const BatchOptions& options, int k) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setCheckpointScheduleForTests(
        {[k](int frame) { return frame == k; }, [](int) { ::_exit(kKilledExit); }});
    std::ostringstream out, err;
    ::_exit(runBatch(options, out, err, false));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), kKilledExit) << "no checkpoint at frame " << k;
}

class Resume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene = std::make_unique<CrossingScene>();
    whole = std::make_unique<TempDir>();
    std::ostringstream out, err;
    BatchStats stats;
    ASSERT_EQ(runBatch(scene->options(whole->path(), "whole"), out, err, false, &stats),
              BatchSuccess)
        << err.str();
    lastFrame = stats.lastFrame;
    // The tracker's whole state at the last frame, as a checkpoint there saves it.
    finalState = stateAtLastFrame(scene->options(whole->path(), "state"), &out, &err);
    ASSERT_FALSE(finalState.isEmpty()) << err.str();
  }

  // Runs the batch with a checkpoint at the last frame and returns that checkpoint's bytes.
  static QByteArray stateAtLastFrame(const BatchOptions& options, std::ostringstream* out,
                                     std::ostringstream* err) {
    QByteArray state;
    const QString file = options.outDir + "/" + options.name + "/" + kCheckpointFileName;
    setCheckpointScheduleForTests(
        {[](int frame) { return frame == lastFrame; }, [&](int) { state = readAll(file); }});
    const int code = runBatch(options, *out, *err, false);
    setCheckpointScheduleForTests({});
    EXPECT_EQ(code, BatchSuccess) << err->str();
    return state;
  }
  static void TearDownTestSuite() {
    whole.reset();
    scene.reset();
  }

  // Every KRD file and tracks.csv of the set equal to the uninterrupted run's, byte for byte.
  static void expectSameAsWhole(const QString& set, const std::string& label) {
    for (const QString& name : comparedFiles()) {
      const QByteArray expected = readAll(whole->file("whole/" + name));
      ASSERT_FALSE(expected.isEmpty()) << name.toStdString();
      EXPECT_TRUE(readAll(set + "/" + name) == expected) << label << ": " << name.toStdString();
    }
  }

  // A set killed right after the checkpoint of frame k, in dir/name.
  static void killAt(const TempDir& dir, const QString& name, int k) {
    runKilledAfterCheckpoint(scene->options(dir.path(), name), k);
  }

  static std::unique_ptr<CrossingScene> scene;
  static std::unique_ptr<TempDir> whole;
  static int lastFrame;
  static QByteArray finalState;
};

std::unique_ptr<CrossingScene> Resume::scene;
std::unique_ptr<TempDir> Resume::whole;
int Resume::lastFrame = 0;
QByteArray Resume::finalState;

}  // namespace

TEST_F(Resume, AKilledRunContinuedFromItsCheckpointWritesTheSameFiles) {
  ASSERT_TRUE(scene->arena.written) << scene->arena.writeError;
  ASSERT_FALSE(scene->crossings.empty());
  const int crossing = scene->crossings.front().frame;
  ASSERT_GT(crossing, 3);
  ASSERT_LT(crossing, lastFrame);
  const struct {
    const char* label;
    int k;
  } cases[] = {
      {"at the first tracked frame, a black one", 2},
      {"at the first frame with ants", 3},
      {"inside a crossing", crossing},
      {"right after a crossing", crossing + 2},
      {"at the last tracked frame", lastFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::ostringstream out;
    killAt(dir, "run", c.k);
    const QSettings partial(dir.file("run/settings.ini"), QSettings::IniFormat);
    ASSERT_TRUE(partial.value("runended").toString().startsWith("checkpoint"));
    ASSERT_TRUE(QFile::exists(dir.file("run/") + kCheckpointFileName));

    BatchOptions options = scene->options(dir.path(), "run");
    options.resume = true;
    options.quiet = false;
    std::ostringstream err;
    // Beside the files: the state the resumed run reaches at the last frame is the uninterrupted
    // run's, bit for bit (state that only matters in rarer scenes shows here).
    const QByteArray state = c.k == lastFrame ? readAll(dir.file("run/") + kCheckpointFileName)
                                              : stateAtLastFrame(options, &out, &err);
    EXPECT_TRUE(state == finalState) << "the tracker's state at the last frame differs";
    if (c.k == lastFrame) {
      std::ostringstream resumedErr;
      ASSERT_EQ(runBatch(options, out, resumedErr, false), BatchSuccess) << resumedErr.str();
    }
    EXPECT_NE(
        out.str().find(QString("resuming from the checkpoint of frame %1").arg(c.k).toStdString()),
        std::string::npos)
        << out.str();
    expectSameAsWhole(dir.file("run"), c.label);
    const QSettings done(dir.file("run/settings.ini"), QSettings::IniFormat);
    EXPECT_FALSE(done.contains("runended"));
    EXPECT_FALSE(QFile::exists(dir.file("run/") + kCheckpointFileName))
        << "a whole set carries no checkpoint";
  }
}

TEST_F(Resume, ACompleteSetIsLeftAndNoCheckpointStartsFromTheBeginning) {
  TempDir dir;
  BatchOptions options = scene->options(dir.path(), "run");
  options.resume = true;
  std::ostringstream out, err;
  ASSERT_EQ(runBatch(options, out, err, false), BatchSuccess) << err.str();
  EXPECT_NE(out.str().find("There is no checkpoint to resume"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("tracking starts from the beginning"), std::string::npos) << out.str();
  expectSameAsWhole(dir.file("run"), "from the beginning");

  // Resumed again: the set is whole, nothing is tracked or written.
  QFile::remove(dir.file("run/tracks.csv"));
  writeAll(dir.file("run/tracks.csv"), "kept\n");
  std::ostringstream out2, err2;
  ASSERT_EQ(runBatch(options, out2, err2, false), BatchSuccess) << err2.str();
  EXPECT_NE(out2.str().find("is complete for the same inputs and settings"), std::string::npos)
      << out2.str();
  EXPECT_EQ(readAll(dir.file("run/tracks.csv")), QByteArray("kept\n"));
}

// A checkpoint that does not fit is never used: the run refuses with a sentence naming the file,
// tracks nothing and leaves the partial set as it was.
TEST_F(Resume, ACheckpointOfOtherSettingsOrDamagedIsRefused) {
  TempDir dir;
  killAt(dir, "run", 20);
  const QString state = dir.file("run/") + kCheckpointFileName;
  const QByteArray saved = readAll(state);
  ASSERT_GT(saved.size(), 100);
  const QByteArray partialIds = readAll(dir.file("run/id.krd"));

  QByteArray flipped = saved;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  QByteArray otherVersion = saved;
  otherVersion[8] = static_cast<char>(otherVersion[8] + 1);
  const struct {
    const char* label;
    QByteArray bytes;
    const char* says;
  } damaged[] = {
      {"one bit changed", flipped, "its checksum does not match its contents"},
      {"cut off", saved.left(saved.size() - 40), "it is cut off"},
      {"empty", QByteArray(), "it is not a checkpoint of this program"},
      {"another format version", otherVersion, "format version 5"},
  };
  BatchOptions options = scene->options(dir.path(), "run");
  options.resume = true;
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.label);
    writeAll(state, c.bytes);
    std::ostringstream out, err;
    EXPECT_EQ(runBatch(options, out, err, false), BatchBadInput);
    EXPECT_NE(err.str().find(("The checkpoint " + state + " cannot be used: ").toStdString()),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("run without --resume"), std::string::npos) << err.str();
    EXPECT_EQ(readAll(dir.file("run/id.krd")), partialIds);
  }

  // The whole checkpoint again, but the settings file changed since the run was stopped.
  writeAll(state, saved);
  const QByteArray settings = readAll(scene->settingsFile());
  QSettings(scene->settingsFile(), QSettings::IniFormat).setValue("trackdeath", 11);
  std::ostringstream out, err;
  EXPECT_EQ(runBatch(options, out, err, false), BatchBadInput);
  writeAll(scene->settingsFile(), settings);
  EXPECT_NE(err.str().find("was saved for other inputs or settings than these"), std::string::npos)
      << err.str();
  EXPECT_EQ(readAll(state), saved);

  // So does another number of animals on the command line.
  options.animals = 3;
  std::ostringstream out2, err2;
  EXPECT_EQ(runBatch(options, out2, err2, false), BatchBadInput);
  EXPECT_NE(err2.str().find("was saved for other inputs or settings"), std::string::npos)
      << err2.str();
}

TEST_F(Resume, APartialRowOfAJobListContinuesFromItsCheckpoint) {
  TempDir dir;
  writeAll(dir.file("jobs.csv"),
           QString("video,background,mask,models,settings,name\n%1,%2,,%3,%4,ants\n")
               .arg(scene->arena.video(), scene->arena.background(), scene->arena.models(),
                    scene->settingsFile())
               .toUtf8());
  BatchOptions options;
  options.jobs = dir.file("jobs.csv");
  options.outDir = dir.file("results");
  options.quiet = true;
  options.resume = true;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setCheckpointScheduleForTests(
        {[](int frame) { return frame == 40; }, [](int) { ::_exit(kKilledExit); }});
    std::ostringstream out, err;
    ::_exit(runJobList(options, out, err, false));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilledExit);

  options.quiet = false;
  std::ostringstream out, err;
  ASSERT_EQ(runJobList(options, out, err, false), BatchSuccess) << err.str();
  EXPECT_NE(out.str().find("resuming from the checkpoint of frame 40"), std::string::npos)
      << out.str();
  expectSameAsWhole(dir.file("results/ants"), "job list row");
}

TEST(ResumeArguments, ResumeGoesWithNeitherAnOverlayVideoNorRedo) {
  for (const QStringList& args :
       {QStringList{"--video", "v.avi", "--resume", "--overlay-video", "o.mp4"},
        QStringList{"--jobs", "l.csv", "--resume", "--redo"}}) {
    BatchOptions options;
    QString error;
    EXPECT_FALSE(parseBatchArguments(args, &options, &error)) << args.join(' ').toStdString();
    EXPECT_TRUE(error.startsWith("--resume continues the tracks of a stopped run"))
        << error.toStdString();
  }
  BatchOptions options;
  QString error;
  ASSERT_TRUE(parseBatchArguments({"--jobs", "l.csv", "--resume"}, &options, &error))
      << error.toStdString();
  EXPECT_TRUE(options.resume);
}
