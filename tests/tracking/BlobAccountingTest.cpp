#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BlobAccounting.h"

// Whole animals: which blob each track is given, which blobs may bear a track, and when two
// tracks count as one animal.

namespace {

// A model of w x h template points, one per pixel (resolution 1), centred.
Model boxModel(int w, int h) {
  Model model;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      model.cloud.push_back(pcl::PointXYZRGB(static_cast<float>(x - w / 2),
                                             static_cast<float>(y - h / 2), 0, 0, 0, 0));
  return model;
}

// Adds a w x h block of detections with its top left corner at (x, y).
void addBlock(PointCloudRGB& cloud, int x, int y, int w, int h) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      cloud.push_back(pcl::PointXYZRGB(static_cast<float>(x + c), static_cast<float>(y + r), 0, 0,
                                       0, 0));
}

std::unique_ptr<Track> trackAt(int id, float x, float y) {
  auto track = std::make_unique<Track>(1, pcl::PointXYZRGB(x, y, 0, 0, 0, 0), id);
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
  pose(0, 3) = x;
  pose(1, 3) = y;
  track->poses.push_back(pose);
  return track;
}

const cv::Size kFrame(200, 100);
const std::vector<Model> kModels = {boxModel(10, 4)};  // one animal: 40 detections

}  // namespace

TEST(BlobAccountingTest, TracksAreGivenBlobsOverTheWholeFrameNotNearestFirst) {
  // Two animals 14 px apart. Track 0 is a pixel nearer to the left animal, but track 1 can reach
  // only that one: a track-by-track choice would leave track 1 without its animal.
  PointCloudRGB cloud;
  addBlock(cloud, 20, 40, 10, 4);  // left animal, x 20..29
  addBlock(cloud, 44, 40, 10, 4);  // right animal, x 44..53
  BlobAccounting blobs;
  blobs.label(cloud, kFrame, 1);
  ASSERT_EQ(blobs.blobCount(), 2);
  const int left = blobs.blobOf(0), right = blobs.blobOf(static_cast<int>(cloud.size()) - 1);

  const auto a = trackAt(0, 36, 41), b = trackAt(1, 18, 41);
  blobs.assign({{a.get(), {36, 41}, 12}, {b.get(), {18, 41}, 12}}, kModels);
  EXPECT_EQ(blobs.assignedBlob(0), right);
  EXPECT_EQ(blobs.assignedBlob(1), left);

  // A track out of reach of every blob gets none.
  const auto far = trackAt(2, 150, 90);
  blobs.assign({{far.get(), {150, 90}, 12}}, kModels);
  EXPECT_EQ(blobs.assignedBlob(0), -1);
}

TEST(BlobAccountingTest, AFullBlobTakesAFoundTrackButNotOneThatMustMoveFar) {
  PointCloudRGB cloud;
  addBlock(cloud, 20, 40, 10, 4);  // one animal
  BlobAccounting blobs;
  blobs.label(cloud, kFrame, 1);
  const auto holder = trackAt(0, 25, 41), inside = trackAt(1, 24, 42), far = trackAt(2, 45, 41);
  // Two tracks on the animal (two animals pressed together look like one): both keep it.
  blobs.assign({{holder.get(), {25, 41}, 20}, {inside.get(), {24, 42}, 20}}, kModels);
  EXPECT_EQ(blobs.assignedBlob(0), 0);
  EXPECT_EQ(blobs.assignedBlob(1), 0);
  // A track 15 px away (most of its reach) does not crowd an animal another track holds.
  blobs.label(cloud, kFrame, 1);
  blobs.assign({{holder.get(), {25, 41}, 20}, {far.get(), {45, 41}, 20}}, kModels);
  EXPECT_EQ(blobs.assignedBlob(0), 0);
  EXPECT_EQ(blobs.assignedBlob(1), -1);
}

TEST(BlobAccountingTest, ABlobBearsOnlyWhatItsTracksLeaveUnaccountedFor) {
  struct Case {
    const char* what;
    int animalsInBlob;
    int tracksGiven;
    bool mayBear;
  };
  const Case cases[] = {
      {"an animal no track holds", 1, 0, true},
      {"an animal its track holds (the fringe of a placed template)", 1, 1, false},
      {"two animals pressed together, one tracked", 2, 1, true},
      {"two animals, both tracked", 2, 2, false},
  };
  for (const Case& c : cases) {
    PointCloudRGB cloud;
    addBlock(cloud, 20, 40, 10 * c.animalsInBlob, 4);
    BlobAccounting blobs;
    blobs.label(cloud, kFrame, 1);
    std::vector<std::unique_ptr<Track>> owned;
    std::vector<BlobAccounting::TrackStart> starts;
    for (int t = 0; t < c.tracksGiven; ++t) {
      owned.push_back(trackAt(t, 25.0f + 10.0f * static_cast<float>(t), 41));
      starts.push_back({owned.back().get(), {25.0f + 10.0f * static_cast<float>(t), 41}, 10});
    }
    blobs.assign(starts, kModels);
    EXPECT_EQ(blobs.mayBear(0), c.mayBear) << c.what;
    // A birth there is booked: then the blob is accounted for.
    blobs.bookBirth(0, kModels.front());
    EXPECT_FALSE(blobs.mayBear(0)) << c.what << ", after a birth";
  }
}

