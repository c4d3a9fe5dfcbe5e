#include <gtest/gtest.h>

#include <QCheckBox>
#include <cmath>
#include <cstdint>
#include <map>
#include <opencv2/imgproc.hpp>
#include <set>

#include "Overlay.h"
#include "OverlayVideo.h"
#include "ResultFixtures.h"
#include "TrackingFixtures.h"

namespace {

using results::makeTrack;
using results::pose;

// Pixel bytes as the window receives them (after the final swap: red, green, blue, alpha).
cv::Vec4b at(const cv::Mat& image, int x, int y) { return image.at<cv::Vec4b>(y, x); }

const cv::Vec4b kBase(255, 0, 0, 0);

// A colour (blue, green, red) as the window receives it, red first, with alpha.
cv::Vec4b bytesOf(const cv::Scalar& colour, int alpha) {
  return cv::Vec4b(static_cast<uchar>(colour[2]), static_cast<uchar>(colour[1]),
                   static_cast<uchar>(colour[0]), static_cast<uchar>(alpha));
}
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

  // The last of the 299 steps (alpha 0, one pixel) covers the centre; the last two-pixel-thick
  // step (k = 100, alpha 160) is what remains around it.
  const cv::Scalar colour = trackColour(1);
  EXPECT_EQ(at(image, 100, 100), bytesOf(colour, 0));
  EXPECT_EQ(at(image, 101, 100), bytesOf(colour, 160));
  EXPECT_EQ(at(image, 100, 99), bytesOf(colour, 160));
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
  EXPECT_EQ(at(image, 98, 150), bytesOf(trackColour(0), 158));
  EXPECT_EQ(at(image, 49, 150)[3], 119);
  EXPECT_EQ(at(image, 0, 150)[3], 80);
  // Two pixels thick up to k = 100, one pixel beyond.
  EXPECT_NE(at(image, 150, 149), kBase);
  EXPECT_EQ(at(image, 49, 149), kBase);
  EXPECT_EQ(at(image, 49, 151), kBase);
}

// An animal has one colour on the display and in the plots: its id's, whatever its place among
// the live tracks.
TEST_F(OverlayTest, TrailColourFollowsTheIdAndNeighboursGetDistinctColours) {
  showOnly(kTrails);
  const int n = 13;
  for (int i = 0; i < n; ++i) addTrack(makeTrack(i + 5, 1, {pose(10 + 13 * i, 100)}));

  auto trail = [&](const cv::Mat& image, int i) {
    const cv::Vec4b px = at(image, 10 + 13 * i + 1, 100);  // a k = 100 pixel, alpha 160
    EXPECT_EQ(px[3], 160) << "track " << i;
    return px;
  };
  const cv::Mat& image = draw();
  std::set<std::tuple<int, int, int>> seen;
  for (int i = 0; i < n; ++i) {
    const cv::Vec4b c = trail(image, i);
    EXPECT_EQ(c, bytesOf(trackColour(i + 5), 160)) << "track " << i;
    seen.insert({c[0], c[1], c[2]});
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(n)) << "every track has its own colour";

  // Removing the first track moves every other one up the list, not its colour.
  const cv::Vec4b fourth = trail(image, 3);
  delete tracks.front();
  tracks.erase(tracks.begin());
  EXPECT_EQ(trail(draw(), 3), fourth);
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
    cv::Vec4b bytes;  // red 2, green, blue, alpha 120: the animal shows through
  };
  const Case cases[] = {
      {0, {2, 255, 0, 120}},  {2, {2, 255, 0, 120}}, {3, {2, 135, 120, 120}},
      {6, {2, 15, 240, 120}}, {7, {2, 0, 255, 120}}, {12, {2, 0, 255, 120}},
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
  EXPECT_EQ(at(image, 100, 110), cv::Vec4b(2, 255, 0, 120));  // (10, 0) turned a quarter
  // One pixel per point, so the animal between the points stays visible.
  EXPECT_EQ(at(image, 101, 110), kBase);
  EXPECT_EQ(at(image, 100, 111), kBase);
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

// Bounds of the opaque pixels of this colour (blue, green, red) within region; the letters are
// smoothed into their dark rim, so nearly the colour counts.
cv::Rect boundsOf(const cv::Mat& image, const cv::Scalar& colour, cv::Rect region) {
  const cv::Vec4b bytes = bytesOf(colour, 255);
  const auto near = [&bytes](const cv::Vec4b& px) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(px[c] - bytes[c]) > 40) return false;
    return px[3] == 255;
  };
  cv::Rect bounds;
  for (int y = region.y; y < region.br().y; ++y)
    for (int x = region.x; x < region.br().x; ++x)
      if (near(at(image, x, y))) bounds |= cv::Rect(x, y, 1, 1);
  return bounds;
}

