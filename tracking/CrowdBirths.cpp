/*
 * Groups leftover detections by lattice adjacency and numbers only the groups large enough to be
 * an animal.
 */
#include "CrowdBirths.h"

#include <algorithm>
#include <cmath>

#include "LatticeComponents.h"

std::vector<int> wholeAnimalGroups(const PointCloudRGB& leftover, int resolution,
                                   double minimumArea) {
  const int n = std::max(1, resolution);
  std::vector<cv::Point> cells;
  cells.reserve(leftover.size());
  // One cell per detection, in the same order, so componentOf can be read by detection index
  // below.
  for (const auto& p : leftover)
    cells.emplace_back(std::max(0, static_cast<int>(std::lround(p.x / n))),
                       std::max(0, static_cast<int>(std::lround(p.y / n))));
  const LatticeComponents groups = latticeComponents(cells);
  std::vector<int> kept(groups.area.size(), -1);
  int count = 0;
  // Kept groups are renumbered without gaps: areas 12, 3 and 9 with a minimum of 8 become 0, -1
  // and 1.
  for (std::size_t g = 0; g < groups.area.size(); ++g)
    if (static_cast<double>(groups.area[g]) >= minimumArea) kept[g] = count++;
  std::vector<int> groupOf(leftover.size(), -1);
  for (std::size_t i = 0; i < leftover.size(); ++i)
    groupOf[i] = kept[static_cast<std::size_t>(groups.componentOf[i])];
  return groupOf;
}
