// What happens to a frame before registration: the filters and the flood guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TrackingFixtures.h"

using fixtures::opaqueModel;
using fixtures::Params;
using fixtures::Scene;

namespace {

Params quietParams() {
  Params params;
  params.modelDataThreshold = 40;
  params.separation = 6;
  return params;
}

cv::Mat foregroundAfter(Scene& scene, const TrackerOptions& options, const cv::Mat& frame) {
  ICPTracker tracker(25.0f, scene.backgroundPath, scene.modelFolder, QString(), options,
                     OverlayOptions());
  tracker.trackFrame(frame, 2);
  return tracker.foreground().clone();
}

}  // namespace

TEST(FramePreparation, BlurAndDilateChangeTheForegroundOnlyWhenSwitchedOn) {
  Scene scene(cv::Size(80, 60));
  scene.addModel("ant.png", opaqueModel(20, 8));
  cv::Mat frame = scene.frameWith({cv::Rect(30, 20, 12, 6)});
  // One stray bright pixel: sensor noise that a blur removes.
  frame.at<cv::Vec3b>(50, 70) = cv::Vec3b(255, 255, 255);
  TrackerOptions plain = fixtures::optionsFor(quietParams());
  plain.blur = 0;
  const cv::Mat none = foregroundAfter(scene, plain, frame);
  EXPECT_EQ(cv::countNonZero(none), 12 * 6 + 1);

  TrackerOptions option = plain;
  option.blur = 1;  // the designed default: a one-pixel box changes nothing
  EXPECT_TRUE(fixtures::identical(foregroundAfter(scene, option, frame), none));

  option.blur = 5;
  const cv::Mat blurred = foregroundAfter(scene, option, frame);
  EXPECT_EQ(blurred.at<uchar>(50, 70), 0) << "the lone pixel is averaged away";
  EXPECT_EQ(blurred.at<uchar>(22, 35), 255) << "the animal stays";

  option = plain;
  option.dilate = 2;
  const cv::Mat dilated = foregroundAfter(scene, option, frame);
  EXPECT_EQ(dilated.at<uchar>(22, 28), 255) << "two pixels left of the blob";
  EXPECT_EQ(none.at<uchar>(22, 28), 0);
}

TEST(FramePreparation, AFloodedFrameBearsNoTrackAndLiveTracksKeepTheirPoses) {
  Scene scene(cv::Size(100, 60));
  scene.addModel("ant.png", opaqueModel(25, 10));
  const auto tracker = scene.tracker(quietParams());
  tracker->trackFrame(scene.frameWith({cv::Rect(30, 20, 25, 10)}), 2);
  ASSERT_EQ(tracker->tracks.size(), 1u);
  const Eigen::Matrix4f before = tracker->tracks[0]->poses.back();

  // Lights on: the whole frame differs from the background.
  const cv::Mat white(60, 100, CV_8UC3, cv::Scalar(255, 255, 255));
  tracker->trackFrame(white, 3);
  EXPECT_TRUE(tracker->lastFrameFlooded());
  EXPECT_EQ(tracker->floodedFrames(), 1);
  EXPECT_EQ(tracker->lastBirthAttempts(), 0);
  ASSERT_EQ(tracker->tracks.size(), 1u);
  ASSERT_EQ(tracker->tracks[0]->poses.size(), 2u);
  EXPECT_TRUE(tracker->tracks[0]->poses.back().isApprox(before));

  // With the guard off the same frame is tracked as any other.
  TrackerOptions off = tracker->options();
  off.floodShare = 100;
  ASSERT_TRUE(tracker->setOptions(off));
  tracker->trackFrame(white, 4);
  EXPECT_FALSE(tracker->lastFrameFlooded());
  EXPECT_EQ(tracker->floodedFrames(), 1);
}

