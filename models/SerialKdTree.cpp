#include "SerialKdTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// Every float expression below is written in the order FLANN evaluates it: a reordered sum or a
// fused multiply-add would move a distance by one unit in the last place and could turn a tie.

namespace {

// FLANN's leaf size for the trees PCL builds.
constexpr int kLeafSize = 15;

// The single nearest point, kept exactly as FLANN's simple k-nearest result set with room for
// one: a later point replaces it only when strictly closer.
struct NearestOne {
  float worst = std::numeric_limits<float>::max();
  int index = -1;
  float worstDist() const { return worst; }
  void addPoint(float dist, int at) {
    if (dist >= worst) return;
    worst = dist;
    index = at;
  }
};

// FLANN's simple k-nearest result set (used for k up to 250): sorted insertion, ties keep the
// earlier point in front.
struct NearestK {
  // The capacity must be at least 1, since adding a point reads the last entry.
  explicit NearestK(std::size_t capacity)
      : entries(capacity, {std::numeric_limits<float>::max(), -1}) {}
  float worstDist() const { return worst; }
  void addPoint(float dist, int at) {
    if (dist >= worst) return;
    // In a full set count stays put, so the shift below overwrites the last entry. With 1, 4, 9
    // held and room for three, a new 4 stops behind the old 4, the 9 drops out and worst becomes
    // 4.
    if (count < entries.size()) ++count;
    std::size_t i = count - 1;
    for (; i > 0; --i) {
      if (entries[i - 1].first > dist)
        entries[i] = entries[i - 1];
      else
        break;
    }
    entries[i] = {dist, at};
    // Until the set is full the last entry still holds the float maximum, so points at finite
    // distances keep being accepted.
    worst = entries.back().first;
  }
  std::vector<std::pair<float, int>> entries;
  std::size_t count = 0;
  float worst = std::numeric_limits<float>::max();
};

// Above this k FLANN switches to a heap result set, which orders ties differently.
constexpr int kSimpleResultLimit = 250;

}  // namespace

// The argument asks PCL's tree for sorted results, which covers the queries handed on to it.
SerialKdTree::SerialKdTree() : pcl::search::KdTree<Point>(true) {}

void SerialKdTree::setInputCloud(const PointCloudConstPtr& cloud, const IndicesConstPtr& indices) {
  {
    std::lock_guard<std::mutex> lock(referenceMutex_);
    referenceBuilt_ = false;
  }
  input_ = cloud;
  indices_ = indices;
  points_.clear();
  order_.clear();
  mapping_.clear();
  nodes_.clear();
  leaves_.clear();
  root_ = nullptr;
  grid_.build(nullptr, 0);
  if (!cloud) return;

  const std::size_t candidates = indices ? indices->size() : cloud->size();
  points_.resize(3 * candidates);
  mapping_.resize(candidates);
  std::size_t count = 0;
  auto add = [&](const Point& p, int index) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    float* out = &points_[3 * count];
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    mapping_[count++] = index;
  };
  if (indices) {
    for (const auto index : *indices) add((*cloud)[static_cast<std::size_t>(index)], index);
  } else {
    for (std::size_t i = 0; i < candidates; ++i) add(cloud->points[i], static_cast<int>(i));
  }
  points_.resize(3 * count);
  mapping_.resize(count);

  if (count == 0) return;
  grid_.build(points_.data(), count);

  order_.resize(count);
  for (std::size_t i = 0; i < count; ++i) order_[i] = static_cast<int>(i);

  for (int d = 0; d < 3; ++d) rootBox_[d] = {point(0)[d], point(0)[d]};
  for (int k = 1; k < static_cast<int>(count); ++k) {
    for (int d = 0; d < 3; ++d) {
      if (point(k)[d] < rootBox_[d].low) rootBox_[d].low = point(k)[d];
      if (point(k)[d] > rootBox_[d].high) rootBox_[d].high = point(k)[d];
    }
  }
  root_ = makeNode(0, static_cast<int>(count), rootBox_);
}

const SerialKdTree::Node* SerialKdTree::makeNode(int left, int right, const Box& box) const {
  Node& node = nodes_.emplace_back(left, right, box);
  if (right - left <= kLeafSize) {
    Leaf& leaf = leaves_.emplace_back();
    leaf.count = right - left;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int slot = 0; slot < kLeafSlots; ++slot) {
      const bool used = slot < leaf.count;
      const int position = used ? order_[static_cast<std::size_t>(left + slot)] : 0;
      leaf.position[slot] = position;
      leaf.x[slot] = used ? point(position)[0] : nan;
      leaf.y[slot] = used ? point(position)[1] : nan;
      leaf.z[slot] = used ? point(position)[2] : nan;
    }
    node.leaf = &leaf;
  }
  return &node;
}

