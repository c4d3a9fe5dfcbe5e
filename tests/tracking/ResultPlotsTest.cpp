#include <gtest/gtest.h>

#include <QDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ResultFixtures.h"
#include "ResultPlots.h"
#include "TempDir.h"

namespace {

using results::makeTrack;
using results::pose;
using results::stillTrack;

struct OwnedTracks {
  std::vector<Track*> dead, live;
  ~OwnedTracks() {
    for (Track* t : dead) delete t;
    for (Track* t : live) delete t;
  }
};

// A textured background, so that "unchanged" means every pixel kept its own value.
cv::Mat texturedBackground(cv::Size size) {
  cv::Mat background(size, CV_8UC3);
  cv::randu(background, cv::Scalar::all(40), cv::Scalar::all(120));
  return background;
}

// A horizontal walk from (x0, y) to (x0 + length - 1, y), one pixel per frame.
Track* walk(int id, int x0, int y, int length) {
  std::vector<Eigen::Matrix4f> poses;
  for (int k = 0; k < length; ++k) poses.push_back(pose(x0 + k, y));
  return makeTrack(id, 0, poses);
}

// 255 where a and b differ in any channel.
cv::Mat changedMask(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  cv::Mat any;
  cv::transform(diff, any, cv::Matx13f(1, 1, 1));
  return any != 0;
}

int changedPixels(const cv::Mat& a, const cv::Mat& b, const cv::Rect& region) {
  return cv::countNonZero(changedMask(a(region), b(region)));
}

class ResultPlotsTest : public ::testing::Test {
 protected:
  cv::Mat background = texturedBackground(cv::Size(400, 300));
  OwnedTracks t;
};

TEST_F(ResultPlotsTest, TrajectoriesDrawWrittenTracksOnly) {
  t.dead.push_back(walk(3, 40, 60, 80));           // frames 0..79, (40..119, 60)
  t.live.push_back(walk(7, 40, 120, 80));          // (40..119, 120)
  t.live.push_back(stillTrack(9, 0, 9, 300, 60));  // too short to be written
  const cv::Mat plot = drawTrajectories(background, t.dead, t.live);
  ASSERT_EQ(plot.size(), background.size());
  ASSERT_EQ(plot.type(), CV_8UC3);

  // On each path, around the start circle and the end square.
  for (const cv::Rect& where : {cv::Rect(70, 59, 20, 3), cv::Rect(70, 119, 20, 3),
                                cv::Rect(38, 58, 5, 5), cv::Rect(117, 118, 5, 5)})
    EXPECT_GT(changedPixels(plot, background, where), 0) << where;
  EXPECT_NE(plot.at<cv::Vec3b>(60, 80), plot.at<cv::Vec3b>(120, 80)) << "one colour per id";
  // Far from both tracks, including where the short track stands, the arena is untouched.
  EXPECT_EQ(changedPixels(plot, background, cv::Rect(200, 0, 200, 300)), 0);
  EXPECT_EQ(changedPixels(plot, background, cv::Rect(0, 200, 400, 100)), 0);
}

TEST_F(ResultPlotsTest, ManyLabelsEndingTogetherSpreadOut) {
  // 150 tracks ending within a few pixels of one point: the labels must not stack in one place.
  for (int i = 0; i < 150; ++i) t.live.push_back(walk(i, 60 + i % 5, 40 + i % 7 + i / 5, 120));
  cv::Mat bigger = texturedBackground(cv::Size(800, 600));
  const cv::Mat plot = drawTrajectories(bigger, t.dead, t.live);
  // Beyond the lines and the 10 x 40 px where they end, the labels cover far more than a
  // stack of 150 labels would.
  cv::Mat outside = changedMask(plot, bigger);
  outside(cv::Rect(0, 0, 190, 600)).setTo(0);
  EXPECT_GT(cv::countNonZero(outside), 150 * 50);
  EXPECT_GT(cv::boundingRect(outside).area(), 150 * 150) << cv::boundingRect(outside);
}

TEST_F(ResultPlotsTest, OccupancyColoursVisitedPlacesOnly) {
  t.live.push_back(stillTrack(1, 0, 200, 60.5, 60.5));  // a long stay
  t.live.push_back(walk(2, 40, 200, 100));              // a quick pass
  t.live.push_back(stillTrack(4, 0, 9, 200, 150));      // not written
  const cv::Mat plot = drawOccupancy(background, t.dead, t.live, 25.0f);
  ASSERT_EQ(plot.size(), background.size());
  ASSERT_EQ(plot.type(), CV_8UC3);

  EXPECT_EQ(changedPixels(plot, background, cv::Rect(58, 58, 5, 5)), 25);
  EXPECT_GT(changedPixels(plot, background, cv::Rect(60, 199, 60, 3)), 0);
  // Left of the scale bar and away from both tracks, including the short track's place.
  EXPECT_EQ(changedPixels(plot, background, cv::Rect(150, 100, 120, 80)), 0);
  EXPECT_EQ(changedPixels(plot, background, cv::Rect(0, 240, 270, 60)), 0);
  // The long stay is hotter than the pass: further along the colour map, not the same colour.
  EXPECT_NE(plot.at<cv::Vec3b>(60, 60), plot.at<cv::Vec3b>(200, 80));
  // The scale bar at the right edge.
  EXPECT_GT(changedPixels(plot, background, cv::Rect(300, 0, 100, 150)), 1000);
}

TEST(ResultPlotFilesTest, WritesBothPngsOfTheBackgroundsSize) {
  TempDir dir;
  OwnedTracks t;
  t.live.push_back(walk(1, 10, 10, 30));
  const cv::Mat background = texturedBackground(cv::Size(160, 90));
  QString error;
  ASSERT_TRUE(writeResultPlots(dir.path(), background, t.dead, t.live, 25.0f, &error))
      << error.toStdString();
  for (const char* name : {kTrajectoriesPlotName, kOccupancyPlotName}) {
    const cv::Mat read = cv::imread(dir.fileStd(name), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(read.empty()) << name;
    EXPECT_EQ(read.size(), background.size()) << name;
    EXPECT_EQ(read.type(), CV_8UC3) << name;
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({"occupancy.png", "trajectories.png"}));
}

TEST(ResultPlotFilesTest, FailuresAreSentencesAndLeaveNothing) {
  TempDir dir;
  OwnedTracks t;
  QString error;
  EXPECT_FALSE(writeResultPlots(dir.file("missing"), texturedBackground(cv::Size(32, 32)), t.dead,
                                t.live, 25.0f, &error));
  EXPECT_TRUE(error.startsWith("could not write " + dir.file("missing") + "/"))
      << error.toStdString();

  EXPECT_FALSE(writeResultPlots(dir.path(), cv::Mat(), t.dead, t.live, 25.0f, &error));
  EXPECT_EQ(error, "could not draw the plots: there is no background image to draw them on");

  EXPECT_FALSE(
      writePng(dir.file("no/such/folder.png"), texturedBackground(cv::Size(8, 8)), &error));
  EXPECT_EQ(error,
            "could not write " + dir.file("no/such/folder.png") + ": No such file or directory");
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

}  // namespace