// Bounds of everything drawn (letters and their dark rim) within region.
cv::Rect drawnBounds(const cv::Mat& image, cv::Rect region) {
  cv::Rect bounds;
  for (int y = region.y; y < region.br().y; ++y)
    for (int x = region.x; x < region.br().x; ++x)
      if (at(image, x, y)[3] != 0) bounds |= cv::Rect(x, y, 1, 1);
  return bounds;
}

TEST_F(OverlayTest, LabelIsTheIdInItsKindColourBesideTheAnimal) {
  addTrack(makeTrack(14, 1, {pose(200.7, 100.7)}));
  foregroundMask = cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Rect away(100, 50, 300, 150);  // clear of the legend in the corner
  EXPECT_TRUE(drawnBounds(draw(), away).empty());

  settings.layers.showText = true;
  const cv::Mat& image = draw();
  const cv::Rect label = boundsOf(image, kindColour(0), away);
  ASSERT_FALSE(label.empty());
  // Right of the 40 px animal at the truncated position (200, 100), level with it.
  EXPECT_GE(label.x, 200 + 40 / 2);
  EXPECT_LE(label.x, 200 + 40 / 2 + 10);
  EXPECT_LT(label.y, 100 + 8);
  EXPECT_GT(label.br().y, 100 - 8);
  // "14", not the model's file name: about two letters wide, and legible.
  EXPECT_GE(label.height, labelHeight(200) - 3);
  EXPECT_LT(label.width, 3 * label.height);
  // The letters have a dark rim.
  const cv::Rect drawn = drawnBounds(image, away);
  EXPECT_LT(drawn.x, label.x);
  EXPECT_GT(drawn.br().y, label.br().y);
}

// Linked identities replace the ids shown (labels and trail colours), and nothing else: a map of
// every track to its own id draws what no map draws, a swapped map draws what swapped tracks
// draw, and a track the map leaves out keeps its drawing but shows no label.
TEST_F(OverlayTest, ShownIdsReplaceTheTrackIdsInLabelsAndTrails) {
  showOnly(kTrails | kBox);
  settings.layers.showText = true;
  foregroundMask = cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 0));
  const auto drawPair = [&](int left, int right, const std::map<int, int>* shownIds) {
    clearTracks();
    addTrack(makeTrack(left, 1, {pose(100, 80), pose(110, 90), pose(120, 100)}));
    addTrack(makeTrack(right, 1, {pose(300, 80), pose(290, 90), pose(280, 100)}));
    return drawTrackOverlay(foregroundMask, tracks, models, settings, shownIds).clone();
  };
  const auto same = [](const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
  };

  const cv::Mat plain = drawPair(3, 8, nullptr);
  const std::map<int, int> own{{3, 3}, {8, 8}};
  EXPECT_TRUE(same(drawPair(3, 8, &own), plain));

  const std::map<int, int> swapped{{3, 8}, {8, 3}};
  EXPECT_TRUE(same(drawPair(3, 8, &swapped), drawPair(8, 3, nullptr)));
  EXPECT_FALSE(same(drawPair(3, 8, &swapped), plain));

  const std::map<int, int> leftOnly{{3, 3}};
  const cv::Mat unlabelled = drawPair(3, 8, &leftOnly);
  const cv::Rect rightAnimal(200, 40, 200, 120), leftAnimal(60, 40, 140, 120);
  EXPECT_TRUE(boundsOf(unlabelled, kindColour(0), rightAnimal).empty());
  EXPECT_FALSE(boundsOf(unlabelled, kindColour(0), leftAnimal).empty());
  EXPECT_FALSE(boundsOf(unlabelled, cv::Scalar(0, 200, 200), rightAnimal).empty())
      << "its box is still drawn";
}

