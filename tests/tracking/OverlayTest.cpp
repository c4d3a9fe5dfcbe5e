#include <gtest/gtest.h>

#include <QCheckBox>
#include <cmath>
#include <set>

#include "Overlay.h"
#include "ResultFixtures.h"
#include "TrackingFixtures.h"

namespace {

using results::makeTrack;
using results::pose;

// Pixel bytes as the window receives them (after the final swap: red, green, blue, alpha).
cv::Vec4b at(const cv::Mat& image, int x, int y) { return image.at<cv::Vec4b>(y, x); }

const cv::Vec4b kBase(255, 0, 0, 0);
const cv::Vec4b kBoxBytes(200, 200, 0, 255);
const cv::Vec4b kFrontBytes(0, 200, 250, 255);

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A model of known size whose template is the single point at its centre.
    Model model;
    model.name = "ant2.png";
    model.width = 40;
    model.height = 20;
    model.cloud.push_back(pcl::PointXYZRGB(0.0f, 0.0f, 0.0f, 0, 0, 0));
    models = {model};
    showOnly(0);
    settings.layers.showText = false;
    settings.layers.showSubtraction = false;
    settings.trackDistance = 20;
    settings.separation = 10;
  }
  void TearDown() override { clearTracks(); }

  enum Layer { kTrails = 1, kBox = 2, kDistance = 4, kModel = 8, kSeparation = 16 };
  void showOnly(int layers) {
    settings.layers.showTrails = layers & kTrails;
    settings.layers.showBox = layers & kBox;
    settings.layers.showTrackDistance = layers & kDistance;
    settings.layers.showModel = layers & kModel;
    settings.layers.showSeparation = layers & kSeparation;
  }

  Track* addTrack(Track* track) {
    tracks.push_back(track);
    return track;
  }
  void clearTracks() {
    for (Track* track : tracks) delete track;
    tracks.clear();
  }

  const cv::Mat& draw() {
    drawn = drawTrackOverlay(foregroundMask, tracks, models, settings);
    return drawn;
  }

  std::vector<Model> models;
  std::vector<Track*> tracks;
  OverlaySettings settings;
  cv::Mat drawn;
  cv::Mat foregroundMask = cv::Mat(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
};

TEST_F(OverlayTest, BaseIsTransparentOrShowsTheForegroundMask) {
  cv::rectangle(foregroundMask, cv::Rect(50, 50, 20, 20), cv::Scalar(255, 255, 255), cv::FILLED);

  const cv::Mat& hidden = draw();
  ASSERT_EQ(hidden.type(), CV_8UC4);
  ASSERT_EQ(hidden.size(), cv::Size(200, 200));
  // (0, 0, 255, 0) in drawing order, swapped to red first for the display.
  EXPECT_EQ(at(hidden, 60, 60), kBase);
  EXPECT_EQ(cv::countNonZero(hidden.reshape(1) != 0), 200 * 200);  // only the red byte is set

  settings.layers.showSubtraction = true;
  const cv::Mat& shown = draw();
  EXPECT_EQ(at(shown, 60, 60), cv::Vec4b(255, 255, 255, 255));
  EXPECT_EQ(at(shown, 10, 10), cv::Vec4b(0, 0, 0, 255));
}

TEST_F(OverlayTest, SinglePoseTrailIsDotsWhereTheLastStepWins) {
  showOnly(kTrails);
  addTrack(makeTrack(0, 1, {pose(30, 30)}));
  addTrack(makeTrack(1, 4, {pose(100, 100)}));
  const cv::Mat& image = draw();

  // Second of two tracks: blue 245, green 250/2, red 300/2.
  // The last of the 299 steps (alpha 0, one pixel) covers the centre; the last two-pixel-thick
  // step (k = 100, alpha 160) is what remains around it.
  EXPECT_EQ(at(image, 100, 100), cv::Vec4b(150, 125, 245, 0));
  EXPECT_EQ(at(image, 101, 100), cv::Vec4b(150, 125, 245, 160));
  EXPECT_EQ(at(image, 100, 99), cv::Vec4b(150, 125, 245, 160));
  EXPECT_EQ(at(image, 102, 100), kBase);
  EXPECT_EQ(at(image, 101, 101), kBase);
}

