// The background made from a video: how close it comes to the empty arena, and what it says
// about animals that rested.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "ArenaGenerator.h"
#include "BackgroundEstimate.h"
#include "TempDir.h"

namespace {

// The grey difference below which 99% of the pixels lie.
int percentile99(const cv::Mat& made, const cv::Mat& truth, const cv::Mat& where = cv::Mat()) {
  cv::Mat a, b, difference;
  cv::cvtColor(made, a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(truth, b, cv::COLOR_BGR2GRAY);
  cv::absdiff(a, b, difference);
  std::vector<uchar> values;
  for (int r = 0; r < difference.rows; ++r)
    for (int c = 0; c < difference.cols; ++c)
      if (where.empty() || where.at<uchar>(r, c)) values.push_back(difference.at<uchar>(r, c));
  const auto at = values.begin() + static_cast<long>(values.size() * 99 / 100);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

ArenaSettings smallArena(int frames) {
  ArenaSettings settings;
  settings.width = 320;
  settings.height = 240;
  settings.frameCount = frames;
  settings.antCount = 8;
  settings.walkSpeed = 3;
  settings.noiseSigma = 2;
  return settings;
}

// Every step-th frame as the camera saw it, with the tracker's frame numbers (from 1).
void sampleFrames(const ArenaGenerator& arena, int step, std::vector<cv::Mat>* samples,
                  std::vector<int>* frames) {
  for (int index = 0; index < arena.settings().frameCount; index += step) {
    samples->push_back(arena.frame(index));
    frames->push_back(index + 1);
  }
}

}  // namespace

TEST(BackgroundEstimate, WalkingAnimalsLeaveTheEmptyArenaFromAVideo) {
  // Ants that never stop (random walkers linger at the walls, which the estimate rightly reports).
  ArenaSettings settings = smallArena(200);
  settings.width = 480;
  settings.height = 360;
  settings.plans = separatedPlans(settings, 4, 3.0);
  ASSERT_EQ(settings.plans.size(), 4u);
  const ArenaGenerator arena(settings);
  TempDir dir;
  std::string error;
  ASSERT_TRUE(arena.writeFolder(dir.fileStd(""), &error)) << error;
  std::vector<double> fractions;
  BackgroundSampling sampling;
  sampling.maxSamples = 40;
  const BackgroundEstimate estimate =
      estimateBackground(dir.file("video.avi"), sampling, [&](double fraction) {
        fractions.push_back(fraction);
        return true;
      });
  ASSERT_FALSE(estimate.background.empty()) << estimate.error.toStdString();
  // Spread over the whole video: frames 1, 6, ..., 196.
  ASSERT_EQ(estimate.sampledFrames.size(), 40u);
  EXPECT_EQ(estimate.sampledFrames.front(), 1);
  EXPECT_EQ(estimate.sampledFrames.back(), 196);
  EXPECT_EQ(estimate.framesRead, 200);
  EXPECT_LE(percentile99(estimate.background, arena.background()), 3);
  EXPECT_TRUE(estimate.restingSpots.empty()) << describeEstimate(estimate).join("\n").toStdString();
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  EXPECT_TRUE(describeEstimate(estimate).front().contains("40 frames"));
}

TEST(BackgroundEstimate, ACancelledOrUnreadableVideoGivesNoBackgroundAndASentence) {
  const ArenaGenerator arena(smallArena(60));
  TempDir dir;
  std::string error;
  ASSERT_TRUE(arena.writeFolder(dir.fileStd(""), &error)) << error;
  const BackgroundEstimate cancelled =
      estimateBackground(dir.file("video.avi"), {}, [](double) { return false; });
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_TRUE(cancelled.background.empty());

  const BackgroundEstimate missing = estimateBackground(dir.file("nothing.avi"));
  EXPECT_TRUE(missing.background.empty());
  EXPECT_TRUE(missing.error.contains("nothing.avi")) << missing.error.toStdString();
  EXPECT_EQ(describeEstimate(missing), QStringList{missing.error});

  const BackgroundEstimate tooShort = estimateFromSamples({arena.frame(0), arena.frame(1)}, {1, 2});
  EXPECT_TRUE(tooShort.background.empty());
  EXPECT_TRUE(tooShort.error.contains("at least 3")) << tooShort.error.toStdString();
}

TEST(BackgroundEstimate, TheFloorWinsWhereItShowsInMoreSamplesThanAnyShadeOfAnimal) {
  const struct {
    const char* what;
    std::vector<int> greys;  // one pixel's samples
    int floor;
  } cases[] = {
      {"the floor in most samples: the median", {200, 40, 203, 198, 60, 201, 199}, 200},
      {"crowded: the floor in 3 of 10, animals in many shades",
       {40, 201, 70, 95, 199, 120, 55, 200, 150, 85},
       200},
      {"one shade of animal more often than the floor", {40, 41, 40, 200, 201, 39, 120}, 40},
  };
  for (const auto& c : cases) {
    std::vector<cv::Mat> samples;
    for (int grey : c.greys) samples.emplace_back(1, 1, CV_8UC3, cv::Scalar::all(grey));
    const cv::Mat floor = floorOfSamples(samples, 0, samples.size(), 12);
    EXPECT_EQ(floor.at<cv::Vec3b>(0, 0), cv::Vec3b::all(c.floor)) << c.what;
  }
}

// One ant rests where the others never come, for the first half of the video (or for all of it,
// relieved half-way by an ant of another kind), then walks away; a second ant walks circles.
TEST(BackgroundEstimate, AnimalsThatRestedForHalfTheVideoAreFoundAndSaid) {
  const struct {
    const char* what;
    bool relieved;  // another kind takes the place for the second half: no frame shows floor
  } cases[] = {{"rested, then left", false}, {"rested all along, two kinds", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArenaSettings settings = smallArena(160);
    // Routes keep the ants walking while they are not resting, so this is the only rest.
    settings.plans.push_back(
        {0, 80, 70, 0, 0, 0, -1, 3, {{0, 80, 70}, {79, 80, 70}, {159, 280, 200}}});
    settings.plans.push_back({1, 220, 100, 0, 2.5, 0.08});
    if (c.relieved)
      settings.plans.push_back({1, 300, 220, 0, 0, 0, -1, 3, {{0, 300, 220}, {80, 80, 70}}});
    const ArenaGenerator arena(settings);
    std::vector<cv::Mat> samples;
    std::vector<int> frames;
    sampleFrames(arena, 4, &samples, &frames);
    const BackgroundEstimate estimate = estimateFromSamples(samples, frames);
    ASSERT_FALSE(estimate.background.empty());
    ASSERT_EQ(estimate.restingSpots.size(), 1u);
    const RestingSpot& spot = estimate.restingSpots[0];
    EXPECT_LE(cv::norm(spot.centre - cv::Point(80, 70)), 8) << spot.centre;
    EXPECT_EQ(spot.filled, !c.relieved);
    const QString said = describeEstimate(estimate).last();
    EXPECT_TRUE(said.contains(QString("x=%1, y=%2").arg(spot.centre.x).arg(spot.centre.y)))
        << said.toStdString();
    if (c.relieved) {
      EXPECT_TRUE(said.contains("may still hold an animal")) << said.toStdString();
      continue;
    }
    // The first ant stands until frame 80 (tracker numbering) and is gone by about frame 90.
    EXPECT_EQ(spot.firstFrame, 1);
    EXPECT_GE(spot.lastFrame, 77);
    EXPECT_LE(spot.lastFrame, 93);
    EXPECT_TRUE(said.contains(QString("from about frame 1 to frame %1").arg(spot.lastFrame)))
        << said.toStdString();
    EXPECT_LE(percentile99(estimate.background, arena.background()), 3);
  }
}

TEST(BackgroundEstimate, DoubtfulSpotsAreNamedFirstAndABusyArenaIsSummedUp) {
  BackgroundEstimate estimate;
  estimate.background = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(200));
  estimate.sampledFrames = {1, 11, 21, 31, 41, 51, 61, 71, 81, 91, 101, 111, 121, 131, 141};
  estimate.framesRead = 150;
  for (int i = 0; i < 8; ++i) {
    RestingSpot spot;
    spot.centre = {10 * i, 5};
    spot.area = 100 + i;
    spot.firstFrame = 1;
    spot.lastFrame = 71;
    spot.filled = i != 2;
    estimate.restingSpots.push_back(spot);
  }
  const QStringList said = describeEstimate(estimate);
  ASSERT_EQ(said.size(), 1 + 1 + 5 + 1);
  EXPECT_TRUE(said[0].contains("15 frames") && said[0].contains("one frame in 10"))
      << said[0].toStdString();
  EXPECT_TRUE(said[1].contains("x=20, y=5") && said[1].contains("may still hold an animal"))
      << said[1].toStdString();
  EXPECT_TRUE(said[2].contains("x=70, y=5")) << "then the largest: " << said[2].toStdString();
  EXPECT_TRUE(said.last().contains("at 2 more")) << said.last().toStdString();
}
