/*
 * Sorts one frame's detections into a flat grid of square cells, then answers radius queries by
 * visiting just the cells that the circle's bounding square touches. build must run before gather,
 * which reads coordinates through the cloud pointer kept there, so the cloud must not change in
 * between. The indices found can go to copyDetections to form a smaller cloud.
 */
#include "DetectionIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A frame spread over more cells than this (stray coordinates far outside the image) gets
// coarser cells instead of a huge table.
constexpr double kMaxCells = 1 << 22;

// z is not tested: a detection with a non-finite z is still indexed.
bool finitePlanar(const pcl::PointXYZRGB& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

void DetectionIndex::build(const PointCloudRGB& detections, float cellSize) {
  detections_ = &detections;
  // With no finite detection the minimum stays above the maximum, and build returns with zero
  // columns, which gather takes as empty.
  float minX = std::numeric_limits<float>::infinity(), minY = minX;
  float maxX = -minX, maxY = -minX;
  for (const auto& p : detections) {
    if (!finitePlanar(p)) continue;
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  cellStart_.assign(1, 0);
  byCell_.clear();
  columns_ = rows_ = 0;
  if (!(minX <= maxX)) return;

  double cell = std::max(1.0f, cellSize);
  const double width = static_cast<double>(maxX) - minX, height = static_cast<double>(maxY) - minY;
  while ((std::floor(width / cell) + 1) * (std::floor(height / cell) + 1) > kMaxCells) cell *= 2;
  cell_ = static_cast<float>(cell);
  originX_ = minX;
  originY_ = minY;
  columns_ = static_cast<int>(std::floor(width / cell)) + 1;
  rows_ = static_cast<int>(std::floor(height / cell)) + 1;

  // A counting sort: detections stay in input order within their cell.
  const auto cellOf = [&](const pcl::PointXYZRGB& p) {
    // No index is negative, since the origin is the minimum; the cap catches float division
    // rounding up past the last column.
    const int c = std::min(columns_ - 1, static_cast<int>((p.x - originX_) / cell_));
    const int r = std::min(rows_ - 1, static_cast<int>((p.y - originY_) / cell_));
    return r * columns_ + c;
  };
  cellStart_.assign(static_cast<std::size_t>(columns_) * rows_ + 1, 0);
  // Counting one slot late lets the running sum yield start offsets: cells holding 2, 0 and 3
  // detections give 0, 2, 0, 3, then 0, 2, 2, 5.
  for (const auto& p : detections)
    if (finitePlanar(p)) ++cellStart_[cellOf(p) + 1];
  for (std::size_t i = 1; i < cellStart_.size(); ++i) cellStart_[i] += cellStart_[i - 1];
  byCell_.resize(static_cast<std::size_t>(cellStart_.back()));
  // A separate write cursor per cell, so cellStart_ stays intact for gather.
  std::vector<int> fill(cellStart_.begin(), cellStart_.end() - 1);
  for (std::size_t i = 0; i < detections.size(); ++i)
    if (finitePlanar(detections[i])) byCell_[fill[cellOf(detections[i])]++] = static_cast<int>(i);
}

void DetectionIndex::gather(float x, float y, float radius, const std::vector<char>* skip,
                            std::vector<int>& found) const {
  found.clear();
  if (columns_ == 0 || !(radius >= 0.0f) || !std::isfinite(x) || !std::isfinite(y)) return;
  const auto clampedCell = [](float value, int count) {
    // Clamped before the cast, because converting an out-of-range float to int is undefined. The
    // limits lie one cell outside the grid, so a circle wholly right of 5 columns gives c0 = 5, c1
    // = 4 and no iteration.
    return static_cast<int>(std::clamp(std::floor(value), -1.0f, static_cast<float>(count)));
  };
  const int c0 = std::max(0, clampedCell((x - radius - originX_) / cell_, columns_));
  const int c1 = std::min(columns_ - 1, clampedCell((x + radius - originX_) / cell_, columns_));
  const int r0 = std::max(0, clampedCell((y - radius - originY_) / cell_, rows_));
  const int r1 = std::min(rows_ - 1, clampedCell((y + radius - originY_) / cell_, rows_));
  const float radiusSquared = radius * radius;
  const PointCloudRGB& cloud = *detections_;
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) {
      const int cell = r * columns_ + c;
      for (int k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) {
        const int i = byCell_[k];
        const float dx = cloud[i].x - x, dy = cloud[i].y - y;
        // The flag is read only within reach: tracks whose reaches do not meet may gather and
        // claim at the same time.
        if (dx * dx + dy * dy <= radiusSquared && !(skip && (*skip)[i])) found.push_back(i);
      }
    }
  }
  // Cells come row by row; the registration must see the detections in their input order.
  std::sort(found.begin(), found.end());
}

void copyDetections(const PointCloudRGB& detections, const std::vector<int>& indices,
                    PointCloudRGB& out) {
  // out must not be the detections cloud itself, as resizing would cut the source before it is
  // read.
  out.points.resize(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) out.points[i] = detections[indices[i]];
  out.width = static_cast<std::uint32_t>(indices.size());
  out.height = indices.empty() ? 0 : 1;
  out.is_dense = detections.is_dense;
}