TEST_F(OverlayTest, TrailFadesAlongTheHistory) {
  showOnly(kTrails);
  // One pixel per frame to the right, the newest pose at x 199: step k joins x 199 - k to
  // 200 - k, and the later step k + 1 is the last to cover pixel 199 - k.
  std::vector<Eigen::Matrix4f> poses;
  for (int j = 0; j < 400; ++j) poses.push_back(pose(j - 200, 150));
  addTrack(makeTrack(0, 1, poses));
  const cv::Mat& image = draw();

  // alpha floor((71760 - 240 (k - 1)) / 300): 158 for k = 102, 119 for k = 151, 80 for k = 200.
  EXPECT_EQ(at(image, 98, 150), cv::Vec4b(255, 0, 255, 158));  // red 2 * 300 saturated
  EXPECT_EQ(at(image, 49, 150)[3], 119);
  EXPECT_EQ(at(image, 0, 150)[3], 80);
  // Two pixels thick up to k = 100, one pixel beyond.
  EXPECT_NE(at(image, 150, 149), kBase);
  EXPECT_EQ(at(image, 49, 149), kBase);
  EXPECT_EQ(at(image, 49, 151), kBase);
}

TEST_F(OverlayTest, LaterTracksGetDistinctUnsaturatedTrailColours) {
  showOnly(kTrails);
  const int n = 13;  // three by the rule, then the whole palette once
  for (int i = 0; i < n; ++i) addTrack(makeTrack(i, 1, {pose(10 + 13 * i, 100)}));
  const cv::Mat& image = draw();

  auto trail = [&](int i) {
    const cv::Vec4b px = at(image, 10 + 13 * i + 1, 100);  // a k = 100 pixel, alpha 160
    EXPECT_EQ(px[3], 160) << "track " << i;
    return cv::Vec3b(px[2], px[1], px[0]);  // blue, green, red
  };
  // The first three follow the rule with floor(250 / n) and floor(300 / n).
  EXPECT_EQ(trail(0), cv::Vec3b(255, 0, 2 * (300 / n)));
  EXPECT_EQ(trail(1), cv::Vec3b(245, 250 / n, 300 / n));
  EXPECT_EQ(trail(2), cv::Vec3b(235, 2 * (250 / n), 0));

  std::set<std::tuple<int, int, int>> seen;
  for (int i = 0; i < n; ++i) {
    const cv::Vec3b c = trail(i);
    EXPECT_FALSE(c[0] == 255 && c[1] == 255 && c[2] == 255) << "track " << i;
    seen.insert({c[0], c[1], c[2]});
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(n)) << "every track has its own colour";

  // A track keeps its colour while its position in the list stays.
  const cv::Vec3b fourth = trail(3);
  delete tracks.back();
  tracks.pop_back();
  draw();
  EXPECT_EQ(trail(3), fourth);
}