TEST_F(OverlayTest, LegendShowsEachKindInItsColourInTheCorner) {
  models.push_back(models.front());
  models.back().name = "worker.png";
  settings.layers.showText = true;
  addTrack(makeTrack(1, 1, {pose(150, 150)}));
  const cv::Mat& image = draw();
  const cv::Rect corner(0, 0, 100, 60);
  const cv::Rect first = boundsOf(image, kindColour(0), corner);
  const cv::Rect second = boundsOf(image, kindColour(1), corner);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_LT(first.y, second.y) << "one line per kind, in the order of the models";
  EXPECT_NE(kindColour(0), kindColour(1));
  // Without tracks there is nothing to explain.
  clearTracks();
  EXPECT_TRUE(drawnBounds(draw(), corner).empty());
}

TEST_F(OverlayTest, LabelsStayInsideTheFrame) {
  settings.layers.showText = true;
  foregroundMask = cv::Mat(300, 300, CV_8UC3, cv::Scalar(0, 0, 0));
  addTrack(makeTrack(123, 1, {pose(296, 150)}));  // at the right edge
  addTrack(makeTrack(456, 1, {pose(150, 297)}));  // at the bottom edge
  const cv::Mat& image = draw();
  const cv::Rect right = boundsOf(image, kindColour(0), cv::Rect(200, 100, 100, 100));
  const cv::Rect bottom = boundsOf(image, kindColour(0), cv::Rect(80, 240, 140, 60));
  ASSERT_FALSE(right.empty());
  ASSERT_FALSE(bottom.empty());
  EXPECT_GT(right.width, 2 * labelHeight(300) / 2) << "all three digits of 123 are drawn";
  EXPECT_GT(bottom.width, 2 * labelHeight(300) / 2) << "all three digits of 456 are drawn";
  // Near their animals, drawn whole (the frame's edge cuts no letter).
  EXPECT_GT(right.x, 296 - 100);
  EXPECT_GT(bottom.y, 297 - 60);
}

// Animals pressed together: each label finds a place of its own.
TEST_F(OverlayTest, LabelsOfACrowdDoNotOverlap) {
  settings.layers.showText = true;
  foregroundMask = cv::Mat(720, 720, CV_8UC3, cv::Scalar(0, 0, 0));
  const int kinds = 4;
  for (int k = 1; k < kinds; ++k) models.push_back(models.front());
  const cv::Point crowd[] = {{360, 360}, {366, 362}, {358, 368}, {364, 355}};
  for (int k = 0; k < kinds; ++k)
    addTrack(makeTrack(10 + k, 1, {pose(crowd[k].x, crowd[k].y)}))->modelIndex = k;
  const cv::Mat& image = draw();

  std::vector<cv::Rect> labels;
  for (int k = 0; k < kinds; ++k) {
    labels.push_back(boundsOf(image, kindColour(k), cv::Rect(200, 200, 320, 320)));
    ASSERT_FALSE(labels.back().empty()) << "kind " << k;
  }
  for (int a = 0; a < kinds; ++a)
    for (int b = a + 1; b < kinds; ++b)
      EXPECT_EQ((labels[a] & labels[b]).area(), 0) << "labels " << a << " and " << b;
}

// FNV-1a over the pixel bytes: one number that any changed pixel changes.
std::uint64_t pixelHash(const cv::Mat& image) {
  std::uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < image.rows; ++y) {
    const uchar* row = image.ptr<uchar>(y);
    for (std::size_t i = 0; i < image.cols * image.elemSize(); ++i)
      hash = (hash ^ row[i]) * 1099511628211ull;
  }
  return hash;
}

