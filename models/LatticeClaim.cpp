#include "LatticeClaim.h"

#include <pcl/kdtree/kdtree_flann.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

// Above this many cells the template is spread implausibly wide (a lost pose); the tree is
// cheaper then.
constexpr double kMaxCells = 4.0 * 1024 * 1024;
// Lattice coordinates up to 2^24 are exact in float, so a cell's coordinate is the detection's.
constexpr double kExactLimit = 16777216.0;

}  // namespace

bool claimOnLattice(const PointCloudRGB& detections, const PointCloudRGB& placedTemplate,
                    int radius, int spacing, std::vector<char>& claimed) {
  if (radius <= 0 || placedTemplate.empty() || detections.empty()) return true;
  if (spacing < 1) return false;

  // The tree is queried with radius (an int made float, then double) and compares squared
  // distances with its square in float, strictly.
  const double reach = static_cast<double>(static_cast<float>(radius));
  const float reachSquared = static_cast<float>(reach * reach);
  const double n = spacing;

  double minX = std::numeric_limits<double>::infinity();
  double minY = minX;
  double maxX = -minX;
  double maxY = -minX;
  for (const auto& p : placedTemplate) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    minX = std::min(minX, static_cast<double>(p.x));
    maxX = std::max(maxX, static_cast<double>(p.x));
    minY = std::min(minY, static_cast<double>(p.y));
    maxY = std::max(maxY, static_cast<double>(p.y));
  }
  if (!(minX <= maxX)) return true;  // no finite template point reaches anything

  // The window of cells within reach of the template, with a spare cell on each side. A cell
  // farther than the radius in x or in y is never claimed: the float distance is monotone.
  const double col0 = std::floor((minX - reach) / n) - 1;
  const double col1 = std::ceil((maxX + reach) / n) + 1;
  const double row0 = std::floor((minY - reach) / n) - 1;
  const double row1 = std::ceil((maxY + reach) / n) + 1;
  if (col0 * n < -kExactLimit || col1 * n > kExactLimit || row0 * n < -kExactLimit ||
      row1 * n > kExactLimit)
    return false;
  if ((col1 - col0 + 1) * (row1 - row0 + 1) > kMaxCells) return false;
  const int firstCol = static_cast<int>(col0);
  const int firstRow = static_cast<int>(row0);
  const int width = static_cast<int>(col1 - col0) + 1;
  const int height = static_cast<int>(row1 - row0) + 1;

  // The cell of every detection inside the window; one off the lattice there ends the attempt.
  thread_local std::vector<int> cellOf;
  cellOf.assign(detections.size(), -1);
  const float lowX = static_cast<float>(col0 * n);
  const float highX = static_cast<float>(col1 * n);
  const float lowY = static_cast<float>(row0 * n);
  const float highY = static_cast<float>(row1 * n);
  for (std::size_t i = 0; i < detections.size(); ++i) {
    const float x = detections[i].x;
    const float y = detections[i].y;
    // Also false for NaN: such a detection is never claimed.
    if (!(x >= lowX && x <= highX && y >= lowY && y <= highY)) continue;
    const double col = static_cast<double>(x) / n;
    const double row = static_cast<double>(y) / n;
    if (col != std::floor(col) || row != std::floor(row)) return false;
    cellOf[i] = (static_cast<int>(row) - firstRow) * width + (static_cast<int>(col) - firstCol);
  }

  thread_local std::vector<std::uint8_t> marked;
  marked.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  for (const auto& p : placedTemplate) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    const int c0 = static_cast<int>(std::floor((p.x - reach) / n)) - firstCol;
    const int c1 = static_cast<int>(std::ceil((p.x + reach) / n)) - firstCol;
    const int r0 = static_cast<int>(std::floor((p.y - reach) / n)) - firstRow;
    const int r1 = static_cast<int>(std::ceil((p.y + reach) / n)) - firstRow;
    for (int r = r0; r <= r1; ++r) {
      const float dy = p.y - static_cast<float>(static_cast<long long>(r + firstRow) * spacing);
      const float dy2 = dy * dy;
      std::uint8_t* line = &marked[static_cast<std::size_t>(r) * static_cast<std::size_t>(width)];
      for (int c = c0; c <= c1; ++c) {
        if (line[c]) continue;
        const float dx = p.x - static_cast<float>(static_cast<long long>(c + firstCol) * spacing);
        if (dx * dx + dy2 < reachSquared) line[c] = 1;
      }
    }
  }

  for (std::size_t i = 0; i < detections.size(); ++i)
    if (cellOf[i] >= 0 && marked[static_cast<std::size_t>(cellOf[i])]) claimed[i] = 1;
  return true;
}

void claimByTree(const PointCloudRGB& detections, const PointCloudRGB& placedTemplate, int radius,
                 std::vector<char>& claimed) {
  if (radius <= 0 || placedTemplate.empty() || detections.empty()) return;
  // The k-d tree measures x, y and z; claiming is planar, so hue must not keep a point away.
  auto flat = std::make_shared<PointCloudRGB>(detections);
  for (auto& point : *flat) point.z = 0.0f;
  pcl::KdTreeFLANN<pcl::PointXYZRGB> tree;
  tree.setInputCloud(flat);

  const double searchRadius = static_cast<double>(static_cast<float>(radius));
  pcl::Indices found;
  std::vector<float> squaredDistances;
  pcl::PointXYZRGB query;
  query.z = 0.0f;
  for (const auto& point : placedTemplate) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
    query.x = point.x;
    query.y = point.y;
    tree.radiusSearch(query, searchRadius, found, squaredDistances, 0);
    for (const auto index : found) claimed[static_cast<std::size_t>(index)] = 1;
  }
}
