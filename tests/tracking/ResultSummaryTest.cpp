#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ResultFixtures.h"
#include "ResultSummary.h"
#include "TracksCsv.h"

namespace {

using results::makeTrack;
using results::pose;

std::vector<Model> kinds() {
  Model ant;
  ant.name = "ant.png";
  Model beetle;
  beetle.name = "bee,tle.png";
  return {ant, beetle};
}

// A walk along x: one pose per frame at these x positions (y = 0); frames listed in lost hold
// the pose before them, as the tracker holds a lost animal.
std::unique_ptr<Track> walk(int id, int start, const std::vector<double>& xs,
                            const std::vector<int>& lost = {}, int kind = 0) {
  std::vector<Eigen::Matrix4f> poses;
  for (double x : xs) poses.push_back(pose(x, 0.0));
  std::unique_ptr<Track> track(makeTrack(id, start, poses, kind));
  for (int frame : lost) track->lostPoseIndices.push_back(frame - start);
  return track;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

// Distances and speeds per identity, on walks whose figures are known by hand.
TEST(ResultSummary, DistancesAndSpeedsOfKnownWalks) {
  // 3-4-5 steps: 10 steps of 5 px, one per frame at 25 fps.
  std::vector<Eigen::Matrix4f> diagonal;
  for (int k = 0; k <= 10; ++k) diagonal.push_back(pose(3.0 * k, 4.0 * k));
  std::unique_ptr<Track> steady(makeTrack(4, 2, diagonal));
  // Found at 0, 5, 10, 15, 20 (frames 10..14); lost at frames 15..17, holding x = 20; found at
  // 50 on frame 18 (30 px over 4 frames), then 10 px a frame to 80 on frame 21.
  std::unique_ptr<Track> gap =
      walk(7, 10, {0, 5, 10, 15, 20, 20, 20, 20, 50, 60, 70, 80}, {15, 16, 17}, 1);
  // Too short to be written: left out of the summary as out of the KRD files.
  std::unique_ptr<Track> brief = walk(9, 0, {0, 1, 2});

  struct Case {
    const char* name;
    bool heldRows;
    int id;
    int first, last, found;
    double distance, meanSpeed, topSpeed;
  };
  const Case cases[] = {
      {"steady", true, 4, 2, 12, 11, 50.0, 125.0, 125.0},
      {"gap, held rows written", true, 7, 10, 21, 9, 80.0, 80.0 * 25 / 11, 250.0},
      // Without held rows the lost frames are no rows; the figures stay.
      {"gap, held rows left out", false, 7, 10, 21, 9, 80.0, 80.0 * 25 / 11, 250.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<IdentitySummary> all = summariseIdentities(
        {brief.get(), steady.get()}, {gap.get()}, kinds(), 25.0f, nullptr, c.heldRows);
    ASSERT_EQ(all.size(), 2u);
    const IdentitySummary& s = all[c.id == 4 ? 0 : 1];
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(s.firstFrame, c.first);
    EXPECT_EQ(s.lastFrame, c.last);
    EXPECT_EQ(s.framesFound, c.found);
    EXPECT_NEAR(s.distancePx, c.distance, 1e-9);
    EXPECT_NEAR(s.meanSpeedPxPerS, c.meanSpeed, 1e-9);
    EXPECT_NEAR(s.topSpeedPxPerS, c.topSpeed, 1e-9);
  }

  // Joined tracks (stitching) are one identity: the step between them counts.
  std::unique_ptr<Track> later = walk(8, 22, {90, 100, 110, 120, 130, 140, 150, 160, 170, 180});
  const std::map<int, int> joined = {{7, 7}, {8, 7}};
  const std::vector<IdentitySummary> one =
      summariseIdentities({gap.get(), later.get()}, {}, kinds(), 25.0f, &joined);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].lastFrame, 31);
  EXPECT_NEAR(one[0].distancePx, 180.0, 1e-9);
}

// summary.csv and tracks.csv with and without a scale: the millimetre columns appear only with one.
TEST(ResultSummary, MillimetreColumnsOnlyWithAScale) {
  std::unique_ptr<Track> gap =
      walk(7, 10, {0, 5, 10, 15, 20, 20, 20, 20, 50, 60, 70, 80}, {15, 16, 17}, 1);
  const std::vector<IdentitySummary> all = summariseIdentities({}, {gap.get()}, kinds(), 25.0f);

  std::ostringstream pixels, scaled, noRate;
  writeSummaryCsv(all, 25.0f, 0.0, pixels);
  writeSummaryCsv(all, 25.0f, 2.0, scaled);
  writeSummaryCsv(all, 0.0f, 0.0, noRate);
  EXPECT_EQ(pixels.str(),
            "id,kind,first_frame,last_frame,frames_found,distance_px,mean_speed_px_s,"
            "top_speed_px_s\n"
            "7,\"bee,tle.png\",10,21,9,80.000,181.818,250.000\n");
  EXPECT_EQ(scaled.str(),
            "id,kind,first_frame,last_frame,frames_found,distance_px,mean_speed_px_s,"
            "top_speed_px_s,distance_mm,mean_speed_mm_s,top_speed_mm_s\n"
            "7,\"bee,tle.png\",10,21,9,80.000,181.818,250.000,40.000,90.909,125.000\n");
  // Without a frame rate there are no speeds, only the distance.
  EXPECT_EQ(lines(noRate.str())[1], "7,\"bee,tle.png\",10,21,9,80.000,,");

  std::ostringstream plain, inMm;
  writeTracksCsv({}, {gap.get()}, kinds(), 25.0f, plain);
  writeTracksCsv({}, {gap.get()}, kinds(), 25.0f, inMm, nullptr, true, nullptr, nullptr, 4.0);
  const std::vector<std::string> before = lines(plain.str()), after = lines(inMm.str());
  ASSERT_EQ(before.size(), 13u);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(before[0], "frame,time_ms,id,kind,x,y,heading_rad,found");
  EXPECT_EQ(after[0], "frame,time_ms,id,kind,x,y,heading_rad,found,x_mm,y_mm");
  // The same rows, each followed by its position in millimetres.
  for (std::size_t i = 1; i < before.size(); ++i)
    EXPECT_EQ(after[i].substr(0, before[i].size()), before[i]) << i;
  EXPECT_EQ(after[12], before[12] + ",20.000,0.000");
  EXPECT_EQ(after[2], before[2] + ",1.250,0.000");
}
