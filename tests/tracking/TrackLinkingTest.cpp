#include <gtest/gtest.h>

#include <memory>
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

// Two ants cross in an X at (100, 100) at frame 30: one walks east, one north, 2 px a frame. The
// tracker swapped them in the contact: track 1 walked east and leaves north, track 2 the reverse.
TEST(TrackLinking, IdentitiesFollowTheirDirectionThroughAContact) {
  OwnedTracks in;
  in.add(makeTrack(1, 0, joined(line(40, 100, 2, 0, 30), line(100, 100, 0, 2, 30))));
  in.add(makeTrack(2, 0, joined(line(100, 40, 0, 2, 30), line(100, 100, 2, 0, 30))));

  const LinkResult result = linkTracks({}, in.list, kOptions);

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

}  // namespace