TEST_F(OverlayTest, BoxFrontEdgeFacesTheHeading) {
  struct Case {
    double heading;
    cv::Point front;
    std::vector<cv::Point> edges;
  };
  // 40 x 20 model at (100, 100). At heading 0 the corners are (80, 110), (80, 90), (120, 90),
  // (120, 110); a quarter turn (towards +y, downward on screen) puts the front at y 120.
  const Case cases[] = {
      {0.0, {120, 100}, {{80, 100}, {100, 90}, {100, 110}}},
      {M_PI / 2, {100, 120}, {{100, 80}, {90, 100}, {110, 100}}},
      {M_PI, {80, 100}, {{120, 100}, {100, 90}, {100, 110}}},
  };
  showOnly(kBox);
  addTrack(makeTrack(0, 1, {pose(100, 100)}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    tracks[0]->poses[0] = pose(100, 100, c.heading);
    const cv::Mat& image = draw();
    EXPECT_EQ(at(image, c.front.x, c.front.y), kFrontBytes);
    for (const cv::Point& p : c.edges) EXPECT_EQ(at(image, p.x, p.y), kBoxBytes) << p;
    EXPECT_EQ(at(image, 100, 100), kBase);
  }
}

TEST_F(OverlayTest, ModelPointColourFollowsLostCount) {
  struct Case {
    int lostCount;
    cv::Vec4b bytes;  // red 2, green, blue, alpha 200
  };
  const Case cases[] = {
      {0, {2, 255, 0, 200}},  {2, {2, 255, 0, 200}}, {3, {2, 135, 120, 200}},
      {6, {2, 15, 240, 200}}, {7, {2, 0, 255, 200}}, {12, {2, 0, 255, 200}},
  };
  showOnly(kModel);
  Track* track = addTrack(makeTrack(0, 1, {pose(60, 70)}));
  for (const Case& c : cases) {
    track->lostCount = c.lostCount;
    const cv::Mat& image = draw();
    EXPECT_EQ(at(image, 60, 70), c.bytes) << "lostCount " << c.lostCount;
  }
}

TEST_F(OverlayTest, FittedPointsFollowTheLatestPose) {
  showOnly(kModel);
  models[0].cloud.push_back(pcl::PointXYZRGB(10.0f, 0.0f, 0.0f, 0, 0, 0));
  addTrack(makeTrack(0, 1, {pose(20, 20), pose(100, 100, M_PI / 2)}));
  const cv::Mat& image = draw();
  EXPECT_EQ(at(image, 100, 110), cv::Vec4b(2, 255, 0, 200));  // (10, 0) turned a quarter
  EXPECT_EQ(at(image, 110, 100), kBase);
  EXPECT_EQ(at(image, 20, 20), kBase);
}

TEST_F(OverlayTest, SeparationCirclesOnlyWithTheModelLayer) {
  addTrack(makeTrack(0, 1, {pose(100, 100)}));
  const cv::Vec4b separationBytes(70, 70, 70, 100);

  showOnly(kSeparation);
  EXPECT_EQ(at(draw(), 110, 100), kBase);

  showOnly(kModel | kSeparation);
  EXPECT_EQ(at(draw(), 110, 100), separationBytes);

  showOnly(kModel);
  EXPECT_EQ(at(draw(), 110, 100), kBase);
}

TEST_F(OverlayTest, SearchCircleHasTheTrackDistance) {
  showOnly(kDistance);
  addTrack(makeTrack(0, 1, {pose(100.9, 100.9)}));  // truncated to (100, 100)
  const cv::Mat& image = draw();
  EXPECT_EQ(at(image, 120, 100), cv::Vec4b(255, 255, 255, 150));
  EXPECT_EQ(at(image, 100, 80), cv::Vec4b(255, 255, 255, 150));
  EXPECT_EQ(at(image, 100, 100), kBase);
}

// Bounds of the magenta label pixels within region.
cv::Rect labelBounds(const cv::Mat& image, cv::Rect region) {
  const cv::Vec4b magenta(255, 0, 255, 255);
  cv::Rect bounds;
  for (int y = region.y; y < region.br().y; ++y)
    for (int x = region.x; x < region.br().x; ++x)
      if (at(image, x, y) == magenta) bounds |= cv::Rect(x, y, 1, 1);
  return bounds;
}

TEST_F(OverlayTest, LabelFollowsTheTextCheckBoxAtOnce) {
  addTrack(makeTrack(14, 1, {pose(20.7, 100.7)}));
  foregroundMask = cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 0));  // room for the whole label
  const cv::Rect all(0, 0, 400, 200);
  EXPECT_TRUE(labelBounds(draw(), all).empty());

  settings.layers.showText = true;
  const cv::Rect label = labelBounds(draw(), all);
  ASSERT_FALSE(label.empty());
  // "name (id)" beside the 40 px animal at the truncated position (20, 100), level with it.
  EXPECT_GE(label.x, 20 + 40 / 2 - 2);
  EXPECT_LE(label.x, 20 + 40 / 2 + 4);
  EXPECT_LT(label.y, 100);
  EXPECT_GT(label.y + label.height, 100);
  EXPECT_GT(label.width, 5 * label.height) << "the whole of \"ant2.png (14)\" on one line";
}

// Labels scale with the animals, so that neighbours one body length apart keep apart labels
// that stay readable.
TEST_F(OverlayTest, LabelsOfNeighboursOneBodyLengthApartDoNotTouch) {
  settings.layers.showText = true;
  foregroundMask = cv::Mat(400, 400, CV_8UC3, cv::Scalar(0, 0, 0));
  for (int length : {28, 40, 80}) {
    models.front().width = length;
    models.front().height = length / 3;
    models.front().maxDimension = length;
    clearTracks();
    addTrack(makeTrack(1, 1, {pose(50, 100)}));
    addTrack(makeTrack(2, 1, {pose(50, 100 + length)}));
    const cv::Mat& image = draw();
    const cv::Rect first = labelBounds(image, cv::Rect(0, 0, 400, 100 + length / 2));
    const cv::Rect second =
        labelBounds(image, cv::Rect(0, 100 + length / 2, 400, 300 - length / 2));
    ASSERT_FALSE(first.empty()) << length;
    ASSERT_FALSE(second.empty()) << length;
    EXPECT_LT(first.br().y, second.y - 1) << "a gap between the labels of " << length << " px ants";
    EXPECT_GE(first.height, 6) << length;
    EXPECT_LE(first.height, length / 2) << length;
  }
}

}  // namespace
