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

// The window of lattice cells within reach of the template, with a spare cell on each side.
struct CellWindow {
  double col0, col1, row0, row1;  // first and last column and row, in cells
  int firstCol, firstRow, width, height;
};

enum class Window { Found, NothingInReach, TooLarge };

Window windowAround(const PointCloudRGB& placedTemplate, double reach, double n, CellWindow* w) {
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
  if (!(minX <= maxX)) return Window::NothingInReach;  // no finite template point

  // A cell farther than the radius in x or in y is never claimed: the float distance is monotone.
  w->col0 = std::floor((minX - reach) / n) - 1;
  w->col1 = std::ceil((maxX + reach) / n) + 1;
  w->row0 = std::floor((minY - reach) / n) - 1;
  w->row1 = std::ceil((maxY + reach) / n) + 1;
  if (w->col0 * n < -kExactLimit || w->col1 * n > kExactLimit || w->row0 * n < -kExactLimit ||
      w->row1 * n > kExactLimit)
    return Window::TooLarge;
  if ((w->col1 - w->col0 + 1) * (w->row1 - w->row0 + 1) > kMaxCells) return Window::TooLarge;
  w->firstCol = static_cast<int>(w->col0);
  w->firstRow = static_cast<int>(w->row0);
  w->width = static_cast<int>(w->col1 - w->col0) + 1;
  w->height = static_cast<int>(w->row1 - w->row0) + 1;
  return Window::Found;
}

// The cell of every detection inside the window (-1 outside it). False when one inside is off
// the lattice.
bool cellsOfDetections(const PointCloudRGB& detections, const CellWindow& w, double n,
                       std::vector<int>& cellOf) {
  cellOf.assign(detections.size(), -1);
  const float lowX = static_cast<float>(w.col0 * n);
  const float highX = static_cast<float>(w.col1 * n);
  const float lowY = static_cast<float>(w.row0 * n);
  const float highY = static_cast<float>(w.row1 * n);
  for (std::size_t i = 0; i < detections.size(); ++i) {
    const float x = detections[i].x;
    const float y = detections[i].y;
    // Also false for NaN: such a detection is never claimed.
    if (!(x >= lowX && x <= highX && y >= lowY && y <= highY)) continue;
    const double col = static_cast<double>(x) / n;
    const double row = static_cast<double>(y) / n;
    if (col != std::floor(col) || row != std::floor(row)) return false;
    cellOf[i] = (static_cast<int>(row) - w.firstRow) * w.width + (static_cast<int>(col) - w.firstCol);
  }
  return true;
}

// Marks the cells whose squared planar distance to a template point is below reachSquared.
void markCellsInReach(const PointCloudRGB& placedTemplate, const CellWindow& w, double reach,
                      float reachSquared, int spacing, std::vector<std::uint8_t>& marked) {
  const double n = spacing;
  marked.assign(static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height), 0);
  for (const auto& p : placedTemplate) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    const int c0 = static_cast<int>(std::floor((p.x - reach) / n)) - w.firstCol;
    const int c1 = static_cast<int>(std::ceil((p.x + reach) / n)) - w.firstCol;
    const int r0 = static_cast<int>(std::floor((p.y - reach) / n)) - w.firstRow;
    const int r1 = static_cast<int>(std::ceil((p.y + reach) / n)) - w.firstRow;
    for (int r = r0; r <= r1; ++r) {
      const float dy = p.y - static_cast<float>(static_cast<long long>(r + w.firstRow) * spacing);
      const float dy2 = dy * dy;
      std::uint8_t* line = &marked[static_cast<std::size_t>(r) * static_cast<std::size_t>(w.width)];
      for (int c = c0; c <= c1; ++c) {
        if (line[c]) continue;
        const float dx = p.x - static_cast<float>(static_cast<long long>(c + w.firstCol) * spacing);
        if (dx * dx + dy2 < reachSquared) line[c] = 1;
      }
    }
  }
}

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

  CellWindow window;
  const Window found = windowAround(placedTemplate, reach, n, &window);
  if (found == Window::NothingInReach) return true;
  if (found == Window::TooLarge) return false;

  thread_local std::vector<int> cellOf;
  if (!cellsOfDetections(detections, window, n, cellOf)) return false;
  thread_local std::vector<std::uint8_t> marked;
  markCellsInReach(placedTemplate, window, reach, reachSquared, spacing, marked);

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
