#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ResultFixtures.h"
#include "TrackLinking.h"

namespace {

using results::makeTrack;
using results::pose;

using Poses = std::vector<Eigen::Matrix4f>;

constexpr double kBody = 10.0;  // pixels
const LinkOptions kOptions{30, kBody};

// count poses from (x, y) moving (dx, dy) per frame.
Poses line(double x, double y, double dx, double dy, int count) {
  Poses poses;
  for (int k = 0; k < count; ++k) poses.push_back(pose(x + k * dx, y + k * dy));
  return poses;
}

Poses joined(Poses a, const Poses& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct OwnedTracks {
  std::vector<std::unique_ptr<Track>> owned;
  std::vector<Track*> list;
  void add(Track* track) {
    owned.emplace_back(track);
    list.push_back(track);
  }
};

const Track* identity(const LinkResult& result, int id) {
  for (const auto& track : result.identities)
    if (track->id == id) return track.get();
  return nullptr;
}

double xAt(const Track& track, int frame) { return track.poses[frame - track.startFrame](0, 3); }
double yAt(const Track& track, int frame) { return track.poses[frame - track.startFrame](1, 3); }

LinkOptions withEachRowOnce(bool eachRowOnce) {
  LinkOptions options = kOptions;
  options.eachRowOnce = eachRowOnce;
  return options;
}

// Two ants cross in an X at (100, 100) at frame 30: one walks east, one north, 2 px a frame, and
// the tracker swapped them in the contact.
OwnedTracks swappedCrossing() {
  OwnedTracks in;
  in.add(makeTrack(1, 0, joined(line(40, 100, 2, 0, 30), line(100, 100, 0, 2, 30))));
  in.add(makeTrack(2, 0, joined(line(100, 40, 0, 2, 30), line(100, 100, 2, 0, 30))));
  return in;
}

// Two ants cross in an X at (100, 100) at frame 30: one walks east, one north, 2 px a frame. The
// tracker swapped them in the contact: track 1 walked east and leaves north, track 2 the reverse.
TEST(TrackLinking, IdentitiesFollowTheirDirectionThroughAContact) {
  const OwnedTracks in = swappedCrossing();

  for (bool eachRowOnce : {false, true}) {
    SCOPED_TRACE(eachRowOnce ? "every row once" : "gaps filled from the linked tracks");
    const LinkOptions options = withEachRowOnce(eachRowOnce);
    const LinkResult result = linkTracks({}, in.list, options);

    ASSERT_EQ(result.identities.size(), 2u);
    const Track* east = identity(result, 1);
    const Track* north = identity(result, 2);
    ASSERT_TRUE(east && north);
    EXPECT_EQ(result.links, 2);
    for (int frame : {0, 20, 45, 59}) {
      EXPECT_NEAR(yAt(*east, frame), 100.0, 1e-6) << frame;
      EXPECT_NEAR(xAt(*north, frame), 100.0, 1e-6) << frame;
    }
    // Each identity has one pose a frame, from the first frame to the last.
    EXPECT_EQ(east->poses.size(), 60u);
    EXPECT_EQ(north->poses.size(), 60u);
    // Both junctions had the other animal as rival, and the choice was clear.
    ASSERT_EQ(result.junctions.size(), 2u);
    for (const Junction& junction : result.junctions) {
      EXPECT_EQ(junction.rivalId, junction.id == 1 ? 2 : 1);
      EXPECT_GT(junction.margin, 0.5);
      EXPECT_NE(junction.fromTrack, junction.toTrack);
    }
  }
}

// The display labels the tracker's rows with the identities linking gave them: in the swapped
// crossing, track 1's rows before the contact belong to identity 1 and after it to identity 2,
// and every row the lookup names holds the pose the identity writes on that frame.
TEST(TrackLinking, EachRowKnowsTheIdentityItWentTo) {
  const OwnedTracks in = swappedCrossing();

  for (bool eachRowOnce : {false, true}) {
    SCOPED_TRACE(eachRowOnce ? "every row once" : "gaps filled from the linked tracks");
    const LinkOptions options = withEachRowOnce(eachRowOnce);
    const LinkResult result = linkTracks({}, in.list, options);

    EXPECT_EQ(result.identityOf(1, 5), 1);
    EXPECT_EQ(result.identityOf(1, 55), 2);
    EXPECT_EQ(result.identityOf(2, 5), 2);
    EXPECT_EQ(result.identityOf(2, 55), 1);
    EXPECT_EQ(result.identityOf(1, 60), -1) << "past the track's last row";
    EXPECT_EQ(result.identityOf(7, 5), -1) << "no such track";
    int mapped = 0;
    for (const Track* track : in.list)
      for (int frame = 0; frame < 60; ++frame) {
        const int id = result.identityOf(track->id, frame);
        if (id < 0) continue;
        ++mapped;
        const Track* linked = identity(result, id);
        ASSERT_TRUE(linked);
        EXPECT_EQ(linked->poses[frame - linked->startFrame], track->poses[frame])
            << "track " << track->id << " frame " << frame;
      }
    EXPECT_GT(mapped, 100);
  }
}

// The same crossing tracked rightly stays as it was, poses and ids.
TEST(TrackLinking, KeepsTheTrackerChoiceWhereMotionAgrees) {
  OwnedTracks in;
  in.add(makeTrack(1, 0, line(40, 100, 2, 0, 60)));
  in.add(makeTrack(2, 0, line(100, 40, 0, 2, 60)));

  const LinkResult result = linkTracks({}, in.list, kOptions);

  ASSERT_EQ(result.identities.size(), 2u);
  EXPECT_EQ(result.links, 0);
  for (const auto& linked : result.identities) {
    const Track& original = *in.list[linked->id - 1];
    ASSERT_EQ(linked->poses.size(), original.poses.size());
    for (std::size_t k = 0; k < original.poses.size(); ++k)
      EXPECT_TRUE(linked->poses[k].isApprox(original.poses[k])) << linked->id << " pose " << k;
  }
}

// A track lost at frame 19 and one born ahead on its line at frame 30 are one animal: the gap
// is written held (not found), under the first id. Beyond the gap limit they stay two.
TEST(TrackLinking, ClosesGapsAlongTheLineOfTravelWithinTheLimit) {
  struct Case {
    int gapLimit;
    std::size_t identities;
  };
  for (const Case c : {Case{30, 1u}, Case{5, 2u}}) {
    OwnedTracks in;
    in.add(makeTrack(4, 0, line(40, 100, 2, 0, 20)));
    in.add(makeTrack(9, 30, line(100, 100, 2, 0, 20)));

    const LinkResult result = linkTracks({}, in.list, {c.gapLimit, kBody});

    ASSERT_EQ(result.identities.size(), c.identities) << c.gapLimit;
    if (c.identities != 1u) continue;
    const Track& animal = *result.identities.front();
    EXPECT_EQ(animal.id, 4);
    EXPECT_EQ(result.links, 1);
    ASSERT_EQ(animal.poses.size(), 50u);
    for (std::size_t k = 0; k < 50; ++k) EXPECT_EQ(animal.foundAt(k), k < 20 || k >= 30) << k;
    ASSERT_EQ(result.junctions.size(), 1u);
    EXPECT_EQ(result.junctions[0].frame, 30);
    EXPECT_EQ(result.junctions[0].fromTrack, 4);
    EXPECT_EQ(result.junctions[0].toTrack, 9);
  }
}

// A track born behind a lost one, walking the other way, is another animal.
TEST(TrackLinking, LeavesAStartThatMotionDoesNotExplain) {
  OwnedTracks in;
  in.add(makeTrack(1, 0, line(40, 100, 2, 0, 20)));
  in.add(makeTrack(2, 25, line(60, 140, -2, 0, 20)));

  const LinkResult result = linkTracks({}, in.list, kOptions);

  EXPECT_EQ(result.identities.size(), 2u);
  EXPECT_EQ(result.links, 0);
}

// Two animals side by side for the whole video: nothing to link on, both tracks written whole.
TEST(TrackLinking, KeepsTracksThatAreNeverFree) {
  OwnedTracks in;
  in.add(makeTrack(1, 0, line(40, 100, 1, 0, 40)));
  in.add(makeTrack(2, 0, line(40, 105, 1, 0, 40)));
  in.add(makeTrack(3, 0, line(40, 100, 1, 0, 5)));  // too short to be written

  const LinkResult result = linkTracks({}, in.list, kOptions);

  ASSERT_EQ(result.identities.size(), 2u);
  EXPECT_EQ(result.identities[0]->poses.size(), 40u);
  EXPECT_EQ(result.identities[1]->poses.size(), 40u);
}

// Ant 1 walks east into ant 3, which stands at (100, 100), and stays pressed against it to the
// end; a track (4) starts at frame 40 further along ant 1's line, and linking joins ant 1's last
// free frames to it. Track 1 goes on past that junction for 20 frames. With every row written
// once, those frames stay written (as an identity of their own) and nothing is written twice;
// without, linking drops them.
TEST(TrackLinking, EveryFoundRowIsWrittenOnceWhenAskedTo) {
  OwnedTracks in;
  in.add(makeTrack(1, 0, joined(line(40, 100, 2, 0, 28), line(95, 100, 0, 0, 32))));
  in.add(results::stillTrack(3, 0, 60, 100, 100));
  in.add(makeTrack(4, 40, line(120, 100, 2, 0, 20)));
  int trackerRows = 0;
  for (const Track* t : in.list) trackerRows += static_cast<int>(t->poses.size());

  for (bool eachRowOnce : {false, true}) {
    SCOPED_TRACE(eachRowOnce ? "every row once" : "gaps filled from the linked tracks");
    const LinkOptions options = withEachRowOnce(eachRowOnce);
    const LinkResult result = linkTracks({}, in.list, options);
    ASSERT_EQ(result.links, 1) << "ant 1's last free frames are joined to track 4";

    std::map<std::pair<int, std::pair<double, double>>, int> written;  // frame, x, y
    for (const auto& identity : result.identities)
      for (std::size_t k = 0; k < identity->poses.size(); ++k)
        if (identity->foundAt(k))
          ++written[{identity->startFrame + static_cast<int>(k),
                     {identity->poses[k](0, 3), identity->poses[k](1, 3)}}];
    int rows = 0;
    for (const auto& [row, times] : written) {
      EXPECT_EQ(times, 1) << "frame " << row.first;
      rows += times;
    }
    if (eachRowOnce)
      EXPECT_EQ(rows, trackerRows);
    else
      EXPECT_EQ(rows, trackerRows - 20);
  }
}

// Ant A walks east and ant B north, 2 px a frame, into (100, 100) at frame 30; there they press
// together for 12 frames creeping half a pixel a frame, then walk on as before. When the tracker
// swapped them (where they were closest, after frame 30), track 1 holds A before and B after.
OwnedTracks meetingThatSlowsDown(bool trackerSwapped) {
  const auto along = [](int frame) {
    if (frame < 30) return 2.0 * frame - 60.0;
    if (frame < 42) return 0.5 * (frame - 30);
    return 6.0 + 2.0 * (frame - 42);
  };
  Poses east, north;
  for (int frame = 0; frame < 72; ++frame) {
    east.push_back(pose(100 + along(frame), 100));
    north.push_back(pose(100, 100 + along(frame)));
  }
  OwnedTracks in;
  if (!trackerSwapped) {
    in.add(makeTrack(1, 0, east));
    in.add(makeTrack(2, 0, north));
    return in;
  }
  const auto swappedAt = [](const Poses& before, const Poses& after) {
    Poses poses(before.begin(), before.begin() + 31);
    poses.insert(poses.end(), after.begin() + 31, after.end());
    return poses;
  };
  in.add(makeTrack(1, 0, swappedAt(east, north)));
  in.add(makeTrack(2, 0, swappedAt(north, east)));
  return in;
}

// In the slow meeting every join across the contact costs more than the cap on a continuation,
// so the assignment alone keeps the tracker's swap. Exchanging continuations mends it from the
// motion on both sides, handing over where the tracks came closest so that every row of the
// contact is written under its own animal, and leaves a meeting followed rightly as it was.
TEST(TrackLinking, ExchangesContinuationsWhereTwoTracksSwappedInAContact) {
  struct Case {
    bool trackerSwapped;
    bool exchange;
    bool identitiesRight;
    int links;
  };
  for (const Case c : {Case{true, false, false, 0}, Case{true, true, true, 2},
                       Case{false, true, true, 0}, Case{false, false, true, 0}}) {
    SCOPED_TRACE(std::string(c.trackerSwapped ? "tracker swapped" : "tracker right") +
                 (c.exchange ? ", exchanges" : ", no exchanges"));
    const OwnedTracks in = meetingThatSlowsDown(c.trackerSwapped);
    LinkOptions options = withEachRowOnce(true);
    options.swapThroughContacts = c.exchange;
    const LinkResult result = linkTracks({}, in.list, options);

    ASSERT_EQ(result.identities.size(), 2u);
    EXPECT_EQ(result.links, c.links);
    const Track* east = identity(result, 1);
    const Track* north = identity(result, 2);
    ASSERT_TRUE(east && north);
    ASSERT_EQ(east->poses.size(), 72u);
    ASSERT_EQ(north->poses.size(), 72u);
    for (int frame = 0; frame < 72; ++frame) {
      const bool right = yAt(*east, frame) == 100.0 && xAt(*north, frame) == 100.0;
      EXPECT_EQ(right, frame <= 30 || c.identitiesRight) << frame;
    }
    if (c.links == 0) continue;
    // The exchanged junctions name the other animal as rival.
    for (const Junction& junction : result.junctions) {
      EXPECT_NE(junction.fromTrack, junction.toTrack);
      EXPECT_EQ(junction.rivalId, junction.id == 1 ? 2 : 1);
      EXPECT_GT(junction.margin, 0.0);
    }
  }
}

// Ant A walks east along y = 100 and ant B west along y = 100 + apart, 2 px a frame, into
// x = 100 at frame 20; they stand there side by side for 2 frames and each turns back, leaving
// 45 degrees away from the other. The tracker followed both; each one's motion before points at
// the other's path after.
OwnedTracks turnBackBesideEachOther(double apart) {
  const auto along = [](int frame) { return frame < 20 ? 2.0 * frame - 40.0 : 0.0; };
  const auto away = [](int frame) { return frame < 22 ? 0.0 : std::sqrt(2.0) * (frame - 22); };
  Poses a, b;
  for (int frame = 0; frame < 50; ++frame) {
    a.push_back(pose(100 + along(frame) - away(frame), 100 - away(frame)));
    b.push_back(pose(100 - along(frame) + away(frame), 100 + apart + away(frame)));
  }
  OwnedTracks in;
  in.add(makeTrack(1, 0, a));
  in.add(makeTrack(2, 0, b));
  return in;
}

// Templates slide to another animal only where the bodies overlap: with linkswapnear, two
// tracks that stayed side by side (0.9 body lengths apart) keep their animals through a
// turn-back that the motion alone reads as a crossing, while the swap the tracker made where two
// ants pressed together (closest 0) is still mended.
TEST(TrackLinking, AnExchangeNeedsMoreMarginTheFartherApartTheTracksStayed) {
  struct Case {
    bool turnBack;  // else the tracker's swap where two ants pressed together
    bool byApproach;
    bool exchanged;
  };
  for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, true},
                       Case{false, true, true}}) {
    SCOPED_TRACE(std::string(c.turnBack ? "turn back side by side" : "swapped pressing together") +
                 (c.byApproach ? ", by approach" : ", one margin"));
    const OwnedTracks in =
        c.turnBack ? turnBackBesideEachOther(0.9 * kBody) : meetingThatSlowsDown(true);
    LinkOptions options = withEachRowOnce(true);
    options.swapThroughContacts = true;
    options.swapByApproach = c.byApproach;
    const LinkResult result = linkTracks({}, in.list, options);
    EXPECT_EQ(result.links, c.exchanged ? 2 : 0);
    for (const Junction& junction : result.junctions) EXPECT_GE(junction.margin, 0.0);
    if (!c.turnBack) continue;
    // Identity 1 began on ant A, which left towards smaller y.
    const Track* one = identity(result, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(yAt(*one, one->startFrame + static_cast<int>(one->poses.size()) - 1) < 100.0,
              !c.exchanged);
  }
}