// A busy scene with every layer: moving tracks with histories longer and shorter than a trail,
// lost ones, one at the frame's edge, three kinds, labels and legend over a foreground mask.
class OverlayPixelsTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    Model model = models.front();
    model.cloud.clear();
    for (int i = -3; i <= 3; ++i)
      for (int j = -1; j <= 1; ++j)
        model.cloud.push_back(pcl::PointXYZRGB(4.0f * i, 3.0f * j, 0.0f, 0, 0, 0));
    model.maxDimension = 30;
    models = {model, model, model};
    models[1].name = "worker.png";
    models[2].name = "queen, large.png";
    foregroundMask = cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int k = 0; k < 6; ++k)
      cv::circle(foregroundMask, cv::Point(40 + 50 * k, 120 + 10 * k), 9, cv::Scalar(255, 255, 255),
                 cv::FILLED);
    for (int k = 0; k < 6; ++k) {
      std::vector<Eigen::Matrix4f> poses;
      const int length = k % 2 ? 40 : 350;
      for (int f = 0; f < length; ++f)
        poses.push_back(pose(40 + 50 * k + 30 * std::sin(0.05 * (f + 7 * k)),
                             120 + 10 * k + 25 * std::cos(0.04 * f), 0.03 * f + k));
      Track* track = addTrack(makeTrack(3 * k + 1, 1 + k, poses, k % 3));
      track->lostCount = k;
    }
    addTrack(makeTrack(77, 1, {pose(318, 2, 1.0), pose(319, 1, 1.1)}, 1));
    showOnly(kTrails | kBox | kDistance | kModel | kSeparation);
    settings.layers.showText = true;
  }
};

// Known answers: the overlay's pixels, byte for byte, as drawn since the layers were designed.
// A faster drawing must leave them alone.
TEST_F(OverlayPixelsTest, EveryLayerDrawsTheKnownPixels) {
  struct Case {
    const char* name;
    bool subtraction;
    bool linked;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"transparent", false, false, 3361273843950525947ull},
      {"over the foreground", true, false, 2876299048790809734ull},
      {"linked labels", false, true, 7719138426012241976ull},
  };
  const std::map<int, int> linked{{1, 5}, {4, 1}, {10, 42}, {77, 3}};
  for (const Case& c : cases) {
    settings.layers.showSubtraction = c.subtraction;
    const cv::Mat image =
        drawTrackOverlay(foregroundMask, tracks, models, settings, c.linked ? &linked : nullptr);
    ASSERT_EQ(image.type(), CV_8UC4);
    ASSERT_EQ(image.size(), foregroundMask.size());
    EXPECT_EQ(pixelHash(image), c.hash) << c.name;
  }
}

// A snapshot keeps the poses the trails reach (here of tracks both longer and shorter than a
// trail) and draws what drawing the tracks then drew, whatever the tracks do afterwards.
TEST_F(OverlayPixelsTest, ASnapshotDrawsTheTracksAsTheyWere) {
  for (const bool subtraction : {false, true}) {
    settings.layers.showSubtraction = subtraction;
    const cv::Mat before = drawTrackOverlay(foregroundMask, tracks, models, settings);
    cv::Mat grey;
    cv::cvtColor(foregroundMask, grey, cv::COLOR_BGR2GRAY);
    const OverlaySnapshot snapshot(tracks, grey, settings.layers);
    for (Track* track : tracks) {
      track->poses.push_back(pose(10, 10));
      ++track->nextFrame;
      ++track->lostCount;
    }
    grey.setTo(cv::Scalar(128));
    cv::Mat later;
    snapshot.drawInto(later, models, settings);
    EXPECT_EQ(pixelHash(later), pixelHash(before)) << (subtraction ? "over the mask" : "");
  }
}

// Drawing into an earlier overlay gives the pixels of a fresh one; an overlay someone else still
// holds is left to them.
TEST_F(OverlayPixelsTest, DrawingAgainOverwritesOnlyAnOverlayOfItsOwn) {
  const cv::Mat fresh = drawTrackOverlay(foregroundMask, tracks, models, settings);
  cv::Mat reused(foregroundMask.size(), CV_8UC4, cv::Scalar(9, 99, 199, 29));
  const uchar* pixels = reused.data;
  drawTrackOverlayInto(reused, foregroundMask, tracks, models, settings);
  EXPECT_EQ(reused.data, pixels) << "the same pixels drawn over";
  EXPECT_EQ(pixelHash(reused), pixelHash(fresh));

  const cv::Mat held = reused;
  const std::uint64_t heldHash = pixelHash(held);
  clearTracks();
  drawTrackOverlayInto(reused, foregroundMask, tracks, models, settings);
  EXPECT_NE(reused.data, held.data);
  EXPECT_EQ(pixelHash(held), heldHash);
  EXPECT_EQ(pixelHash(reused),
            pixelHash(drawTrackOverlay(foregroundMask, tracks, models, settings)));
}

