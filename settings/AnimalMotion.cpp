#include "AnimalMotion.h"

#include <algorithm>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace {

struct Blob {
  cv::Point2d centre;
  bool animalSized = false;
};

// Every blob above the noise. The small ones are kept: they are where an animal whose blob broke
// up or shrank went, and a move must not be paired past them.
std::vector<Blob> foregroundBlobs(const cv::Mat& difference, int threshold,
                                  const BlobSizes& sizes) {
  cv::Mat foreground = difference > threshold;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(foreground, labels, stats, centroids, 8);
  std::vector<Blob> blobs;
  for (int i = 1; i < count; ++i) {
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (area < sizes.noise) continue;
    blobs.push_back({{centroids.at<double>(i, 0), centroids.at<double>(i, 1)},
                     area >= sizes.least && area <= sizes.most});
  }
  return blobs;
}

// The blob nearest to p other than blobs[skip] (skip == blobs.size(): none skipped), with its
// distance in *distance (infinite when there is none). Returns blobs.size() when there is none.
std::size_t nearest(const std::vector<Blob>& blobs, const cv::Point2d& p, std::size_t skip,
                    double* distance) {
  std::size_t best = blobs.size();
  *distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    if (i == skip) continue;
    const double d = cv::norm(blobs[i].centre - p);
    if (d < *distance) *distance = d, best = i;
  }
  return best;
}

}  // namespace

std::vector<double> animalMoves(const cv::Mat& before, const cv::Mat& after, int threshold,
                                const BlobSizes& sizes) {
  const std::vector<Blob> a = foregroundBlobs(before, threshold, sizes);
  const std::vector<Blob> b = foregroundBlobs(after, threshold, sizes);
  std::vector<double> moves;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].animalSized) continue;
    double move = 0, back = 0, spacingBefore = 0, spacingAfter = 0;
    const std::size_t j = nearest(b, a[i].centre, b.size(), &move);
    if (j == b.size() || nearest(a, b[j].centre, a.size(), &back) != i) continue;
    nearest(a, a[i].centre, i, &spacingBefore);
    nearest(b, b[j].centre, j, &spacingAfter);
    if (move < 0.5 * std::min(spacingBefore, spacingAfter)) moves.push_back(move);
  }
  return moves;
}
