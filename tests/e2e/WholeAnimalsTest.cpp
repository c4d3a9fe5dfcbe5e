#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "E2EFixtures.h"
#include "ResultSet.h"

// Whole animals (blobaccount=1, heldrows=0): ants crossing and meeting, tracked with the demo
// settings. Without the accounting, tracks are born on the fringes templates leave and ride on
// animals already tracked; with it, one track per animal.

namespace {

constexpr int kFrames = 150;
constexpr int kAnts = 10;

ArenaSettings crossingAnts() {
  ArenaSettings s;
  s.frameCount = kFrames;
  s.seed = 5;
  s.noiseSigma = 3;
  s.jpegQuality = 75;
  s.kinds = darkKinds(2);
  s.plans = encounterPlans(s, kAnts, 4, 1, 2.0);
  return s;
}

// The longest run of frames in which two written tracks sit within `apart` pixels of each other.
int longestSharedRun(const std::vector<Observation>& rows, double apart) {
  std::map<int, std::vector<const Observation*>> byFrame;
  for (const Observation& row : rows) byFrame[row.frame].push_back(&row);
  std::map<std::pair<int, int>, std::pair<int, int>> run;  // pair -> (last frame, length)
  int longest = 0;
  for (const auto& [frame, seen] : byFrame) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
      for (std::size_t j = i + 1; j < seen.size(); ++j) {
        if (std::hypot(seen[i]->x - seen[j]->x, seen[i]->y - seen[j]->y) >= apart) continue;
        const auto key = std::minmax(seen[i]->id, seen[j]->id);
        auto& [last, length] = run[key];
        length = last == frame - 1 ? length + 1 : 1;
        last = frame;
        longest = std::max(longest, length);
      }
    }
  }
  return longest;
}

struct Outcome {
  EvalResult score;
  int longestShared = 0;
};

Outcome trackCrossings(bool wholeAnimals) {
  ArenaRun arena(crossingAnts());
  EXPECT_TRUE(arena.written) << arena.writeError;
  EXPECT_TRUE(arena.useDemoSettings());
  arena.options.accountBlobs = wholeAnimals;
  arena.options.writeHeldPoses = !wholeAnimals;
  const auto tracker = arena.track(false);
  QString error;
  const QString folder = arena.dir.file("out/set");
  EXPECT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), "set", {}, &error))
      << error.toStdString();
  Outcome outcome;
  outcome.score = scoreAgainstTruth(arena, folder.toStdString(), kFrames);
  std::vector<Observation> rows;
  std::string why;
  EXPECT_TRUE(readKrdSet(folder.toStdString(), &rows, &why)) << why;
  // A quarter of the smaller kind's body length: two animals are never that close.
  outcome.longestShared = longestSharedRun(rows, 0.25 * 20);
  return outcome;
}

}  // namespace

TEST(WholeAnimals, OneTrackPerAnimalThroughCrossingsAndMeetings) {
  const Outcome before = trackCrossings(false);
  const Outcome after = trackCrossings(true);
  std::printf("without: MOTA %.3f, %d tracks, %ld false positives, shared run %d\n",
              before.score.mota, before.score.tracksWritten, before.score.falsePositives,
              before.longestShared);
  std::printf("with:    MOTA %.3f, %d tracks, %ld false positives, shared run %d\n",
              after.score.mota, after.score.tracksWritten, after.score.falsePositives,
              after.longestShared);
  EXPECT_LE(after.longestShared, 5);
  EXPECT_LE(after.score.tracksWritten, 13);
  EXPECT_LE(after.score.misses, before.score.misses + kFrames / 10);
  EXPECT_LT(3 * after.score.falsePositives, before.score.falsePositives);
  EXPECT_GE(after.score.mota, 0.9);
}