// FLANN's divideTree for one inner node. Its divlow and divhigh are the tight bounds of the two
// halves along the cut, which FLANN reads back from the finished subtrees.
void SerialKdTree::splitNode(const Node& constNode) const {
  std::lock_guard<std::mutex> lock(splitMutex_);
  // Several threads may have found the node unsplit; those that waited for the lock must not split
  // it again. The mutex already orders this read, so relaxed is enough.
  if (constNode.split.load(std::memory_order_relaxed)) return;
  Node& node = const_cast<Node&>(constNode);

  int* ind = &order_[static_cast<std::size_t>(node.left)];
  const int count = node.right - node.left;
  int index = 0;
  int cutfeat = 0;
  float cutval = 0.0f;
  // This rearranges the node's range of order_, so the bounds and children below must come after
  // it.
  middleSplit(ind, count, index, cutfeat, cutval, node.box);

  Box leftBox(node.box);
  leftBox[cutfeat].high = cutval;
  Box rightBox(node.box);
  rightBox[cutfeat].low = cutval;

  float low = 0.0f;
  float high = 0.0f;
  computeMinMax(ind, index, cutfeat, low, high);
  node.divlow = high;
  computeMinMax(ind + index, count - index, cutfeat, low, high);
  node.divhigh = low;
  node.divfeat = cutfeat;
  node.child1 = makeNode(node.left, node.left + index, leftBox);
  node.child2 = makeNode(node.left + index, node.right, rightBox);
  // Stored last: a reader that sees true through its acquire load also sees the cut, the children
  // and their leaf copies.
  node.split.store(true, std::memory_order_release);
}

// Needs at least one point, as the bounds start from the first.
void SerialKdTree::computeMinMax(const int* ind, int count, int dim, float& low,
                                 float& high) const {
  low = point(ind[0])[dim];
  high = point(ind[0])[dim];
  for (int i = 1; i < count; ++i) {
    const float value = point(ind[i])[dim];
    if (value < low) low = value;
    if (value > high) high = value;
  }
}

void SerialKdTree::middleSplit(int* ind, int count, int& index, int& cutfeat, float& cutval,
                               const Box& box) const {
  // The widest dimension of the approximate box, then its exact extent; another dimension wins
  // only if its exact extent is wider still.
  float maxSpan = box[0].high - box[0].low;
  cutfeat = 0;
  cutval = (box[0].high + box[0].low) / 2;
  for (int d = 1; d < 3; ++d) {
    const float span = box[d].high - box[d].low;
    if (span > maxSpan) {
      maxSpan = span;
      cutfeat = d;
      cutval = (box[d].high + box[d].low) / 2;
    }
  }

  float low = 0.0f;
  float high = 0.0f;
  computeMinMax(ind, count, cutfeat, low, high);
  cutval = (low + high) / 2;
  maxSpan = high - low;

  const int chosen = cutfeat;
  for (int d = 0; d < 3; ++d) {
    if (d == chosen) continue;
    float span = box[d].high - box[d].low;
    // The box encloses the node's points, so a box span that is no wider rules the dimension out
    // without reading them.
    if (span > maxSpan) {
      computeMinMax(ind, count, d, low, high);
      span = high - low;
      if (span > maxSpan) {
        maxSpan = span;
        cutfeat = d;
        cutval = (low + high) / 2;
      }
    }
  }

  int lim1 = 0;
  int lim2 = 0;
  planeSplit(ind, count, cutfeat, cutval, lim1, lim2);
  // Takes the cut nearest the middle that keeps equal values legal on either side. For 16 points,
  // limits 3 and 12 give 8, limits 10 and 12 give 10, and limits 2 and 5 give 5. Sixteen identical
  // points give 0 and 16, hence 8, so duplicates still divide.
  if (lim1 > count / 2)
    index = lim1;
  else if (lim2 < count / 2)
    index = lim2;
  else
    index = count / 2;
}

// Partitions in two passes: positions before lim1 lie below cutval, those from lim1 up to lim2
// equal it, and the rest lie above. The swaps also fix the order in which a leaf offers its
// points, and so which of two ties wins.
void SerialKdTree::planeSplit(int* ind, int count, int cutfeat, float cutval, int& lim1,
                              int& lim2) const {
  int left = 0;
  int right = count - 1;
  for (;;) {
    while (left <= right && point(ind[left])[cutfeat] < cutval) ++left;
    while (left <= right && point(ind[right])[cutfeat] >= cutval) --right;
    if (left > right) break;
    std::swap(ind[left], ind[right]);
    ++left;
    --right;
  }
  lim1 = left;
  // Only right is reset; left stays at lim1, so the smaller values already in front are not moved.
  right = count - 1;
  for (;;) {
    while (left <= right && point(ind[left])[cutfeat] <= cutval) ++left;
    while (left <= right && point(ind[right])[cutfeat] > cutval) --right;
    if (left > right) break;
    std::swap(ind[left], ind[right]);
    ++left;
    --right;
  }
  lim2 = left;
}