std::size_t rowsWritten(const LinkResult& result) {
  std::size_t rows = 0;
  for (const auto& track : result.identities) rows += track->poses.size();
  return rows;
}

// Track 1 walks east along y = 100 and track 2 west along y = 103, 2 px a frame, passing each
// other in contact on frames 23 to 26, each straight on. Each track's areas while alone name a
// kind on `measured` frames before the contact and as many after it (the rest unmeasured).
OwnedTracks headOnPassWithAreas(std::array<int, 2> kinds1, std::array<int, 2> kinds2,
                                int measured) {
  OwnedTracks in;
  in.add(makeTrack(1, 0, line(0, 100, 2, 0, 50)));
  in.add(makeTrack(2, 0, line(98, 103, -2, 0, 50)));
  for (std::size_t t = 0; t < 2; ++t) {
    const std::array<int, 2>& kinds = t == 0 ? kinds1 : kinds2;
    std::vector<int>& areas = in.list[t]->areaKinds;
    areas.assign(50, -1);
    for (int k = 0; k < measured; ++k) {
      areas[22 - k] = kinds[0];
      areas[27 + k] = kinds[1];
    }
  }
  return in;
}

// Two ants that meet head on and both turn back leave their templates walking straight on:
// the motion says nothing of it. With linkkinds, tracks whose areas changed kind crosswise in
// the contact exchange identities; a track that changed kind alone, kinds named by too few
// frames, or unchanged, leave the tracker's choice.
TEST(TrackLinking, KindsByAreaDecideWhoWentOnThroughAContact) {
  struct Case {
    const char* name;
    std::array<int, 2> kinds1, kinds2;
    int measured;
    bool byArea;
    bool exchanged;
    bool oneContinued;  // identity 1 writes track 1's last frame
  };
  for (const Case& c : {
           Case{"crosswise", {0, 1}, {1, 0}, 20, true, true, false},
           Case{"crosswise, key off", {0, 1}, {1, 0}, 20, false, false, true},
           Case{"kinds kept", {0, 0}, {1, 1}, 20, true, false, true},
           Case{"crosswise on too few frames",
                {0, 1},
                {1, 0},
                kAreaKindFrames - 1,
                true,
                false,
                true},
           Case{"one track changed kind", {0, 1}, {1, 1}, 20, true, false, true},
       }) {
    SCOPED_TRACE(c.name);
    const OwnedTracks in = headOnPassWithAreas(c.kinds1, c.kinds2, c.measured);
    LinkOptions options = withEachRowOnce(true);
    options.swapThroughContacts = true;
    options.kindsByArea = c.byArea;
    const LinkResult result = linkTracks({}, in.list, options);
    EXPECT_EQ(result.links, c.exchanged ? 2 : 0);
    const Track* one = identity(result, 1);
    ASSERT_TRUE(one);
    const int last = one->startFrame + static_cast<int>(one->poses.size()) - 1;
    if (c.exchanged) {
      // Identity 1 went on with track 2's ant, west.
      EXPECT_EQ(last, 49);
      EXPECT_LT(xAt(*one, 49), 50.0);
    } else {
      EXPECT_EQ(last == 49 && xAt(*one, 49) > 50.0, c.oneContinued);
    }
    // Every row is written once, under some identity.
    EXPECT_EQ(rowsWritten(result), 100u);
  }
}

