/*
 * Turns a cloud of integer points into a raster of z values and point indexes, and settles the
 * nearest-point queries that the inline 2 x 2 test in the header leaves open. Building checks the
 * points, derives the lattice step and the raster's size, then fills one site per point; a query
 * afterwards only reads those arrays. The margin and the query limits set while building are what
 * let the searches index the raster without bounds checks. Without SSE2 the grid stays unusable.
 */
#include "LatticeGrid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Integers of this size and below, and their differences, are exact in a float.
constexpr float kLargestCoordinate = 8388608.0f;  // 2^23

// The raster may hold this many sites per point (or this many at least) before it is judged too
// thin to pay.
constexpr std::size_t kSitesPerPoint = 32;
constexpr std::size_t kFewSites = 4096;

}  // namespace

#if defined(__SSE2__)

// Every early return leaves usable_ false, so a half-filled grid from a rejected cloud is never
// queried.
void LatticeGrid::build(const float* xyz, std::size_t count) {
  usable_ = false;
  columnX_.clear();
  rowY_.clear();
  pairX_.clear();
  pairY_.clear();
  z_.clear();
  position_.clear();
  if (count == 0) return;

  float minX = xyz[0], maxX = xyz[0], minY = xyz[1], maxY = xyz[1];
  for (std::size_t i = 0; i < count; ++i) {
    const float x = xyz[3 * i], y = xyz[3 * i + 1];
    // Negated so that NaN is rejected as well. Within 2^23 on both sides, the offsets taken from
    // the minimum below stay exact in float.
    if (!(std::abs(x) <= kLargestCoordinate && std::abs(y) <= kLargestCoordinate)) return;
    if (static_cast<float>(static_cast<long>(x)) != x ||
        static_cast<float>(static_cast<long>(y)) != y)
      return;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  // The lattice step: the greatest common divisor of the offsets, looked for only where an offset
  // is not yet a multiple of it.
  long step = 0;
  // Offsets 0, 4 and 6 give steps 0, 4 and then gcd(4, 6) = 2. A step of 1 cannot shrink further,
  // so the scan stops there.
  for (std::size_t i = 0; i < count && step != 1; ++i) {
    for (const long offset :
         {static_cast<long>(xyz[3 * i] - minX), static_cast<long>(xyz[3 * i + 1] - minY)})
      if (step == 0 || offset % step != 0) step = std::gcd(step, offset);
  }
  // All offsets are zero when the points share one x and y; a step of 1 avoids dividing by zero.
  if (step == 0) step = 1;

  columns_ = static_cast<long>(maxX - minX) / step + 1 + 2 * kMargin;
  rows_ = static_cast<long>(maxY - minY) / step + 1 + 2 * kMargin;
  const double sites = static_cast<double>(columns_) * static_cast<double>(rows_);
  // Ten points may use 4096 sites, a thousand may use 32000.
  if (sites > static_cast<double>(std::max(kSitesPerPoint * count, kFewSites))) return;

  step_ = static_cast<float>(step);
  perStep_ = 1.0 / static_cast<double>(step);
  originX_ = static_cast<double>(minX) - static_cast<double>(kMargin * step);
  originY_ = static_cast<double>(minY) - static_cast<double>(kMargin * step);
  // With 15 columns the limit is 11, so a query's column is at most 10 and its 8-wide square ends
  // at column 14, the last one.
  lastU_ = static_cast<double>(columns_ - kLargestSide / 2);
  lastV_ = static_cast<double>(rows_ - kLargestSide / 2);
  const auto coordinates = [step](double origin, long count, std::vector<float>& single,
                                  std::vector<float>& paired, bool alternate) {
    single.resize(static_cast<std::size_t>(count));
    for (long k = 0; k < count; ++k)
      single[static_cast<std::size_t>(k)] =
          static_cast<float>(origin + static_cast<double>(k * step));
    paired.assign(4 * static_cast<std::size_t>(count), 0.0f);
    // The last site has no next one and keeps zeros; the query limits stop short of it.
    for (long k = 0; k + 1 < count; ++k) {
      float* four = &paired[4 * static_cast<std::size_t>(k)];
      const float here = single[static_cast<std::size_t>(k)];
      const float next = single[static_cast<std::size_t>(k + 1)];
      four[0] = here;
      four[1] = alternate ? next : here;
      four[2] = alternate ? here : next;
      four[3] = next;
    }
  };
  coordinates(originX_, columns_, columnX_, pairX_, true);
  coordinates(originY_, rows_, rowY_, pairY_, false);

  z_.assign(static_cast<std::size_t>(columns_ * rows_), std::numeric_limits<float>::quiet_NaN());
  position_.resize(z_.size());
  for (std::size_t i = 0; i < count; ++i) {
    const long column = static_cast<long>(xyz[3 * i] - minX) / step + kMargin;
    const long row = static_cast<long>(xyz[3 * i + 1] - minY) / step + kMargin;
    const std::size_t site = static_cast<std::size_t>(row * columns_ + column);
    // Since z is finite by precondition, NaN can only mean a free site.
    if (!std::isnan(z_[site])) return;  // two points on one site: the tree settles their order
    z_[site] = xyz[3 * i + 2];
    position_[site] = static_cast<int>(i);
  }
  usable_ = true;
}

// A tie in the 4 x 4 square is final: sites outside it are already beyond the tie limit, so
// widening could not break it.
bool LatticeGrid::nearestFarther(const float* query, long column, long row, float inset,
                                 int& position, float& sqrDistance) const {
  Square square = nearestInSquare<4>(query, column, row, inset, position, sqrDistance);
  if (square == Square::kOpen)
    square = nearestInSquare<kLargestSide>(query, column, row, inset, position, sqrDistance);
  return square == Square::kSettled;
}

// The kSide x kSide sites from (column + 1 - kSide / 2, row + 1 - kSide / 2), four at a time.
template <int kSide>
LatticeGrid::Square LatticeGrid::nearestInSquare(const float* query, long column, long row,
                                                 float inset, int& position,
                                                 float& sqrDistance) const {
  constexpr int kPerRow = kSide / 4;
  constexpr int kGroups = kSide * kPerRow;
  // For column 10, a side of 4 covers columns 9 to 12 and a side of 8 covers 7 to 14.
  const long left = column + 1 - kSide / 2, top = row + 1 - kSide / 2;
  const __m128 qx = _mm_set1_ps(query[0]), qz = _mm_set1_ps(query[2]);
  __m128 dx2[kPerRow];
  for (int g = 0; g < kPerRow; ++g) {
    const __m128 dx =
        _mm_sub_ps(qx, _mm_loadu_ps(&columnX_[static_cast<std::size_t>(left + 4 * g)]));
    dx2[g] = _mm_mul_ps(dx, dx);
  }
  __m128 dist[kGroups];
  for (int k = 0; k < kSide; ++k) {
    const float dy = query[1] - rowY_[static_cast<std::size_t>(top + k)];
    const __m128 dy2 = _mm_set1_ps(dy * dy);
    const float* z = &z_[static_cast<std::size_t>((top + k) * columns_ + left)];
    for (int g = 0; g < kPerRow; ++g)
      dist[k * kPerRow + g] = distances(dx2[g], dy2, qz, _mm_loadu_ps(z + 4 * g));
  }

  __m128 least = dist[0];
  for (int g = 1; g < kGroups; ++g) least = _mm_min_ps(least, dist[g]);
  const float nearest = _mm_cvtss_f32(leastOf(least));
  const float limit = tieLimit(nearest);
  // Sites outside must lie beyond the tie limit, not just beyond the nearest distance, or an
  // unseen near tie could be missed. A square without points has an infinite minimum and stays
  // open.
  if (!(nearest < std::numeric_limits<float>::max() && outside(kSide / 2, inset) > limit))
    return Square::kOpen;

  const __m128 within = _mm_set1_ps(limit);
  int found = -1;
  for (int g = 0; g < kGroups; ++g) {
    const int near = _mm_movemask_ps(_mm_cmple_ps(dist[g], within));
    if (near == 0) continue;
    // near & (near - 1) clears the lowest set bit, so anything left means a second candidate in
    // this group.
    if (found >= 0 || (near & (near - 1)) != 0) return Square::kTied;  // or nearly so
    found = 4 * g + __builtin_ctz(static_cast<unsigned>(near));
  }
  // Groups run row by row, so found counts sites within the square: for side 8, group 5 and lane 2
  // give 22, which is row 2, column 6.
  const long site = (top + found / kSide) * columns_ + left + found % kSide;
  position = position_[static_cast<std::size_t>(site)];
  sqrDistance = nearest;
  return Square::kSettled;
}

#else

// Without four-wide float arithmetic every query walks the tree.
void LatticeGrid::build(const float*, std::size_t) { usable_ = false; }

bool LatticeGrid::nearestFarther(const float*, long, long, float, int&, float&) const {
  return false;
}

#endif