// A leaf's points in order, each kept when strictly nearer than the best so far, as FLANN scans
// them. Four distances are computed at once, each with the same operations in the same order as
// one at a time.
template <class Result>
void SerialKdTree::scanLeaf(Result& result, const float* query, const Leaf& leaf) const {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<Result, NearestOne>) {
    scanLeafForOne(result, query, leaf);
    return;
  }
#endif
  alignas(16) float dists[kLeafSlots];
  for (int slot = 0; slot < leaf.count; ++slot) {
    float diff = query[0] - leaf.x[slot];
    float dist = diff * diff;
    diff = query[1] - leaf.y[slot];
    dist += diff * diff;
    diff = query[2] - leaf.z[slot];
    dist += diff * diff;
    dists[slot] = dist;
  }
  for (int slot = 0; slot < leaf.count; ++slot)
    if (dists[slot] < result.worstDist()) result.addPoint(dists[slot], leaf.position[slot]);
}

#if defined(__SSE2__)
// The single nearest point: replacing only by strictly nearer points, in order, keeps the first
// point at the least distance, if that is below the best so far. A NaN distance never replaces
// (it counts as infinite here, which never replaces either: the best starts at FLT_MAX), nor do
// the padding slots, whose coordinates are NaN.
template <class Result>
void SerialKdTree::scanLeafForOne(Result& result, const float* query, const Leaf& leaf) const {
  const __m128 qx = _mm_set1_ps(query[0]), qy = _mm_set1_ps(query[1]), qz = _mm_set1_ps(query[2]);
  const __m128 infinite = _mm_set1_ps(std::numeric_limits<float>::infinity());
  __m128 packets[kLeafSlots / 4];
  __m128 least = infinite;
  const int used = (leaf.count + 3) / 4;
  for (int k = 0; k < used; ++k) {
    __m128 diff = _mm_sub_ps(qx, _mm_load_ps(leaf.x + 4 * k));
    __m128 dist = _mm_mul_ps(diff, diff);
    diff = _mm_sub_ps(qy, _mm_load_ps(leaf.y + 4 * k));
    dist = _mm_add_ps(dist, _mm_mul_ps(diff, diff));
    diff = _mm_sub_ps(qz, _mm_load_ps(leaf.z + 4 * k));
    dist = _mm_add_ps(dist, _mm_mul_ps(diff, diff));
    packets[k] = _mm_min_ps(dist, infinite);  // NaN becomes infinite
    least = _mm_min_ps(least, packets[k]);
  }
  least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
  least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
  const float nearest = _mm_cvtss_f32(least);
  if (!(nearest < result.worstDist())) return;
  for (int k = 0; k < used; ++k) {
    const int equal = _mm_movemask_ps(_mm_cmpeq_ps(packets[k], least));
    if (equal != 0) {
      result.addPoint(nearest, leaf.position[4 * k + __builtin_ctz(static_cast<unsigned>(equal))]);
      return;
    }
  }
}
#endif

template <class Result>
void SerialKdTree::searchLevel(Result& result, const float* query, const Node* at, float mindistsq,
                               float* dists) const {
  const Node& node = *at;
  if (node.leaf) {
    scanLeaf(result, query, *node.leaf);
    return;
  }

  if (!node.split.load(std::memory_order_acquire)) splitNode(node);
  const int feature = node.divfeat;
  const float value = query[feature];
  const float diff1 = value - node.divlow;
  const float diff2 = value - node.divhigh;

  const Node* best = nullptr;
  const Node* other = nullptr;
  float cutDist = 0.0f;
  if ((diff1 + diff2) < 0) {
    best = node.child1;
    other = node.child2;
    cutDist = (value - node.divhigh) * (value - node.divhigh);
  } else {
    best = node.child2;
    other = node.child1;
    cutDist = (value - node.divlow) * (value - node.divlow);
  }

  searchLevel(result, query, best, mindistsq, dists);

  const float saved = dists[feature];
  mindistsq = mindistsq + cutDist - saved;
  dists[feature] = cutDist;
  if (mindistsq <= result.worstDist()) searchLevel(result, query, other, mindistsq, dists);
  dists[feature] = saved;
}

