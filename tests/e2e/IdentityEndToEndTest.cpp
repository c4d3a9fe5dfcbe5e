#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "E2EFixtures.h"
#include "SettingsSuggestion.h"
#include "ResultSet.h"

// Two ants of one dark kind in contact, tracked with the settings suggested from the footage:
// each must keep one id through the contact.

namespace {

constexpr int kFrames = 120;

ArenaSettings twoAnts(int crossings, int meetings, int frames) {
  ArenaSettings s;
  s.frameCount = frames;
  s.seed = 11;
  s.noiseSigma = 3;
  s.jpegQuality = 75;
  s.flicker = 0.02;
  s.kinds = darkKinds(1);
  std::vector<Encounter> staged;
  s.plans = encounterPlans(s, 2, crossings, meetings, 2.0, &staged);
  EXPECT_EQ(staged.size(), 1u);
  return s;
}

EvalResult trackSuggested(ArenaRun& arena, int frames) {
  EXPECT_TRUE(arena.written) << arena.writeError;
  const SettingsSuggestion suggestion =
      suggestSettings({arena.video(), arena.background(), QString(), arena.models()});
  arena.options = suggestion.options;
  const auto tracker = arena.track(false);
  QString error;
  EXPECT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), "set", {}, &error)) << error.toStdString();
  return scoreAgainstTruth(arena, arena.dir.fileStd("out/set"), frames);
}

}  // namespace

TEST(IdentityEndToEnd, TwoAntsCrossingKeepTheirIds) {
  ArenaRun arena(twoAnts(1, 0, kFrames));
  const EvalResult r = trackSuggested(arena, kFrames);
  EXPECT_EQ(r.truthAnimals, 2);
  EXPECT_EQ(r.idSwitches, 0);
  EXPECT_EQ(r.tracksWritten, 2);
  EXPECT_GE(r.idf1, 0.95);
}

TEST(IdentityEndToEnd, TwoAntsMeetingSideBySideKeepTheirIds) {
  // Walking up, standing side by side for a second and parting take longer than a crossing.
  ArenaRun arena(twoAnts(0, 1, 2 * kFrames));
  const EvalResult r = trackSuggested(arena, 2 * kFrames);
  EXPECT_EQ(r.truthAnimals, 2);
  EXPECT_EQ(r.idSwitches, 0);
  EXPECT_EQ(r.tracksWritten, 2);
  EXPECT_GE(r.idf1, 0.95);
}

// An ant walks under a masked stripe and out again: its track is lost and retired, and a new one
// is born on the far side. Joining at save time writes the two as one animal.
TEST(IdentityEndToEnd, AnAntHiddenByTheMaskIsJoinedIntoOneTrack) {
  ArenaSettings s;
  s.frameCount = kFrames;
  s.kinds = darkKinds(1);
  AntPlan walker;
  walker.route = {{0, 120, 240}, {kFrames - 1, 520, 240}};
  s.plans = {walker};
  ArenaRun arena(s);
  ASSERT_TRUE(arena.written) << arena.writeError;
  cv::Mat mask(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(mask, cv::Rect(300, 0, 40, 480), cv::Scalar(0, 0, 0), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(arena.dir.fileStd("mask.png"), mask));

  arena.options =
      suggestSettings({arena.video(), arena.background(), arena.mask(), arena.models()}).options;
  // Short enough that the track retires while the ant is hidden.
  arena.options.lostTrackLife = 3;
  // Joined by stitching, or by linking (which the suggestion switches on and which replaces
  // stitching); neither: two tracks.
  struct Case {
    const char* name;
    int stitchGap;
    int linkGap;
    std::size_t ids;
  };
  const int suggestedLinkGap = arena.options.linkGapFrames;
  ASSERT_GT(suggestedLinkGap, 0);
  for (const Case& c : {Case{"neither", 0, 0, 2u}, Case{"stitching", 60, 0, 1u},
                        Case{"linking", 0, suggestedLinkGap, 1u}}) {
    SCOPED_TRACE(c.name);
    arena.options.stitchGapFrames = c.stitchGap;
    arena.options.stitchDistance = 150;
    arena.options.linkGapFrames = c.linkGap;
    const auto tracker = arena.track(true);
    const std::string name = c.name;
    QString error;
    int joins = -1;
    ASSERT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), QString::fromStdString(name), {},
                               &error, &joins))
        << error.toStdString();
    std::vector<Observation> written;
    std::string why;
    ASSERT_TRUE(readKrdSet(arena.dir.fileStd(QString::fromStdString("out/" + name)), &written, &why)) << why;
    std::set<int> ids;
    for (const Observation& o : written) ids.insert(o.id);
    EXPECT_EQ(ids.size(), c.ids);
    EXPECT_EQ(joins, c.ids == 1u ? 1 : 0);
  }
}

// With the number of animals given, no frame holds more found tracks than animals, even where
// the video shows more: of 6 ants apart, 4 given, 4 tracks and no others; without linking by
// capping births, with linking by giving the tracks to that many identities.
TEST(IdentityEndToEnd, NoMoreTracksAreFoundThanTheAnimalsGiven) {
  ArenaSettings s;
  s.frameCount = 40;
  s.seed = 3;
  s.antCount = 6;
  s.kinds = darkKinds(1);
  ArenaRun arena(s);
  ASSERT_TRUE(arena.written) << arena.writeError;
  ASSERT_TRUE(arena.useDemoSettings());
  for (const int linkGap : {0, 50})
  for (const int animals : {0, 4}) {
    SCOPED_TRACE("animals " + std::to_string(animals) + ", linkgap " + std::to_string(linkGap));
    arena.options.animalCount = animals;
    arena.options.linkGapFrames = linkGap;
    const auto tracker = arena.track(false);
    const std::string name = "given" + std::to_string(animals) + "-" + std::to_string(linkGap);
    QString error;
    ASSERT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), QString::fromStdString(name), {},
                               &error))
        << error.toStdString();
    std::vector<Observation> rows;
    std::string why;
    ASSERT_TRUE(readKrdSet(arena.dir.fileStd(QString::fromStdString("out/" + name)), &rows, &why))
        << why;
    std::map<int, int> rowsPerFrame;
    std::set<int> ids;
    for (const Observation& row : rows) {
      ++rowsPerFrame[row.frame];
      ids.insert(row.id);
    }
    int most = 0;
    for (const auto& [frame, count] : rowsPerFrame) most = std::max(most, count);
    EXPECT_EQ(most, animals == 0 ? 6 : animals);
    EXPECT_EQ(ids.size(), animals == 0 ? 6u : static_cast<std::size_t>(animals));
  }
}
