#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "E2EFixtures.h"
#include "ResultSet.h"
#include "ResultSetReader.h"
#include "SettingsSuggestion.h"

// Linking identities over the whole run (linkgap): ants crossing and meeting, tracked once with
// the demo settings and written with and without linking.

namespace {

constexpr int kFrames = 200;

ArenaSettings crossingAnts() {
  ArenaSettings s;
  s.frameCount = kFrames;
  s.seed = 12;
  s.noiseSigma = 3;
  s.jpegQuality = 75;
  s.kinds = darkKinds(2);
  s.plans = encounterPlans(s, 12, 5, 1, 2.5);
  return s;
}

// Ants that meet side by side, stand together for about a second and part, with two crossings
// each: on this draw the frame cycle swaps one pair in a meeting.
ArenaSettings meetingAnts() {
  ArenaSettings s = crossingAnts();
  s.seed = 14;
  s.plans = encounterPlans(s, 12, 2, 4, 2.5);
  return s;
}

// Trimmed, so that endsWith meets the last column and not the line break; a file that cannot be
// opened gives an empty string.
QString firstLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readLine()).trimmed();
}

}  // namespace

TEST(Linking, JoinsPiecesOfOneAnimalAndWritesItsJunctions) {
  ArenaRun arena(crossingAnts());
  ASSERT_TRUE(arena.written) << arena.writeError;
  ASSERT_TRUE(arena.useDemoSettings());
  arena.options.linkGapFrames = 0;
  const auto tracker = arena.track(false);

  QString error;
  ASSERT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), "unlinked", {}, &error))
      << error.toStdString();
  TrackerOptions linking = tracker->options();
  linking.linkGapFrames = 25;
  // Must come after the unlinked set is written, as writeResultSet works with the options the
  // tracker has at that moment.
  ASSERT_TRUE(tracker->setOptions(linking));
  int links = 0;
  ASSERT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), "linked", {}, &error, &links))
      << error.toStdString();

  const EvalResult before =
      scoreAgainstTruth(arena, arena.dir.file("out/unlinked").toStdString(), kFrames);
  const EvalResult after =
      scoreAgainstTruth(arena, arena.dir.file("out/linked").toStdString(), kFrames);
  std::printf("unlinked: MOTA %.3f IDF1 %.3f, %d tracks, %ld switches\n", before.mota,
              before.idf1, before.tracksWritten, before.idSwitches);
  std::printf("linked:   MOTA %.3f IDF1 %.3f, %d tracks, %ld switches, %d links\n", after.mota,
              after.idf1, after.tracksWritten, after.idSwitches, links);
  EXPECT_GT(links, 0);
  EXPECT_LT(after.tracksWritten, before.tracksWritten);
  EXPECT_GT(after.idf1, before.idf1);
  // Linking may cost a little here: 0.950 before allows 0.940 after.
  EXPECT_GE(after.mota, before.mota - 0.01);

  EXPECT_EQ(firstLine(arena.dir.file("out/linked/junctions.csv")),
            "frame_before,frame,id,from_track,to_track,rival_id,margin,uncertain");
  EXPECT_TRUE(firstLine(arena.dir.file("out/linked/tracks.csv")).endsWith(",found,id_confidence"));
  // Without linking the set is as it was: no junctions, no confidence column.
  EXPECT_FALSE(QFile::exists(arena.dir.file("out/unlinked/junctions.csv")));
  EXPECT_TRUE(firstLine(arena.dir.file("out/unlinked/tracks.csv")).endsWith(",found"));
}

