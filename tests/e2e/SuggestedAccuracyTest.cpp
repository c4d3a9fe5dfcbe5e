#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "E2EFixtures.h"
#include "Evaluation.h"
#include "SettingsSuggestion.h"
#include "ResultSet.h"

// The smallest of the generated scenes, tracked with the settings suggested from their own
// inputs (never tuned per video) and scored against their truth. The full table over every
// scene is scripts/accuracy-table.sh.

namespace {

struct Scored {
  EvalResult result;
  TrackerOptions used;
};

Scored trackWithSuggestedSettings(const char* sceneName, int frames) {
  ArenaSettings settings;
  EXPECT_TRUE(sceneSettings(sceneName, &settings));
  settings.frameCount = frames;
  ArenaRun arena(settings);
  EXPECT_TRUE(arena.written) << arena.writeError;

  const bool masked = settings.circularMask;
  const SettingsSuggestion suggestion = suggestSettings(
      {arena.video(), arena.background(), masked ? arena.mask() : QString(), arena.models()});
  EXPECT_TRUE(suggestion.problems.isEmpty()) << suggestion.problems.join("; ").toStdString();
  arena.options = suggestion.options;

  const std::unique_ptr<ICPTracker> tracker = arena.track(masked);
  QString error;
  EXPECT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), "set", {}, &error)) << error.toStdString();

  return {scoreAgainstTruth(arena, arena.dir.fileStd("out/set"), frames), suggestion.options};
}

}  // namespace

TEST(SuggestedAccuracy, SeparatedDarkAntsAreTrackedWholeAndKnownByKind) {
  const Scored s = trackWithSuggestedSettings("separated8", 120);
  EXPECT_EQ(s.result.truthAnimals, 8);
  EXPECT_GE(s.result.mota, 0.99);
  EXPECT_GE(s.result.idf1, 0.99);
  EXPECT_EQ(s.result.tracksWritten, 8);
  EXPECT_GE(s.result.kindAccuracy, 0.98);
  EXPECT_EQ(s.used.recheckIdFrames, 25) << "two kinds: identity is rechecked";
}

TEST(SuggestedAccuracy, BlackFramesAtTheStartCreateNoTrack) {
  const Scored s = trackWithSuggestedSettings("blackstart", 70);
  EXPECT_EQ(s.result.truthAnimals, 4);
  EXPECT_EQ(s.result.falsePositives, 0);
  EXPECT_EQ(s.result.tracksWritten, 4);
  EXPECT_GE(s.result.mota, 0.99);
}