TEST(BlobAccountingTest, TheAreaOfOneAnimalIsLearntFromBlobsHoldingOneFoundTrack) {
  // The foreground is dilated: an animal covers 12 x 6 detections, its template 10 x 4. Until
  // that is learnt, the fringe looks like most of an animal.
  PointCloudRGB cloud;
  addBlock(cloud, 20, 40, 12, 6);
  BlobAccounting blobs;
  const auto track = trackAt(0, 26, 43);
  blobs.label(cloud, kFrame, 1);
  blobs.assign({{track.get(), {26, 43}, 10}}, kModels);
  EXPECT_TRUE(blobs.mayBear(0)) << "72 detections against a 40-point template";
  blobs.learnAnimalArea(kModels);
  blobs.label(cloud, kFrame, 1);
  blobs.assign({{track.get(), {26, 43}, 10}}, kModels);
  EXPECT_FALSE(blobs.mayBear(0));
}

TEST(BlobAccountingTest, TwoFoundTracksOnOneAnimalAreReportedAfterSomeFramesInARow) {
  PointCloudRGB cloud;
  addBlock(cloud, 20, 40, 10, 4);
  BlobAccounting blobs;
  const auto a = trackAt(3, 25, 41), b = trackAt(7, 26, 42);
  const auto frame = [&](float bx) {
    b->poses.back()(0, 3) = bx;
    blobs.label(cloud, kFrame, 1);
    blobs.assign({{a.get(), {25, 41}, 20}, {b.get(), {bx, 42}, 20}}, kModels);
    return blobs.duplicates(kModels, 3);
  };
  EXPECT_TRUE(frame(26).empty());
  EXPECT_TRUE(frame(26).empty());
  const auto due = frame(26);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].ids, std::make_pair(3, 7));
  EXPECT_EQ(due[0].frames, 3);
  EXPECT_EQ(due[0].inner, -1);
  EXPECT_EQ(due[0].blob, blobs.assignedBlob(0)) << "reported with the blob they share";
  // Apart (half the template's reach or more) for one frame: the count starts again.
  EXPECT_TRUE(frame(29).empty());
  EXPECT_TRUE(frame(26).empty());
  // Two animals crossing pass centre over centre, but their blob is as large as two.
  PointCloudRGB two;
  addBlock(two, 20, 40, 20, 4);
  for (int frame = 0; frame < 4; ++frame) {
    blobs.label(two, kFrame, 1);
    blobs.assign({{a.get(), {25, 41}, 20}, {b.get(), {26, 42}, 20}}, kModels);
    EXPECT_TRUE(blobs.duplicates(kModels, 3).empty()) << "frame " << frame;
  }
  // A lost track is not a duplicate: it holds a pose, it does not explain the animal.
  b->lostCount = 1;
  EXPECT_TRUE(frame(26).empty());
  EXPECT_TRUE(frame(26).empty());
  EXPECT_TRUE(frame(26).empty());
}

TEST(BlobAccountingTest, ASmallTemplateInsideALargeOneIsReportedAsTheInnerDuplicate) {
  // Two sizes: the large animal's blob (96 detections) holds two animals of the mean size (64
  // points), so its two tracks are never a stack; only the nesting tells.
  const std::vector<Model> models = {boxModel(8, 4), boxModel(16, 6)};
  struct Case {
    const char* what;
    bool nested;
    float smallX;  // centre of the small template; the large one's is 60
    int blockWidth;
    bool reported;
  };
  const Case cases[] = {
      {"inside, with the rule", true, 63, 16, true},
      {"inside, without it", false, 63, 16, false},
      {"end to end, one blob", true, 72, 24, false},
  };
  for (const Case& c : cases) {
    PointCloudRGB cloud;
    addBlock(cloud, 52, 40, c.blockWidth, 6);
    BlobAccounting blobs;
    const auto small = trackAt(4, c.smallX, 42), large = trackAt(9, 60, 43);
    small->modelIndex = 0;
    large->modelIndex = 1;
    std::vector<BlobAccounting::Duplicate> due;
    for (int frame = 0; frame < 3; ++frame) {
      blobs.label(cloud, kFrame, 1);
      blobs.assign({{small.get(), {c.smallX, 42}, 20}, {large.get(), {60, 43}, 20}}, models);
      ASSERT_EQ(blobs.assignedBlob(0), blobs.assignedBlob(1)) << c.what;
      due = blobs.duplicates(models, 3, c.nested);
      if (frame < 2) EXPECT_TRUE(due.empty()) << c.what << ", frame " << frame;
    }
    ASSERT_EQ(due.size(), c.reported ? 1u : 0u) << c.what;
    if (c.reported) {
      EXPECT_EQ(due[0].ids, std::make_pair(4, 9));
      EXPECT_EQ(due[0].inner, 4) << "the small template lies inside the large one";
    }
  }
}
