#pragma once

#include <pcl/search/kdtree.h>

#include <array>
#include <mutex>
#include <vector>

#include "Model.h"

// The k-d tree that registration searches for nearest detections, answering every query on the
// calling thread.
//
// PCL's tree hands each one-point query to FLANN, whose search opens an OpenMP parallel region
// per call; in the frame cycle that region costs more than the search. This tree is built the
// way FLANN builds its single k-d tree index for PCL (x, y, z of the finite points, leaves of at
// most 15 points, the middle split of FLANN) and is walked in the same order with the same float
// arithmetic, so a query returns the same neighbour, ties included: detections lie on a pixel
// lattice and equal distances are common.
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

  // Number of points in the tree (the finite ones of the input).
  std::size_t size() const { return mapping_.size(); }

 private:
  struct Interval {
    float low, high;
  };
  using Box = std::array<Interval, 3>;

  struct Node {
    int left = 0, right = 0;  // leaf: range of order_
    int divfeat = 0;
    float divlow = 0.0f, divhigh = 0.0f;
    int child1 = -1, child2 = -1;  // -1 for a leaf
  };

  const float* point(int i) const { return &points_[3 * static_cast<std::size_t>(i)]; }
  int divideTree(int left, int right, Box& box);
  void middleSplit(int* ind, int count, int& index, int& cutfeat, float& cutval,
                   const Box& box) const;
  void computeMinMax(const int* ind, int count, int dim, float& low, float& high) const;
  void planeSplit(int* ind, int count, int cutfeat, float cutval, int& lim1, int& lim2) const;
  template <class Result>
  void searchLevel(Result& result, const float* query, int node, float mindistsq,
                   float* dists) const;
  template <class Result>
  void search(Result& result, const float* query) const;
  void ensureReference() const;

  std::vector<float> points_;   // finite input points, x y z each, in input order
  std::vector<float> ordered_;  // the same, in leaf order
  std::vector<int> order_;      // leaf order -> position in points_
  std::vector<int> mapping_;    // position in points_ -> index into the input cloud
  std::vector<Node> nodes_;
  Box rootBox_{};
  int root_ = -1;

  // PCL's tree for the queries this one does not answer itself.
  mutable std::mutex referenceMutex_;
  mutable bool referenceBuilt_ = false;
};
