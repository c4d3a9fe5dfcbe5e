#include <gtest/gtest.h>

#include <memory>

#include "ResultFixtures.h"
#include "TrackStitching.h"

namespace {

using results::makeTrack;
using results::pose;

// Owns the tracks a test makes, as the tracker would.
struct Tracks {
  std::vector<std::unique_ptr<Track>> owned;

  // count poses from (x, y) on, moving (vx, vy) pixels per frame.
  Track* line(int id, int start, int count, double x, double y, double vx, double vy,
              int modelIndex = 0) {
    std::vector<Eigen::Matrix4f> poses;
    for (int k = 0; k < count; ++k) poses.push_back(pose(x + vx * k, y + vy * k));
    owned.emplace_back(makeTrack(id, start, poses, modelIndex));
    return owned.back().get();
  }
};

const StitchOptions kOptions{5, 4.0};

// The predecessor used by the single-link cases: frames 0 to 19, moving +2 px per frame in x,
// last at (48, 50) in frame 19.
Track* walker(Tracks& t) { return t.line(1, 0, 20, 10, 50, 2, 0); }

TEST(TrackStitching, JoinsASuccessorWhereThePredecessorWasHeading) {
  struct Case {
    const char* what;
    int start;  // successor's first frame
    double x, y;
    int poses;
    int modelIndex;
    bool joined;
  };
  // After a gap of g frames the walker is expected at (48 + 2g, 50).
  const Case cases[] = {
      {"gap 3, on the line of travel", 22, 54, 50, 20, 0, true},
      {"gap 1: the very next frame", 20, 50, 50, 20, 0, true},
      {"gap 5: the largest allowed", 24, 58, 50, 20, 0, true},
      {"gap 6: too late", 25, 60, 50, 20, 0, false},
      {"4 px off the prediction: at the limit", 22, 54, 54, 20, 0, true},
      {"5 px off the prediction: too far", 22, 54, 55, 20, 0, false},
      {"where it was rather than where it was heading", 22, 48, 50, 20, 0, false},
      {"another kind", 22, 54, 50, 20, 1, false},
      {"starts in the predecessor's last frame", 19, 48, 50, 20, 0, false},
      {"overlaps the predecessor", 15, 40, 50, 20, 0, false},
      {"successor of 9 poses is not written", 22, 54, 50, 9, 0, false},
      {"successor of 10 poses", 22, 54, 50, 10, 0, true},
  };
  for (const Case& c : cases) {
    Tracks t;
    Track* before = walker(t);
    Track* after = t.line(2, c.start, c.poses, c.x, c.y, 2, 0, c.modelIndex);
    const StitchResult r = stitchTracks({before}, {after}, kOptions);
    EXPECT_EQ(r.joins, c.joined ? 1 : 0) << c.what;
    EXPECT_EQ(stitchedId(r, 1), 1) << c.what;
    EXPECT_EQ(stitchedId(r, 2), c.joined ? 1 : 2) << c.what;
  }
}

TEST(TrackStitching, PredictsFromTheLastPosesOnly) {
  Tracks t;
  // 15 poses up the y axis, then a turn: frames 15 to 19 run +3 px per frame in x from (10, 40).
  std::vector<Eigen::Matrix4f> poses;
  for (int k = 0; k < 15; ++k) poses.push_back(pose(10, 12 + 2 * k));
  for (int k = 0; k < 5; ++k) poses.push_back(pose(10 + 3 * k, 40));
  t.owned.emplace_back(makeTrack(1, 0, poses));
  Track* turned = t.owned.back().get();
  // Last at (22, 40) in frame 19; two frames later it is expected at (28, 40).
  Track* ahead = t.line(2, 21, 20, 28, 40, 3, 0);
  Track* straightOn = t.line(3, 21, 20, 22, 44, 0, 2);

  EXPECT_EQ(stitchTracks({turned}, {ahead}, kOptions).joins, 1);
  EXPECT_EQ(stitchTracks({turned}, {straightOn}, kOptions).joins, 0);
}

TEST(TrackStitching, LeavesAmbiguousLinksApart) {
  {
    SCOPED_TRACE("two successors for one ending track");
    Tracks t;
    Track* a = walker(t);
    Track* b = t.line(2, 22, 20, 54, 51, 2, 0);
    Track* c = t.line(3, 22, 20, 54, 49, 2, 0);
    const StitchResult r = stitchTracks({a}, {b, c}, kOptions);
    EXPECT_EQ(r.joins, 0);
    EXPECT_EQ(stitchedId(r, 2), 2);
    EXPECT_EQ(stitchedId(r, 3), 3);
  }
  {
    SCOPED_TRACE("one successor claimed by two predecessors");
    Tracks t;
    Track* a = walker(t);
    Track* b = t.line(2, 0, 20, 10, 52, 2, 0);  // alongside a, 2 px apart
    Track* c = t.line(3, 22, 20, 54, 51, 2, 0);
    const StitchResult r = stitchTracks({a, b}, {c}, kOptions);
    EXPECT_EQ(r.joins, 0);
    EXPECT_EQ(stitchedId(r, 3), 3);
  }
  {
    SCOPED_TRACE("a second successor too far away takes no part");
    Tracks t;
    Track* a = walker(t);
    Track* b = t.line(2, 22, 20, 54, 50, 2, 0);
    Track* c = t.line(3, 22, 20, 54, 70, 2, 0);
    const StitchResult r = stitchTracks({a}, {b, c}, kOptions);
    EXPECT_EQ(r.joins, 1);
    EXPECT_EQ(stitchedId(r, 2), 1);
    EXPECT_EQ(stitchedId(r, 3), 3);
  }
  {
    SCOPED_TRACE("an ambiguity elsewhere does not block a clear link");
    Tracks t;
    Track* a = walker(t);
    Track* b = t.line(2, 22, 20, 54, 50, 2, 0);
    Track* far = t.line(4, 0, 20, 10, 200, 2, 0);  // last at (48, 200)
    Track* c = t.line(5, 22, 20, 54, 201, 2, 0);
    Track* d = t.line(6, 22, 20, 54, 199, 2, 0);
    const StitchResult r = stitchTracks({a, far}, {b, c, d}, kOptions);
    EXPECT_EQ(r.joins, 1);
    EXPECT_EQ(stitchedId(r, 2), 1);
    EXPECT_EQ(stitchedId(r, 5), 5);
    EXPECT_EQ(stitchedId(r, 6), 6);
  }
}

TEST(TrackStitching, ChainsTakeTheFirstPiecesId) {
  Tracks t;
  Track* a = t.line(7, 0, 20, 10, 50, 2, 0);    // frames 0-19, last at (48, 50)
  Track* b = t.line(3, 22, 20, 54, 50, 2, 0);   // frames 22-41, last at (92, 50)
  Track* c = t.line(9, 45, 15, 100, 50, 2, 0);  // frames 45-59
  Track* other = t.line(4, 0, 60, 10, 300, 1, 0);
  Track* brief = t.line(5, 60, 5, 130, 50, 2, 0);  // where c was heading, but never written

  // Listed out of order, across both lists.
  const StitchResult r = stitchTracks({c, a}, {other, b, brief}, kOptions);
  EXPECT_EQ(r.joins, 2);
  const std::map<int, int> expected{{7, 7}, {3, 7}, {9, 7}, {4, 4}};
  EXPECT_EQ(r.idOf, expected);
  EXPECT_EQ(stitchedId(r, 5), 5);
}

TEST(TrackStitching, ZeroGapTurnsStitchingOff) {
  Tracks t;
  Track* a = walker(t);
  Track* b = t.line(2, 20, 20, 50, 50, 2, 0);
  const StitchResult r = stitchTracks({a}, {b}, StitchOptions{0, 100.0});
  EXPECT_EQ(r.joins, 0);
  const std::map<int, int> expected{{1, 1}, {2, 2}};
  EXPECT_EQ(r.idOf, expected);
}

}  // namespace