namespace {

// A black frame over the dark floor, as a camera drops one: the floor's grey 50 away, near the
// threshold, so sensor noise lifts part of it (every third row here) over the threshold.
cv::Mat blackFrameOverTheDarkFloor(cv::Size size) {
  cv::Mat frame(size, CV_8UC3, cv::Scalar::all(20));
  for (int r = 0; r < size.height; r += 3) frame.row(r).setTo(cv::Scalar::all(0));
  return frame;
}

// A frame that follows one of an animal, tracked with lightflood off and on at this threshold.
struct FloodCase {
  const char* name;
  cv::Mat frame;
  bool floodedWithout, floodedWith;
};

// A flooded frame bears no track, and the live track keeps its pose through it.
void expectFlooding(Scene& scene, int threshold, const cv::Mat& animal,
                    const std::vector<FloodCase>& cases) {
  for (const FloodCase& c : cases) {
    for (const bool byLight : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byLight ? ", lightflood=1" : ", lightflood=0"));
      Params params = quietParams();
      params.backgroundThreshold = threshold;
      const auto tracker = scene.tracker(params);
      TrackerOptions options = tracker->options();
      options.floodByLight = byLight;
      ASSERT_TRUE(tracker->setOptions(options));
      tracker->trackFrame(animal, 2);
      ASSERT_EQ(tracker->tracks.size(), 1u);
      const Eigen::Matrix4f before = tracker->tracks[0]->poses.back();
      tracker->trackFrame(c.frame, 3);
      const bool expected = byLight ? c.floodedWith : c.floodedWithout;
      EXPECT_EQ(tracker->lastFrameFlooded(), expected);
      if (expected) {
        EXPECT_EQ(tracker->lastBirthAttempts(), 0);
        ASSERT_EQ(tracker->tracks.size(), 1u);
        EXPECT_TRUE(tracker->tracks[0]->poses.back().isApprox(before));
      }
    }
  }
}

}  // namespace

TEST(FramePreparation, WithLightFloodAFrameWhoseLightCannotBeFollowedIsFlooded) {
  Scene scene(cv::Size(100, 60));
  scene.addModel("ant.png", opaqueModel(25, 10));
  const cv::Mat animal = scene.frameWith({cv::Rect(30, 20, 25, 10)});
  cv::Mat dimmed;
  animal.convertTo(dimmed, -1, 0.7);
  expectFlooding(scene, 30, animal,
                 {{"an animal on the floor", animal, false, false},
                  {"the light dimmed by 30 %, within what the background can follow", dimmed, false,
                   false},
                  {"a black frame over the dark floor, a third of it foreground",
                   blackFrameOverTheDarkFloor(animal.size()), false, true},
                  {"a white frame, all of it foreground",
                   cv::Mat(animal.size(), CV_8UC3, cv::Scalar::all(255)), true, true}});
}

TEST(FramePreparation, WithLightFloodAFrameOfOneGreyOverATexturedFloorIsFlooded) {
  // A light floor whose grey spreads by 2 levels either way of 200, as a real floor's texture and
  // sensor noise do; a white frame then differs from it by 51 to 59 levels, across the threshold.
  Scene scene(cv::Size(100, 60), cv::Scalar::all(200));
  for (int r = 0; r < scene.background.rows; ++r)
    for (int c = 0; c < scene.background.cols; ++c)
      scene.background.at<cv::Vec3b>(r, c) = cv::Vec3b::all(196 + (r * 7 + c * 13) % 9);
  ASSERT_TRUE(fixtures::writeImage(scene.backgroundPath, scene.background));
  scene.addModel("ant.png", opaqueModel(25, 10));
  cv::Mat animal = scene.background.clone();
  cv::rectangle(animal, cv::Rect(30, 20, 25, 10), cv::Scalar::all(0), cv::FILLED);
  expectFlooding(scene, 55, animal,
                 {{"an animal on the textured floor", animal, false, false},
                  {"a white frame, under half of it foreground",
                   cv::Mat(animal.size(), CV_8UC3, cv::Scalar::all(255)), false, true},
                  {"a frame of the floor's own grey, no foreground",
                   cv::Mat(animal.size(), CV_8UC3, cv::Scalar::all(200)), false, true}});
}