// Frames 0 to 39: ant 1 walks east along y = 100 and stops against ant 2, which appears at
// frame 10 standing at (100, 105); they touch from frame 36 to the end. Ant 3 walks far away and
// leaves at frame 20.
OwnedTracks birthContactToTheEndAndExit() {
  OwnedTracks in;
  in.add(makeTrack(1, 0, line(20, 100, 2, 0, 40)));
  in.add(makeTrack(2, 10, line(100, 105, 0, 0, 30)));
  in.add(makeTrack(3, 0, line(20, 300, 2, 0, 21)));
  return in;
}

// Identity may pass to another animal where the linker weighs no join: where an identity begins
// or ends inside the video and in a contact no tracklet closes. With linkdoubt these are listed
// as uncertain, the confidence still follows the joins alone, and the identities stay the same.
TEST(TrackLinking, ListsWhereIdentityIsInDoubtWithoutAJoin) {
  const OwnedTracks in = birthContactToTheEndAndExit();
  LinkOptions options = withEachRowOnce(true);
  const LinkResult plain = linkTracks({}, in.list, options);
  options.listDoubts = true;
  const LinkResult doubts = linkTracks({}, in.list, options);

  EXPECT_TRUE(plain.junctions.empty());
  struct Row {
    int frameBefore, frame, id, fromTrack, toTrack;
  };
  const std::vector<Row> expected = {
      {10, 10, 2, -1, 2}, {20, 20, 3, 3, -1}, {35, 39, 1, 1, 1}, {35, 39, 2, 2, 2}};
  ASSERT_EQ(doubts.junctions.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    const Junction& j = doubts.junctions[k];
    EXPECT_EQ(j.frameBefore, expected[k].frameBefore);
    EXPECT_EQ(j.frame, expected[k].frame);
    EXPECT_EQ(j.id, expected[k].id);
    EXPECT_EQ(j.fromTrack, expected[k].fromTrack);
    EXPECT_EQ(j.toTrack, expected[k].toTrack);
    EXPECT_TRUE(j.uncertain());
  }
  ASSERT_EQ(doubts.identities.size(), plain.identities.size());
  for (std::size_t k = 0; k < plain.identities.size(); ++k) {
    EXPECT_EQ(doubts.identities[k]->poses, plain.identities[k]->poses);
    EXPECT_EQ(doubts.confidence(doubts.identities[k]->id, 39), 1.0);
  }
}

}  // namespace