// Exchanging continuations through contacts (linkswap) mends the pair the frame cycle swapped
// while it stood together: fewer identity switches, as many tracks, the positions as good.
TEST(Linking, ExchangesContinuationsOfAPairSwappedInAMeeting) {
  ArenaRun arena(meetingAnts());
  ASSERT_TRUE(arena.written) << arena.writeError;
  ASSERT_TRUE(arena.useDemoSettings());
  arena.options.linkGapFrames = 25;
  const auto tracker = arena.track(false);

  QString error;
  EvalResult scores[2];
  int links[2] = {0, 0};
  for (int exchange = 0; exchange < 2; ++exchange) {
    TrackerOptions options = tracker->options();
    options.linkSwapThroughContacts = exchange == 1;
    ASSERT_TRUE(tracker->setOptions(options));
    const QString name = exchange ? "exchanged" : "kept";
    ASSERT_TRUE(
        writeResultSet(*tracker, arena.dir.file("out/"), name, {}, &error, &links[exchange]))
        << error.toStdString();
    scores[exchange] =
        scoreAgainstTruth(arena, arena.dir.file("out/" + name).toStdString(), kFrames);
    std::printf("%s: MOTA %.3f IDF1 %.3f, %d tracks, %ld switches, %d links\n",
                name.toStdString().c_str(), scores[exchange].mota, scores[exchange].idf1,
                scores[exchange].tracksWritten, scores[exchange].idSwitches, links[exchange]);
  }
  EXPECT_GT(links[1], links[0]) << "no continuation was exchanged";
  EXPECT_GT(scores[1].idf1, scores[0].idf1 + 0.01);
  EXPECT_LT(scores[1].idSwitches, scores[0].idSwitches);
  EXPECT_GE(scores[1].mota, scores[0].mota - 0.005);
  EXPECT_EQ(scores[1].tracksWritten, scores[0].tracksWritten);
}

namespace {

// The share of identity switches within 3 frames of a junction listed as uncertain of either
// identity involved.
double switchesNearUncertainJunctions(const EvalResult& scores,
                                      const std::vector<Junction>& junctions) {
  if (scores.switches.empty()) return 1.0;
  int near = 0;
  for (const IdSwitch& s : scores.switches) {
    const auto covers = [&](const Junction& j) {
      return j.uncertain() && (j.id == s.fromTrack || j.id == s.toTrack) &&
             j.frameBefore - 3 <= s.frame && s.frame <= j.frame + 3;
    };
    near += std::any_of(junctions.begin(), junctions.end(), covers) ? 1 : 0;
  }
  return static_cast<double>(near) / static_cast<double>(scores.switches.size());
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Listing the doubts without a join (linkdoubt) puts more of the identity switches that remain
// on an uncertain junction, and writes the same identities.
TEST(Linking, ListsDoubtsWithoutAJoinAsUncertainJunctions) {
  // 20 ants, 24 crossings and 5 meetings; on this draw, with births started at heading 0,
  // several switches lie where no join is (births oriented along the body leave none there).
  ArenaSettings scene;
  ASSERT_TRUE(sceneSettings("crossings20", &scene, 18));
  const int frames = scene.frameCount;
  ArenaRun arena(scene);
  ASSERT_TRUE(arena.written) << arena.writeError;
  arena.options =
      suggestSettings({arena.video(), arena.background(), QString(), arena.models()}).options;
  arena.options.birthAxis = false;
  const auto tracker = arena.track(false);

  QString error;
  OpenedResultSet sets[2];
  for (int doubts = 0; doubts < 2; ++doubts) {
    TrackerOptions options = tracker->options();
    options.linkListDoubts = doubts == 1;
    ASSERT_TRUE(tracker->setOptions(options));
    const QString name = doubts ? "doubts" : "joins";
    ASSERT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), name, {}, &error))
        << error.toStdString();
    ASSERT_TRUE(openResultSet(arena.dir.file("out/" + name), sets[doubts], &error))
        << error.toStdString();
  }
  EXPECT_EQ(fileBytes(arena.dir.file("out/doubts/tracks.csv")),
            fileBytes(arena.dir.file("out/joins/tracks.csv")));
  const EvalResult scores =
      scoreAgainstTruth(arena, arena.dir.file("out/joins").toStdString(), frames);
  const double joins = switchesNearUncertainJunctions(scores, sets[0].junctions);
  const double doubts = switchesNearUncertainJunctions(scores, sets[1].junctions);
  std::printf("%zu switches, near an uncertain junction: %.2f of them with %zu junctions, %.2f "
              "with %zu\n",
              scores.switches.size(), joins, sets[0].junctions.size(), doubts,
              sets[1].junctions.size());
  EXPECT_GT(sets[1].junctions.size(), sets[0].junctions.size());
  EXPECT_GT(doubts, joins);
  EXPECT_GE(doubts, 0.8);
}
