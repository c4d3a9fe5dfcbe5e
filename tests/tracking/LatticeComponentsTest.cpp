#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "LatticeComponents.h"

namespace {

// The occupied cells of a lattice image, in an order that is not raster order.
std::vector<cv::Point> occupiedCells(const cv::Mat& lattice) {
  std::vector<cv::Point> cells;
  for (int c = 0; c < lattice.cols; ++c)
    for (int r = lattice.rows - 1; r >= 0; --r)
      if (lattice.at<uchar>(r, c)) cells.emplace_back(c, r);
  return cells;
}

}  // namespace

TEST(LatticeComponents, NumberAndMeasureGroupsAsConnectedComponentsOfTheWholeImage) {
  // Sizes from a few cells to one that OpenCV labels in parallel stripes; densities from specks
  // to animals that touch, and clusters that meet only at a corner.
  const struct {
    cv::Size size;
    double occupied;
  } cases[] = {{{7, 5}, 0.3},      {{16, 9}, 0.5},    {{33, 21}, 0.15},   {{64, 48}, 0.45},
               {{161, 121}, 0.05}, {{322, 242}, 0.3}, {{642, 482}, 0.02}, {{642, 482}, 0.5}};
  std::mt19937 random(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " occupied " << c.occupied);
    cv::Mat lattice = cv::Mat::zeros(c.size, CV_8U);
    std::bernoulli_distribution occupied(c.occupied);
    for (int r = 0; r < lattice.rows; ++r)
      for (int col = 0; col < lattice.cols; ++col)
        if (occupied(random)) lattice.at<uchar>(r, col) = 255;
    cv::Mat labels, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(lattice, labels, stats, centroids, 8, CV_32S);

    const std::vector<cv::Point> cells = occupiedCells(lattice);
    const LatticeComponents groups = latticeComponents(cells);
    ASSERT_EQ(groups.area.size(), static_cast<std::size_t>(count - 1));
    for (std::size_t i = 0; i < cells.size(); ++i)
      ASSERT_EQ(groups.componentOf[i] + 1, labels.at<int>(cells[i])) << "cell " << cells[i];
    for (int label = 1; label < count; ++label)
      ASSERT_EQ(groups.area[static_cast<std::size_t>(label - 1)],
                stats.at<int>(label, cv::CC_STAT_AREA));
  }
}

TEST(LatticeComponents, ACellGivenTwiceCountsOnce) {
  // Two groups: a diagonal pair that touches only at a corner (given with a repeat), and a
  // cell two columns away from it.
  const std::vector<cv::Point> cells = {{3, 1}, {4, 2}, {3, 1}, {6, 2}};
  const LatticeComponents groups = latticeComponents(cells);
  EXPECT_EQ(groups.componentOf, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(groups.area, (std::vector<int>{2, 1}));
  EXPECT_TRUE(latticeComponents({}).area.empty());
}