template <class Result>
void SerialKdTree::search(Result& result, const float* query) const {
  float dists[3] = {0.0f, 0.0f, 0.0f};
  float distsq = 0.0f;
  for (int d = 0; d < 3; ++d) {
    if (query[d] < rootBox_[d].low) {
      dists[d] = (query[d] - rootBox_[d].low) * (query[d] - rootBox_[d].low);
      distsq += dists[d];
    }
    if (query[d] > rootBox_[d].high) {
      dists[d] = (query[d] - rootBox_[d].high) * (query[d] - rootBox_[d].high);
      distsq += dists[d];
    }
  }

  // searchLevel without the recursion: the far child of each node on the way down waits on a
  // stack with the bound and the distances it would have been called with, and is taken (if the
  // bound still allows) exactly when searchLevel would take it, after the near child's subtree.
  struct Pending {
    const Node* node;
    float mindistsq;
    float dists[3];
  };
  constexpr int kDepth = 64;
  Pending pending[kDepth];
  int waiting = 0;
  const Node* node = root_;
  float mindistsq = distsq;
  for (;;) {
    while (!node->leaf) {
      if (waiting == kDepth) {
        // A tree this deep is rare: its remaining levels are walked by recursion.
        searchLevel(result, query, node, mindistsq, dists);
        break;
      }
      if (!node->split.load(std::memory_order_acquire)) splitNode(*node);
      const int feature = node->divfeat;
      const float value = query[feature];
      const float diff1 = value - node->divlow;
      const float diff2 = value - node->divhigh;
      const Node* best = nullptr;
      const Node* other = nullptr;
      float cutDist = 0.0f;
      if ((diff1 + diff2) < 0) {
        best = node->child1;
        other = node->child2;
        cutDist = (value - node->divhigh) * (value - node->divhigh);
      } else {
        best = node->child2;
        other = node->child1;
        cutDist = (value - node->divlow) * (value - node->divlow);
      }
      Pending& later = pending[waiting++];
      later.node = other;
      later.mindistsq = mindistsq + cutDist - dists[feature];
      later.dists[0] = dists[0];
      later.dists[1] = dists[1];
      later.dists[2] = dists[2];
      later.dists[feature] = cutDist;
      node = best;
    }
    if (node->leaf) scanLeaf(result, query, *node->leaf);
    do {
      if (waiting == 0) return;
      const Pending& next = pending[--waiting];
      node = next.node;
      mindistsq = next.mindistsq;
      dists[0] = next.dists[0];
      dists[1] = next.dists[1];
      dists[2] = next.dists[2];
    } while (!(mindistsq <= result.worstDist()));
  }
}

int SerialKdTree::nearestKSearch(const Point& point, int k, pcl::Indices& k_indices,
                                 std::vector<float>& k_sqr_distances) const {
  if (k > kSimpleResultLimit) {
    ensureReference();
    return pcl::search::KdTree<Point>::nearestKSearch(point, k, k_indices, k_sqr_distances);
  }

  const int total = static_cast<int>(mapping_.size());
  if (k > total) k = total;
  if (k < 0) k = 0;
  k_indices.resize(static_cast<std::size_t>(k));
  k_sqr_distances.resize(static_cast<std::size_t>(k));
  if (k == 0) return 0;

  const float query[3] = {point.x, point.y, point.z};
  if (k == 1) {
    nearestOne(query, k_indices[0], k_sqr_distances[0]);
    return 1;
  }

  NearestK nearest(static_cast<std::size_t>(k));
  search(nearest, query);
  for (std::size_t i = 0; i < static_cast<std::size_t>(k); ++i) {
    if (i < nearest.count) {
      k_indices[i] = mapping_[static_cast<std::size_t>(nearest.entries[i].second)];
      k_sqr_distances[i] = nearest.entries[i].first;
    } else {
      k_indices[i] = mapping_[0];
    }
  }
  return k;
}

// Slots a query with no finite distance leaves empty read as PCL leaves them: the first point of
// the tree, the distance untouched.
void SerialKdTree::walkForNearestOne(const float* query, int& index, float& sqrDistance) const {
  NearestOne nearest;
  search(nearest, query);
  if (nearest.index >= 0) {
    index = mapping_[static_cast<std::size_t>(nearest.index)];
    sqrDistance = nearest.worst;
  } else {
    index = mapping_[0];
  }
}

int SerialKdTree::radiusSearch(const Point& point, double radius, pcl::Indices& k_indices,
                               std::vector<float>& k_sqr_distances, unsigned int max_nn) const {
  ensureReference();
  return pcl::search::KdTree<Point>::radiusSearch(point, radius, k_indices, k_sqr_distances,
                                                  max_nn);
}

// Builds PCL's tree at most once per input, from the cloud and indices kept by setInputCloud. The
// lock is held during the build, so simultaneous first callers wait for the finished tree.
void SerialKdTree::ensureReference() const {
  std::lock_guard<std::mutex> lock(referenceMutex_);
  if (referenceBuilt_ || !input_) return;
  tree_->setInputCloud(input_, indices_);
  referenceBuilt_ = true;
}