namespace {

// Rows of the identities on a frame.
int rowsOn(const LinkResult& result, int frame) {
  int rows = 0;
  for (const auto& track : result.identities)
    if (frame >= track->startFrame &&
        frame < track->startFrame + static_cast<int>(track->poses.size()))
      ++rows;
  return rows;
}

// Two animals are known. Ant 1 walks east, is lost at frame 19 and comes back as track 7 at frame
// 60, further along its line than the gap limit would join. Ant 2 walks below it the whole time,
// with a second track (5) beside it from frame 20 to 40, on a shadow or a fringe of it.
TEST(TrackLinking, AKnownNumberOfAnimalsJoinsLongGapsAndDropsTracksOnTrackedAnimals) {
  for (const int animals : {0, 2}) {
    OwnedTracks in;
    in.add(makeTrack(1, 0, line(40, 100, 2, 0, 20)));
    in.add(makeTrack(2, 0, line(40, 300, 2, 0, 100)));
    in.add(makeTrack(5, 20, line(82, 312, 2, 0, 21)));
    in.add(makeTrack(7, 60, line(160, 100, 2, 0, 40)));

    LinkOptions options = kOptions;
    options.animals = animals;
    const LinkResult result = linkTracks({}, in.list, options);

    if (animals == 0) {  // the gap is beyond the limit, and the rider has an identity of its own
      EXPECT_GT(result.identities.size(), 2u);
      continue;
    }
    ASSERT_EQ(result.identities.size(), 2u);
    for (int frame = 0; frame < 100; ++frame) EXPECT_LE(rowsOn(result, frame), 2) << frame;
    const Track* first = identity(result, 1);
    const Track* second = identity(result, 2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->poses.size(), 100u);
    EXPECT_NEAR(xAt(*first, 70), 180.0, 1e-6);
    EXPECT_NEAR(yAt(*second, 30), 300.0, 1e-6);  // ant 2's own track; the second one is dropped
    const auto join = std::find_if(result.junctions.begin(), result.junctions.end(),
                                   [](const Junction& j) { return j.frame == 60; });
    ASSERT_NE(join, result.junctions.end());
    EXPECT_EQ(join->id, 1);
    EXPECT_EQ(join->toTrack, 7);
  }
}

// Two animals known, three tracks: ant 2 vanishes at frame 30 and a track appears at frame 60 far
// beyond where it could have walked. No animal can take both, but no frame has more than two
// identities with all three, so none is dropped.
TEST(TrackLinking, AKnownNumberOfAnimalsKeepsATrackNoJoinReachesWhereThereIsRoom) {
  OwnedTracks in;
  in.add(makeTrack(1, 0, line(40, 100, 1, 0, 100)));
  in.add(makeTrack(2, 0, line(40, 300, 1, 0, 31)));
  in.add(makeTrack(3, 60, line(600, 600, 1, 0, 40)));

  LinkOptions options = kOptions;
  options.animals = 2;
  const LinkResult result = linkTracks({}, in.list, options);

  EXPECT_EQ(result.identities.size(), 3u);
  EXPECT_EQ(result.links, 0);
}

}  // namespace

