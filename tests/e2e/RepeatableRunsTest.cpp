// A run's tracks are a function of its inputs and settings alone: the window tracks again after a
// setting changes, and a job list runs one job after another in one process, so nothing an
// earlier tracker did may reach a later one.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <memory>

#include "E2EFixtures.h"
#include "KrdWriter.h"
#include "ResultSet.h"
#include "SettingsSuggestion.h"

namespace {

// Small ants with paint marks, the scene where reading the look from the picture matters most.
ArenaSettings markedSmallAnts() { return lookArena(scaledKinds(markKinds(4), 16), 8); }

// Tracks the arena with these options in a new tracker and writes its KRD set as name.
void trackAndWrite(ArenaRun& arena, const TrackerOptions& options, const QString& name) {
  arena.options = options;
  const std::unique_ptr<ICPTracker> tracker = arena.track(false);
  QString error;
  ASSERT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), name, {}, &error))
      << error.toStdString();
}

// Tracks the arena in a process of its own (vantrel-batch), where nothing ran before, and writes
// its KRD set as name.
void trackAloneAndWrite(const ArenaRun& arena, const TrackerOptions& options, const QString& name) {
  const QString settingsFile = arena.dir.file(name + ".ini");
  QString error;
  ASSERT_TRUE(saveSettingsFile(settingsFile, options, OverlayOptions(), SettingsPaths(), &error))
      << error.toStdString();
  QProcess batch;
  batch.start(VANTREL_BATCH_EXE, {"--video", arena.video(), "--background", arena.background(),
                                  "--models", arena.models(), "--settings", settingsFile, "--out",
                                  arena.dir.file("out"), "--name", name, "--quiet"});
  ASSERT_TRUE(batch.waitForFinished(600000));
  ASSERT_EQ(batch.exitCode(), 0) << batch.readAllStandardError().toStdString();
}

QByteArray krdFile(const ArenaRun& arena, const QString& set, const char* name) {
  QFile file(arena.dir.file("out/" + set + "/" + name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << set.toStdString() << "/" << name;
  return file.readAll();
}

// The arena with its suggested settings, which tell kinds by look, read from the picture under
// the template or from the foreground's pixels.
class RepeatableRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(arena.written) << arena.writeError;
    const SettingsSuggestion suggestion =
        suggestSettings({arena.video(), arena.background(), QString(), arena.models()});
    ASSERT_TRUE(suggestion.problems.isEmpty()) << suggestion.problems.join("; ").toStdString();
    fromPicture = suggestion.options;
    ASSERT_TRUE(fromPicture.identifyByLook);
    fromPicture.lookInside = true;
    fromForeground = fromPicture;
    fromForeground.lookInside = false;
  }

  void expectSameSets(const QString& a, const QString& b) {
    for (const char* name : kKrdFileNames) {
      const QByteArray first = krdFile(arena, a, name);
      EXPECT_FALSE(first.isEmpty()) << name;
      EXPECT_TRUE(first == krdFile(arena, b, name))
          << name << " of " << a.toStdString() << " and " << b.toStdString() << " differ";
    }
  }

  ArenaRun arena{markedSmallAnts()};
  TrackerOptions fromPicture, fromForeground;
};

}  // namespace

// The same settings tracked twice in one process with a run that reads the look from the picture
// in between, as a user tries a setting in the window and goes back.
TEST_F(RepeatableRuns, ARunBetweenTwoEqualRunsMovesNoResult) {
  ASSERT_NO_FATAL_FAILURE(trackAndWrite(arena, fromForeground, "first"));
  ASSERT_NO_FATAL_FAILURE(trackAndWrite(arena, fromPicture, "between"));
  ASSERT_NO_FATAL_FAILURE(trackAndWrite(arena, fromForeground, "again"));
  expectSameSets("first", "again");
  // Otherwise the run between would not have taken another path through identification.
  EXPECT_FALSE(krdFile(arena, "first", "type.krd") == krdFile(arena, "between", "type.krd"))
      << "the two looks choose the same kinds";
}

// Whatever this process ran before (other tests too), a run gives what a process that runs
// nothing else gives, as a job of vantrel-batch does; both settings, each after the other.
TEST_F(RepeatableRuns, ARunInAProcessThatTrackedBeforeGivesWhatAFreshProcessGives) {
  ASSERT_NO_FATAL_FAILURE(trackAloneAndWrite(arena, fromForeground, "foregroundAlone"));
  ASSERT_NO_FATAL_FAILURE(trackAloneAndWrite(arena, fromPicture, "pictureAlone"));
  ASSERT_NO_FATAL_FAILURE(trackAndWrite(arena, fromPicture, "picture"));
  ASSERT_NO_FATAL_FAILURE(trackAndWrite(arena, fromForeground, "foreground"));
  ASSERT_NO_FATAL_FAILURE(trackAndWrite(arena, fromPicture, "pictureAgain"));
  expectSameSets("foregroundAlone", "foreground");
  expectSameSets("pictureAlone", "picture");
  expectSameSets("pictureAlone", "pictureAgain");
}
