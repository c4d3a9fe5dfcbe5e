#include <gtest/gtest.h>

#include <vector>

#include "TrackingFixtures.h"

using fixtures::opaqueModel;
using fixtures::Params;
using fixtures::Scene;

namespace {

// A 25 x 10 model has 250 template points; at a Model-Data Threshold of 40 % a new track must
// claim more than 100 points and the last 100 points of the leftovers never seed.
Params cycleParams() {
  Params params;
  params.modelDataThreshold = 40;
  params.separation = 6;
  params.trackDistance = 20;
  return params;
}

void addAnt(const Scene& scene) { scene.addModel("ant.png", opaqueModel(25, 10)); }

std::vector<int> ids(const std::vector<Track*>& list) {
  std::vector<int> result;
  for (const Track* track : list) result.push_back(track->id);
  return result;
}

}  // namespace

TEST(FrameCycle, BirthReserveKeepsTheLastPointsFromSeeding) {
  const struct {
    int points;
    int attempts;
  } cases[] = {{101, 0}, {102, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    Scene scene(cv::Size(100, 60));
    addAnt(scene);
    const auto tracker = scene.tracker(cycleParams());
    ASSERT_EQ(tracker->fewestModelPoints(), 250);
    // A 17 x 6 blob is 102 points; without its last pixel, 101.
    cv::Mat frame = scene.frameWith({cv::Rect(30, 20, 17, 6)});
    if (c.points == 101) frame.at<cv::Vec3b>(25, 46) = scene.background.at<cv::Vec3b>(25, 46);

    tracker->trackFrame(frame, 7);

    EXPECT_EQ(tracker->detectionCount(), c.points);
    EXPECT_EQ(tracker->lastBirthAttempts(), c.attempts);
    EXPECT_TRUE(tracker->detections().empty());
    if (c.attempts == 0) {
      EXPECT_TRUE(tracker->tracks.empty());
      continue;
    }
    // The one attempt claims all 102 points (more than 100) and seeds at point 0.
    ASSERT_EQ(tracker->tracks.size(), 1u);
    const Track& track = *tracker->tracks[0];
    EXPECT_EQ(track.id, 0);
    EXPECT_EQ(track.startFrame, 7);
    EXPECT_EQ(track.poses.size(), 1u);
    EXPECT_EQ(track.seedPoint.x, 30.0f);
    EXPECT_EQ(track.seedPoint.y, 20.0f);
    EXPECT_EQ(tracker->nextTrackId(), 1);
  }
}

TEST(FrameCycle, UnconfirmedAttemptTakesNoIdentifierButRemovesItsPoints) {
  Scene scene(cv::Size(120, 130));
  addAnt(scene);
  const auto tracker = scene.tracker(cycleParams());
  // In scan order: a 30-point speck that cannot be confirmed, then two 150-point animals.
  const cv::Mat frame = scene.frameWith(
      {cv::Rect(10, 10, 6, 5), cv::Rect(10, 50, 15, 10), cv::Rect(10, 100, 15, 10)});

  tracker->trackFrame(frame, 1);

  EXPECT_EQ(tracker->lastBirthAttempts(), 3);
  ASSERT_EQ(ids(tracker->tracks), std::vector<int>({0, 1}));
  EXPECT_EQ(tracker->nextTrackId(), 2);
  // Had the speck's points stayed, seeds 1 and 2 would have come from the speck.
  EXPECT_EQ(tracker->tracks[0]->seedPoint.x, 11.0f);
  EXPECT_EQ(tracker->tracks[0]->seedPoint.y, 50.0f);
  EXPECT_EQ(tracker->tracks[1]->seedPoint.x, 12.0f);
  EXPECT_EQ(tracker->tracks[1]->seedPoint.y, 100.0f);
  for (const Track* track : tracker->tracks) EXPECT_TRUE(track->confirmed);
}

// Local search tries the seeds the whole-frame search tries: a speck far from every animal is
// tried first and, though not confirmed, takes its points, so the animal seeds from its second
// point.
TEST(FrameCycle, LocalSearchTriesTheSameSeedsAsTheWholeFrame) {
  for (const int localSearch : {0, 1}) {
    SCOPED_TRACE(localSearch);
    Scene scene(cv::Size(220, 220));
    addAnt(scene);
    const auto tracker = scene.tracker(cycleParams());
    TrackerOptions options = tracker->options();
    options.localSearch = localSearch;
    ASSERT_TRUE(tracker->setOptions(options));
    // A 30-point speck, then a 150-point animal about 200 pixels away.
    tracker->trackFrame(scene.frameWith({cv::Rect(10, 10, 6, 5), cv::Rect(150, 150, 15, 10)}), 1);

    EXPECT_EQ(tracker->lastBirthAttempts(), 2);
    ASSERT_EQ(tracker->tracks.size(), 1u);
    EXPECT_EQ(tracker->tracks[0]->seedPoint.x, 151.0f);
    EXPECT_EQ(tracker->tracks[0]->seedPoint.y, 150.0f);

    // The animal moves on; its track follows it and the speck seeds nothing.
    const double x = tracker->tracks[0]->getX(-1), y = tracker->tracks[0]->getY(-1);
    tracker->trackFrame(scene.frameWith({cv::Rect(10, 10, 6, 5), cv::Rect(154, 153, 15, 10)}), 2);
    ASSERT_EQ(tracker->tracks.size(), 1u);
    const Track& track = *tracker->tracks[0];
    EXPECT_EQ(track.lostCount, 0);
    EXPECT_NEAR(track.getX(-1) - x, 4.0, 1.0);
    EXPECT_NEAR(track.getY(-1) - y, 3.0, 1.0);
  }
}

// Also the tracker's destruction with live and retired tracks: the sanitizer build checks that
// every one of them is freed exactly once.
TEST(FrameCycle, LostTracksRetireAfterTheLostTrackLifeInTheirOrder) {
  for (int lostTrackLife : {0, 3, 5}) {
    SCOPED_TRACE(lostTrackLife);
    Scene scene(cv::Size(60, 140));
    addAnt(scene);
    Params params = cycleParams();
    params.lostTrackLife = lostTrackLife;
    const auto tracker = scene.tracker(params);
    const cv::Rect top(10, 10, 15, 10);
    const cv::Rect middle(10, 60, 15, 10);
    const cv::Rect bottom(10, 110, 15, 10);

    tracker->trackFrame(scene.frameWith({top, middle, bottom}), 1);
    ASSERT_EQ(ids(tracker->tracks), std::vector<int>({0, 1, 2}));

    // From frame 2 on only the middle animal is there: the first and the last track are lost.
    const int retirementFrame = 2 + lostTrackLife;
    for (int frame = 2; frame < retirementFrame; ++frame) {
      tracker->trackFrame(scene.frameWith({middle}), frame);
      ASSERT_EQ(tracker->tracks.size(), 3u) << "frame " << frame;
      EXPECT_TRUE(tracker->deadTracks.empty());
    }
    tracker->trackFrame(scene.frameWith({middle}), retirementFrame);

    EXPECT_EQ(ids(tracker->tracks), std::vector<int>({1}));
    ASSERT_EQ(ids(tracker->deadTracks), std::vector<int>({0, 2}));
    EXPECT_EQ(tracker->tracks[0]->lostCount, 0);
    EXPECT_EQ(tracker->tracks[0]->endFrame, 0);
    std::vector<int> unhealthy;
    for (int index = 1; index < retirementFrame; ++index) unhealthy.push_back(index);
    for (const Track* dead : tracker->deadTracks) {
      EXPECT_EQ(dead->lostCount, lostTrackLife + 1);
      EXPECT_EQ(dead->endFrame, retirementFrame);
      EXPECT_EQ(static_cast<int>(dead->poses.size()), retirementFrame);
      EXPECT_EQ(dead->lostPoseIndices, unhealthy);
    }

    // Retired tracks stay retired and are never updated again.
    tracker->trackFrame(scene.frameWith({top, middle, bottom}), retirementFrame + 1);
    EXPECT_EQ(tracker->deadTracks.size(), 2u);
    for (const Track* dead : tracker->deadTracks)
      EXPECT_EQ(static_cast<int>(dead->poses.size()), retirementFrame);
  }
}

TEST(FrameCycle, TrackerWithoutModelsNeverKeepsATrack) {
  Scene scene(cv::Size(80, 80));
  const auto tracker = scene.tracker(cycleParams());
  ASSERT_TRUE(tracker->models().empty());
  for (int frame = 1; frame <= 3; ++frame) {
    tracker->trackFrame(scene.frameWith({cv::Rect(10, 10 * frame, 30, 20)}), frame);
    EXPECT_EQ(tracker->detectionCount(), 600);
    EXPECT_EQ(tracker->lastBirthAttempts(), 0);
    EXPECT_TRUE(tracker->tracks.empty());
    EXPECT_TRUE(tracker->deadTracks.empty());
    EXPECT_EQ(tracker->nextTrackId(), 0);
  }
}

TEST(FrameCycle, UpdateDisplayChangesOnlyTheOverlay) {
  Params shown = cycleParams();
  shown.updateDisplay = true;
  Params hidden = cycleParams();
  hidden.updateDisplay = false;
  Scene shownScene(cv::Size(90, 70));
  addAnt(shownScene);
  Scene hiddenScene(cv::Size(90, 70));
  addAnt(hiddenScene);
  const auto withDisplay = shownScene.tracker(shown);
  const auto withoutDisplay = hiddenScene.tracker(hidden);
  const uchar* untouched = withoutDisplay->visualizationImage().data;

  for (int frame = 1; frame <= 4; ++frame) {
    const std::initializer_list<cv::Rect> blobs = {cv::Rect(10 + 2 * frame, 10, 15, 10),
                                                   cv::Rect(50, 40 + frame, 15, 10)};
    withDisplay->trackFrame(shownScene.frameWith(blobs), frame);
    withoutDisplay->trackFrame(hiddenScene.frameWith(blobs), frame);
  }

  ASSERT_EQ(ids(withDisplay->tracks), ids(withoutDisplay->tracks));
  ASSERT_EQ(withDisplay->tracks.size(), 2u);
  for (std::size_t i = 0; i < withDisplay->tracks.size(); ++i) {
    const auto& a = withDisplay->tracks[i]->poses;
    const auto& b = withoutDisplay->tracks[i]->poses;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(a[k] == b[k]) << "pose " << k;
  }

  EXPECT_EQ(withoutDisplay->visualizationImage().data, untouched);
  EXPECT_EQ(cv::norm(withoutDisplay->visualizationImage(), hiddenScene.background, cv::NORM_INF),
            0.0);
  EXPECT_EQ(withDisplay->visualizationImage().channels(), 4);
  EXPECT_EQ(withDisplay->visualizationImage().size(), cv::Size(90, 70));
}
