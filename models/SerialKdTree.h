#pragma once

#include <pcl/search/kdtree.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "LatticeGrid.h"
#include "Model.h"

// The k-d tree that registration searches for nearest detections, answering every query on the
// calling thread.
//
// PCL's tree hands each one-point query to FLANN, whose search opens an OpenMP parallel region
// per call; in the frame cycle that region costs more than the search. This tree is the one FLANN
// builds as PCL's single k-d tree index (x, y, z of the finite points, leaves of at most 15
// points, FLANN's middle split) and is walked in the same order with the same float arithmetic,
// so a query returns the same neighbour, ties included: detections lie on a pixel lattice and
// equal distances are common.
//
// A node is split when a query first reaches it. A node's split depends only on its own points
// and the box its parent hands down, so the nodes built are exactly those of the whole tree,
// while a track's queries, which stay near the animal, leave most of the frame unsplit.
// Queries may run on several threads at once; splits are serialised.
//
// Detections lie on the analysis lattice, so most single-nearest queries are answered from a
// grid of its sites first (LatticeGrid): where one point is clearly nearest, the tree would find
// that point too. Only ties and near ties, far queries and clouds off the lattice walk the tree,
// which keeps the tie order above; a tree only the grid answers from is never split.
//
// Exact nearest-neighbour queries (the only kind registration makes) run here. Radius queries
// are answered by PCL's own tree, built on first use. Epsilon and the point representation stay
// at PCL's defaults (exact search on x, y, z).
class SerialKdTree : public pcl::search::KdTree<pcl::PointXYZRGB> {
 public:
  using Point = pcl::PointXYZRGB;
  using Ptr = std::shared_ptr<SerialKdTree>;

  SerialKdTree();

  void setInputCloud(const PointCloudConstPtr& cloud,
                     const IndicesConstPtr& indices = IndicesConstPtr()) override;

  int nearestKSearch(const Point& point, int k, pcl::Indices& k_indices,
                     std::vector<float>& k_sqr_distances) const override;

  int radiusSearch(const Point& point, double radius, pcl::Indices& k_indices,
                   std::vector<float>& k_sqr_distances, unsigned int max_nn = 0) const override;

  // The nearest point to (x, y, z) as nearestKSearch with k = 1 gives it, without the vectors:
  // its index in the input cloud and its squared distance. When no point is at a finite distance
  // the index is the tree's first point and the distance is left as it was, as PCL leaves it. The
  // tree must not be empty.
  void nearestOne(const float* query, int& index, float& sqrDistance) const {
    int position = 0;
    float distance = 0.0f;
    if (grid_.nearestUnique(query, position, distance)) {
      index = mapping_[static_cast<std::size_t>(position)];
      sqrDistance = distance;
      return;
    }
    walkForNearestOne(query, index, sqrDistance);
  }

  // Number of points in the tree (the finite ones of the input).
  std::size_t size() const { return mapping_.size(); }

 private:
  struct Interval {
    float low, high;
  };
  using Box = std::array<Interval, 3>;

  // A leaf's points, by coordinate, padded to whole groups of four with points that are never
  // nearer than anything (NaN).
  static constexpr int kLeafSlots = 16;
  struct Leaf {
    alignas(16) float x[kLeafSlots];
    alignas(16) float y[kLeafSlots];
    alignas(16) float z[kLeafSlots];
    int position[kLeafSlots];  // in points_
    int count = 0;
  };

  struct Node {
    Node(int first, int last, const Box& handed) : left(first), right(last), box(handed) {}
    int left, right;  // range of order_
    Box box;          // the box the parent handed down (the split reads it)
    const Leaf* leaf = nullptr;
    std::atomic<bool> split{false};
    int divfeat = 0;
    float divlow = 0.0f, divhigh = 0.0f;
    const Node* child1 = nullptr;
    const Node* child2 = nullptr;
  };

  void walkForNearestOne(const float* query, int& index, float& sqrDistance) const;
  const float* point(int i) const { return &points_[3 * static_cast<std::size_t>(i)]; }
  const Node* makeNode(int left, int right, const Box& box) const;
  void splitNode(const Node& node) const;
  void middleSplit(int* ind, int count, int& index, int& cutfeat, float& cutval,
                   const Box& box) const;
  void computeMinMax(const int* ind, int count, int dim, float& low, float& high) const;
  void planeSplit(int* ind, int count, int cutfeat, float cutval, int& lim1, int& lim2) const;
  template <class Result>
  void scanLeaf(Result& result, const float* query, const Leaf& leaf) const;
  template <class Result>
  void scanLeafForOne(Result& result, const float* query, const Leaf& leaf) const;
  template <class Result>
  void searchLevel(Result& result, const float* query, const Node* node, float mindistsq,
                   float* dists) const;
  template <class Result>
  void search(Result& result, const float* query) const;
  void ensureReference() const;

  std::vector<float> points_;  // finite input points, x y z each, in input order
  std::vector<int> mapping_;   // position in points_ -> index into the input cloud
  LatticeGrid grid_;           // over points_
  Box rootBox_{};
  const Node* root_ = nullptr;

  // Grown by splits, which may happen during const queries: guarded by splitMutex_. A node's
  // range of order_ is rearranged only by its own split, before its children are published.
  mutable std::mutex splitMutex_;
  mutable std::vector<int> order_;  // leaf order -> position in points_
  mutable std::deque<Node> nodes_;  // a deque keeps nodes and leaves in place as it grows
  mutable std::deque<Leaf> leaves_;

  // PCL's tree for the queries this one does not answer itself.
  mutable std::mutex referenceMutex_;
  mutable bool referenceBuilt_ = false;
};
