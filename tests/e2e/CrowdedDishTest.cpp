#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "E2EFixtures.h"
#include "Evaluation.h"
#include "ResultSet.h"
#include "SettingsSuggestion.h"

// Dark ants of three sizes crowding at food in a dish, tracked with the settings suggested from
// the scene's own inputs. Where four or more press together in one blob, templates slide onto
// their neighbours' animals: two tracks end on one ant and the next one is missed or taken by a
// new identity. Dividing crowded blobs between their tracks (splitblobs) keeps each template on
// its own animal.

namespace {

constexpr int kFrames = 120;

ArenaSettings crowdedDish() {
  ArenaSettings s;
  s.seed = 4;
  s.frameCount = kFrames;
  s.width = 480;
  s.height = 480;
  s.noiseSigma = 3;
  s.jpegQuality = 75;
  s.kinds = darkKinds(3);
  s.circularMask = true;
  s.antCount = 32;
  for (const double degrees : {30.0, 210.0}) {
    const double radians = degrees * 3.14159265358979 / 180;
    s.foodSpots.emplace_back(240 + 90 * std::cos(radians), 240 + 90 * std::sin(radians));
  }
  return s;
}

// The scene tracked with its own suggestion, blobs divided or not, crowd births or not.
// A crowd answers any change of its tracks chaotically, so the scores of one dish compare a rule
// only under the suggestion it was measured with: later keys that move crowds both ways
// (headlook, which turns some births round) stay off here.
EvalResult trackScene(const ArenaSettings& scene, bool splitBlobs, bool crowdBirths = false) {
  ArenaRun arena(scene);
  EXPECT_TRUE(arena.written) << arena.writeError;
  const SettingsSuggestion suggestion =
      suggestSettings({arena.video(), arena.background(), arena.mask(), arena.models()});
  EXPECT_TRUE(suggestion.problems.isEmpty()) << suggestion.problems.join("; ").toStdString();
  arena.options = suggestion.options;
  EXPECT_TRUE(arena.options.accountBlobs) << "the suggestion accounts for whole animals";
  arena.options.splitCrowdedBlobs = splitBlobs;
  arena.options.crowdBirths = crowdBirths;
  arena.options.headByLook = false;
  const std::unique_ptr<ICPTracker> tracker = arena.track(true);
  QString error;
  EXPECT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), "set", {}, &error))
      << error.toStdString();
  return scoreAgainstTruth(arena, arena.dir.fileStd("out/set"), scene.frameCount);
}

EvalResult trackCrowd(bool splitBlobs) { return trackScene(crowdedDish(), splitBlobs); }

void printScores(const char* name, const EvalResult& r) {
  std::printf(
      "%-12s MOTA %.3f IDF1 %.3f misses %ld false positives %ld switches %ld "
      "fragmentations %ld tracks %d\n",
      name, r.mota, r.idf1, r.misses, r.falsePositives, r.idSwitches, r.fragmentations,
      r.tracksWritten);
}

}  // namespace

TEST(CrowdedDish, CrowdedBlobsDividedBetweenTheirTracksMissFewerAnts) {
  const EvalResult whole = trackCrowd(false);
  const EvalResult divided = trackCrowd(true);
  printScores("whole blobs", whole);
  printScores("divided", divided);
  EXPECT_LT(divided.misses, whole.misses);
  EXPECT_GT(divided.mota, whole.mota);
  EXPECT_LE(divided.fragmentations, whole.fragmentations);
}

TEST(CrowdedDish, AnAntLeftBehindInItsCrowdIsBornAgain) {
  // 60 ants of three sizes at three food spots: pressed together they cover each other, the
  // crowd's blob is smaller than its ants, and an ant whose template slid onto a neighbour is
  // counted explained and left untracked. Where the second track on the neighbour retires, the
  // crowd may bear again on a leftover group of a whole ant.
  ArenaSettings dish;
  ASSERT_TRUE(sceneSettings("dish60", &dish, 12));
  const EvalResult without = trackScene(dish, true);
  const EvalResult with = trackScene(dish, true, true);
  printScores("without", without);
  printScores("crowd births", with);
  EXPECT_LT(with.misses, without.misses);
  EXPECT_LE(with.falsePositives, without.falsePositives) << "the births are no second tracks";
  EXPECT_GT(with.mota, without.mota);
}

TEST(CrowdedDish, AntsCrossingInPairsAreTrackedAsWithWholeBlobs) {
  // Two animals crossing pass through each other's templates: a division by where their
  // registrations start would cut both wrongly, so blobs of two tracks are never divided.
  ArenaSettings s;
  s.frameCount = 100;
  s.seed = 5;
  s.noiseSigma = 3;
  s.jpegQuality = 75;
  s.kinds = darkKinds(2);
  s.plans = encounterPlans(s, 10, 4, 1, 2.0);
  ArenaRun arena(s);
  ASSERT_TRUE(arena.written) << arena.writeError;
  ASSERT_TRUE(arena.useDemoSettings());
  std::vector<Observation> rows[2];
  for (const bool split : {false, true}) {
    arena.options.splitCrowdedBlobs = split;
    const std::unique_ptr<ICPTracker> tracker = arena.track(false);
    const QString name = split ? "divided" : "whole";
    QString error;
    ASSERT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), name, {}, &error))
        << error.toStdString();
    std::string why;
    ASSERT_TRUE(readKrdSet(arena.dir.fileStd("out/" + name), &rows[split], &why)) << why;
  }
  ASSERT_EQ(rows[0].size(), rows[1].size());
  for (std::size_t i = 0; i < rows[0].size(); ++i) {
    const Observation &a = rows[0][i], &b = rows[1][i];
    ASSERT_TRUE(a.frame == b.frame && a.id == b.id && a.x == b.x && a.y == b.y)
        << "row " << i << ": frame " << a.frame << " id " << a.id;
  }
}
