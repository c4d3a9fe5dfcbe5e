#include "LatticeComponents.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

bool rasterLess(const cv::Point& a, const cv::Point& b) {
  return a.y != b.y ? a.y < b.y : a.x < b.x;
}

class UnionFind {
 public:
  explicit UnionFind(std::size_t size) : parent_(size) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  int root(int i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  void join(int a, int b) {
    a = root(a);
    b = root(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<int> parent_;
};

// The distinct cells in raster order, and for each given cell its place among them.
std::vector<cv::Point> distinctCells(const std::vector<cv::Point>& cells,
                                     std::vector<int>& placeOf) {
  std::vector<int> order(cells.size());
  std::iota(order.begin(), order.end(), 0);
  // Detections come in raster order: most frames need no sort.
  if (!std::is_sorted(cells.begin(), cells.end(), rasterLess))
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return rasterLess(cells[a], cells[b]); });
  std::vector<cv::Point> distinct;
  placeOf.assign(cells.size(), -1);
  for (const int i : order) {
    if (distinct.empty() || distinct.back() != cells[i]) distinct.push_back(cells[i]);
    placeOf[i] = static_cast<int>(distinct.size()) - 1;
  }
  return distinct;
}

// Joins each cell with its occupied neighbours in the row above and to its left: together these
// are all 8-connections.
void joinNeighbours(const std::vector<cv::Point>& distinct, UnionFind& groups) {
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const cv::Point& cell = distinct[i];
    if (i > 0 && distinct[i - 1] == cv::Point(cell.x - 1, cell.y))
      groups.join(static_cast<int>(i - 1), static_cast<int>(i));
    const auto above = std::lower_bound(distinct.begin(), distinct.begin() + i,
                                        cv::Point(cell.x - 1, cell.y - 1), rasterLess);
    for (auto it = above; it != distinct.begin() + i && it->y == cell.y - 1 && it->x <= cell.x + 1;
         ++it)
      groups.join(static_cast<int>(it - distinct.begin()), static_cast<int>(i));
  }
}

}  // namespace

LatticeComponents latticeComponents(const std::vector<cv::Point>& cells) {
  std::vector<int> placeOf;
  const std::vector<cv::Point> distinct = distinctCells(cells, placeOf);
  UnionFind groups(distinct.size());
  joinNeighbours(distinct, groups);

  // Each group's first 2 x 2 block (row of blocks, then block), to number the groups by.
  std::vector<std::pair<cv::Point, int>> firstBlock;  // (block as (column, row), root)
  std::vector<int> slotOfRoot(distinct.size(), -1);
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const int root = groups.root(static_cast<int>(i));
    const cv::Point block(distinct[i].x / 2, distinct[i].y / 2);
    int& slot = slotOfRoot[static_cast<std::size_t>(root)];
    if (slot < 0) {
      slot = static_cast<int>(firstBlock.size());
      firstBlock.push_back({block, root});
    } else if (rasterLess(block, firstBlock[static_cast<std::size_t>(slot)].first)) {
      firstBlock[static_cast<std::size_t>(slot)].first = block;
    }
  }
  // Cells of two groups never share a block (its cells all touch), so no two blocks are equal.
  std::sort(firstBlock.begin(), firstBlock.end(),
            [](const auto& a, const auto& b) { return rasterLess(a.first, b.first); });
  std::vector<int> numberOfRoot(distinct.size(), -1);
  for (std::size_t k = 0; k < firstBlock.size(); ++k)
    numberOfRoot[static_cast<std::size_t>(firstBlock[k].second)] = static_cast<int>(k);

  LatticeComponents result;
  result.area.assign(firstBlock.size(), 0);
  std::vector<int> componentOfDistinct(distinct.size());
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const int component = numberOfRoot[static_cast<std::size_t>(groups.root(static_cast<int>(i)))];
    componentOfDistinct[i] = component;
    ++result.area[static_cast<std::size_t>(component)];
  }
  result.componentOf.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i)
    result.componentOf[i] = componentOfDistinct[static_cast<std::size_t>(placeOf[i])];
  return result;
}