// The overlay video draws each frame into the overlay of the frame before, cleared only where
// that one was drawn, and blends only there. Frame after frame, with the animals moving on (their
// old trails, rings and labels must go), labels pushed in at every edge of the frame, a frame
// over the mask and one without tracks between, the overlay is the one drawn afresh, nothing is
// drawn outside the footprint, and the blended frame is the one blended whole.
TEST_F(OverlayPixelsTest, AnOverlayDrawnOverTheLastIsTheFreshOneFrameAfterFrame) {
  const cv::Size size = foregroundMask.size();
  cv::Mat grey;
  cv::cvtColor(foregroundMask, grey, cv::COLOR_BGR2GRAY);
  cv::Mat frame(size, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
  const std::vector<Track*> scene = tracks;
  tracks.clear();
  struct Step {
    int shift;  // how far the animals have moved on
    bool subtraction;
    bool empty;
  };
  const Step steps[] = {{0, false, false},   {37, false, false}, {90, true, false},
                        {140, false, false}, {0, false, true},   {200, false, false}};
  cv::Mat overlay;
  OverlayFootprint footprint;
  for (const Step& step : steps) {
    clearTracks();
    if (!step.empty) {
      for (const Track* track : scene) {
        std::vector<Eigen::Matrix4f> poses;
        for (const Eigen::Matrix4f& p : track->poses) {
          Eigen::Matrix4f moved = p;
          moved(0, 3) = std::fmod(p(0, 3) + step.shift, static_cast<float>(size.width));
          moved(1, 3) = std::fmod(p(1, 3) + step.shift / 2, static_cast<float>(size.height));
          poses.push_back(moved);
        }
        addTrack(makeTrack(track->id, track->startFrame, poses, track->modelIndex))->lostCount =
            track->lostCount;
      }
      // Animals on each edge and in each corner: their labels are moved inside.
      const cv::Point edges[] = {{1, 120}, {318, 100}, {160, 1}, {150, 238},
                                 {0, 0},   {319, 0},   {0, 239}, {319, 239}};
      int id = 100 + step.shift;
      for (const cv::Point& at : edges) {
        addTrack(results::stillTrack(id, 1, 3, at.x, at.y, id % 3));
        ++id;
      }
    }
    settings.layers.showSubtraction = step.subtraction;
    const cv::Mat fresh = drawTrackOverlay(foregroundMask, tracks, models, settings);
    const OverlaySnapshot snapshot(tracks, grey, settings.layers);
    snapshot.drawInto(overlay, models, settings, &footprint);
    const std::string name = "shift " + std::to_string(step.shift);
    ASSERT_EQ(pixelHash(overlay), pixelHash(fresh)) << name;

    cv::Mat outside = overlay.clone();
    footprint.forEachRun([&outside](int y, int xBegin, int xEnd) {
      std::fill(outside.ptr<cv::Vec4b>(y) + xBegin, outside.ptr<cv::Vec4b>(y) + xEnd, kBase);
    });
    EXPECT_EQ(pixelHash(outside), pixelHash(cv::Mat(size, CV_8UC4, cv::Scalar(255, 0, 0, 0))))
        << name << ": drawn outside the footprint";

    cv::Mat whole, footprinted;
    OverlayVideoWriter::blendInto(frame, overlay, whole);
    OverlayVideoWriter::blendInto(frame, overlay, footprinted, &footprint);
    EXPECT_EQ(pixelHash(footprinted), pixelHash(whole)) << name;
  }
  for (Track* track : scene) delete track;
}

}  // namespace
