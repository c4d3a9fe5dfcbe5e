#include <gtest/gtest.h>

#include <QFile>
#include <cstdio>
#include <string>

#include "E2EFixtures.h"
#include "ResultSet.h"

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