// The arena of the test above with every row written once: while ant 1 is lost, its identity
// holds (writes no row) and the frames show one row for two animals. With linkroom the rows no
// identity wrote, here the second track beside ant 2, are written on such frames, as where the
// number is unknown; no frame gets more rows than animals. (Here that writes a second track on
// ant 2; on a frame cycle's own leftovers it writes an animal whose identity went elsewhere.)
TEST(TrackLinking, AKnownNumberOfAnimalsWritesUnownedRowsWhereAFrameHasRoom) {
  OwnedTracks in;
  in.add(makeTrack(1, 0, line(40, 100, 2, 0, 20)));
  in.add(makeTrack(2, 0, line(40, 300, 2, 0, 100)));
  in.add(makeTrack(5, 20, line(82, 312, 2, 0, 21)));
  in.add(makeTrack(7, 60, line(160, 100, 2, 0, 40)));

  for (const bool withRoom : {false, true}) {
    SCOPED_TRACE(withRoom ? "linkroom" : "without linkroom");
    LinkOptions options = withEachRowOnce(true);
    options.animals = 2;
    options.unwrittenRowsWithRoom = withRoom;
    const LinkResult result = linkTracks({}, in.list, options);
    int riderRows = 0;
    for (int frame = 0; frame < 100; ++frame) {
      int found = 0;  // rows written: a held pose writes none
      for (const auto& identity : result.identities) {
        const int k = frame - identity->startFrame;
        if (k < 0 || k >= static_cast<int>(identity->poses.size()) || !identity->foundAt(k))
          continue;
        ++found;
        if (std::abs(identity->poses[k](1, 3) - 312.0) < 1e-6) ++riderRows;
      }
      EXPECT_LE(found, 2) << "frame " << frame;
    }
    EXPECT_EQ(riderRows, withRoom ? 21 : 0);
  }
}
