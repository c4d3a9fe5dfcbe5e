#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// A grid over points that lie on a square lattice in x and y (the detections of one frame:
// integer multiples of the analysis resolution), answering nearest-neighbour queries only where
// the answer cannot depend on how a search breaks ties.
//
// Each lattice site of the points' box, widened by a margin, is one cell of a raster that holds
// the z of the point there (NaN where there is none), so the distances to a square of sites are
// worked out four at a time from the sites' x and y and the raster's z. A query looks at the
// 2 x 2 sites around it, then at 4 x 4 and 8 x 8, until the distance in x and y alone (z only
// adds to a distance) to any site outside the square exceeds the nearest distance found.
//
// The answer is given only when one point is nearer than every other by a clear margin: the
// nearest point is then the one any exact search finds, whatever order it visits the points in
// and whatever rounding its bounds carry. Ties and near ties, queries the 8 x 8 sites do not
// settle or that lie outside the margin, and clouds not on an integer lattice, with two points on
// one site or too thin for a raster to pay are left to the caller's own search.
//
// Read-only after build, so queries may run on several threads at once.
class LatticeGrid {
 public:
  // Indexes count points, x y z each, all finite. Leaves the grid unusable (every query
  // unanswered) when the points are not on one integer lattice, share a site or are spread too
  // thinly for the raster to pay.
  void build(const float* xyz, std::size_t count);

  bool usable() const { return usable_; }

  // The point nearest to query (x, y, z) and its squared distance, computed in the float
  // arithmetic of the k-d tree's leaf scan ((dx * dx + dy * dy) + dz * dz, each rounded). False
  // when the query is left to another search. A query that is not a number fails the range test
  // (x, y) or finds no finite distance (z).
  bool nearestUnique(const float* query, int& position, float& sqrDistance) const {
#if defined(__SSE2__)
    if (!usable_) return false;
    // The query in sites: site (c, r) lies at origin + step * (c, r) exactly.
    const double u = (static_cast<double>(query[0]) - originX_) * perStep_;
    const double v = (static_cast<double>(query[1]) - originY_) * perStep_;
    if (!(u >= kFirstSite && u < lastU_ && v >= kFirstSite && v < lastV_)) return false;
    const long column = static_cast<long>(u);
    const long row = static_cast<long>(v);
    const double fu = u - static_cast<double>(column), fv = v - static_cast<double>(row);
    // Every site outside a square of side 2k around the query lies k + inset steps away or more.
    const double nearU = fu < 1.0 - fu ? fu : 1.0 - fu;
    const double nearV = fv < 1.0 - fv ? fv : 1.0 - fv;
    const float inset = static_cast<float>(nearU < nearV ? nearU : nearV);

    // Lanes: sites (column, row), (column + 1, row), (column, row + 1), (column + 1, row + 1).
    const __m128 dx = _mm_sub_ps(_mm_set1_ps(query[0]), _mm_loadu_ps(&pairX_[4 * column]));
    const __m128 dy = _mm_sub_ps(_mm_set1_ps(query[1]), _mm_loadu_ps(&pairY_[4 * row]));
    const float* z = &z_[static_cast<std::size_t>(row * columns_ + column)];
    const __m128 zs =
        _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(z)),
                     reinterpret_cast<const __m64*>(z + columns_));
    const __m128 dist =
        distances(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy), _mm_set1_ps(query[2]), zs);
    const float nearest = _mm_cvtss_f32(leastOf(dist));
    const float limit = tieLimit(nearest);
    if (nearest < std::numeric_limits<float>::max() && outside(1, inset) > limit) {
      const int near = _mm_movemask_ps(_mm_cmple_ps(dist, _mm_set1_ps(limit)));
      if ((near & (near - 1)) != 0) return false;  // tied, or nearly so
      const unsigned lane = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(near)));
      position = position_[static_cast<std::size_t>(row * columns_ + column) +
                           (lane >> 1) * static_cast<std::size_t>(columns_) + (lane & 1)];
      sqrDistance = nearest;
      return true;
    }
    return nearestFarther(query, column, row, inset, position, sqrDistance);
#else
    (void)query, (void)position, (void)sqrDistance;
    return false;
#endif
  }

 private:
  // The largest square searched is kLargestSide sites wide; the empty sites around the points'
  // box let queries up to kMargin - kLargestSide / 2 sites outside it be searched without bounds
  // checks.
  static constexpr long kLargestSide = 8;
  static constexpr long kMargin = 6;
  static constexpr double kFirstSite = kLargestSide / 2 - 1;

  // A point counts as nearest only when every other point is farther by more than this share of
  // its distance (or this much at a distance near zero). The tree's pruning bounds are float sums
  // along its path, a few units in the last place each, far less than this margin, so it cannot
  // prune a branch that holds a point this clearly nearest.
  static constexpr float kTieShare = 1e-3f;
  static constexpr float kTieFloor = 1e-6f;
  // A point's float distance may lie below its exact distance by a few units in the last place.
  static constexpr float kBoundShare = 1e-5f;

  static float tieLimit(float nearest) { return nearest * (1.0f + kTieShare) + kTieFloor; }
  // No point outside a square of side 2 * half around the query is nearer than this.
  float outside(int half, float inset) const {
    const float reach = (static_cast<float>(half) + inset) * step_;
    return reach * reach * (1.0f - kBoundShare);
  }

#if defined(__SSE2__)
  static __m128 leastOf(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
  }
  // (dx * dx + dy * dy) + dz * dz as the tree's leaf scan rounds it; an empty site (z NaN) and
  // any other NaN count as infinitely far.
  static __m128 distances(__m128 dx2, __m128 dy2, __m128 qz, __m128 z) {
    const __m128 dz = _mm_sub_ps(qz, z);
    const __m128 dist = _mm_add_ps(_mm_add_ps(dx2, dy2), _mm_mul_ps(dz, dz));
    return _mm_min_ps(dist, _mm_set1_ps(std::numeric_limits<float>::infinity()));
  }
#endif

  enum class Square { kSettled, kTied, kOpen };
  bool nearestFarther(const float* query, long column, long row, float inset, int& position,
                      float& sqrDistance) const;
  template <int kSide>
  Square nearestInSquare(const float* query, long column, long row, float inset, int& position,
                         float& sqrDistance) const;

  bool usable_ = false;
  double originX_ = 0.0, originY_ = 0.0;  // of site (0, 0)
  double perStep_ = 1.0;
  float step_ = 1.0f;
  long columns_ = 0, rows_ = 0;
  double lastU_ = 0.0, lastV_ = 0.0;  // past these, in sites, a query's squares leave the raster
  // The sites' coordinates as the points hold them: x per column and y per row, and four per
  // column (x, x of the next, x, x of the next) and per row (y, y, y of the next, y of the next).
  std::vector<float> columnX_, rowY_, pairX_, pairY_;
  std::vector<float> z_;       // columns_ x rows_: z of the point on the site, or NaN
  std::vector<int> position_;  // columns_ x rows_: the point on the site
};
