// The two searches of a track update in isolation, old and new side by side: a k-d tree over the
// remaining detections with one nearest-neighbour query per template point (what one ICP
// iteration asks), and claiming around a placed template. Detections fill a lattice the way a
// frame scan of many ants does; the template is a turned block of lattice points.

#include <benchmark/benchmark.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/search/kdtree.h>

#include <cmath>
#include <memory>
#include <random>

#include "LatticeClaim.h"
#include "SerialKdTree.h"

namespace {

using Point = pcl::PointXYZRGB;

// About `count` detections on a spacing-n lattice (ant-sized blobs over a 1280 x 720 frame).
PointCloudRGB detections(int count, int spacing) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> col(0, 1280 / spacing - 12);
  std::uniform_int_distribution<int> row(0, 720 / spacing - 6);
  PointCloudRGB cloud;
  while (static_cast<int>(cloud.size()) < count) {
    const int c0 = col(random);
    const int r0 = row(random);
    for (int r = r0; r < r0 + 6; ++r)
      for (int c = c0; c < c0 + 12; ++c) {
        Point p;
        p.x = static_cast<float>(spacing * c);
        p.y = static_cast<float>(spacing * r);
        p.z = static_cast<float>((c + r) % 5 * 20);
        cloud.push_back(p);
      }
  }
  return cloud;
}

// A template of `spacing` lattice points, turned by 30 degrees, centred on the cloud's first blob.
PointCloudRGB placed(const PointCloudRGB& cloud, int spacing, int cols, int rows) {
  const float c = 0.866f;
  const float s = 0.5f;
  PointCloudRGB out;
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      const float x = static_cast<float>(spacing * (k - cols / 2));
      const float y = static_cast<float>(spacing * (r - rows / 2));
      Point p;
      p.x = cloud[0].x + 20.3f + c * x - s * y;
      p.y = cloud[0].y + 10.6f + s * x + c * y;
      p.z = 40.0f;
      out.push_back(p);
    }
  return out;
}

// The detections within reach of the template's first blob, as a track with local search
// registers onto them; with offLattice set, every point shifted by half a pixel so that the
// tree's walk answers every query instead of the lattice grid.
PointCloudRGB withinReach(const PointCloudRGB& cloud, float reach, bool offLattice) {
  PointCloudRGB near;
  for (auto p : cloud) {
    if (reach > 0 && std::hypot(p.x - cloud[0].x, p.y - cloud[0].y) > reach) continue;
    if (offLattice) p.x += 0.5f;
    near.push_back(p);
  }
  return near;
}

// Arguments: detections, lattice spacing, template columns and rows, the reach of the detections
// kept (0: the whole frame) and whether they are shifted off the lattice.
template <class Tree>
void BM_NearestSearch(benchmark::State& state) {
  const int spacing = static_cast<int>(state.range(1));
  const PointCloudRGB frame = detections(static_cast<int>(state.range(0)), spacing);
  const bool offLattice = state.range(5) != 0;
  auto cloud = std::make_shared<PointCloudRGB>(
      withinReach(frame, static_cast<float>(state.range(4)), offLattice));
  PointCloudRGB queries =
      placed(frame, spacing, static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
  if (offLattice)
    for (auto& q : queries) q.x += 0.5f;
  pcl::Indices found(1);
  std::vector<float> distances(1);
  for (auto _ : state) {
    Tree tree;
    tree.setInputCloud(cloud);
    // Ten ICP iterations' worth of queries onto one tree.
    for (int iteration = 0; iteration < 10; ++iteration)
      for (const auto& q : queries) tree.nearestKSearch(q, 1, found, distances);
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["points"] = static_cast<double>(cloud->size());
}
BENCHMARK_TEMPLATE(BM_NearestSearch, pcl::search::KdTree<Point>)
    ->Args({1300, 4, 10, 3, 0, 0})
    ->Args({17600, 1, 38, 14, 0, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_NearestSearch, SerialKdTree)
    ->Args({1300, 4, 10, 3, 0, 0})
    ->Args({17600, 1, 38, 14, 0, 0})
    ->Args({1300, 4, 10, 3, 80, 0})
    ->Args({1300, 4, 10, 3, 80, 1})
    ->Args({17600, 1, 38, 14, 60, 0})
    ->Args({17600, 1, 38, 14, 60, 1})
    ->Unit(benchmark::kMicrosecond);

template <bool lattice>
void BM_Claim(benchmark::State& state) {
  const int spacing = static_cast<int>(state.range(1));
  const PointCloudRGB cloud = detections(static_cast<int>(state.range(0)), spacing);
  const PointCloudRGB queries =
      placed(cloud, spacing, static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
  std::vector<char> claimed(cloud.size());
  for (auto _ : state) {
    std::fill(claimed.begin(), claimed.end(), 0);
    if (!lattice || !claimOnLattice(cloud, queries, 3, spacing, claimed))
      claimByTree(cloud, queries, 3, claimed);
    benchmark::DoNotOptimize(claimed.data());
  }
}
BENCHMARK_TEMPLATE(BM_Claim, false)
    ->Args({1300, 4, 10, 3})
    ->Args({17600, 1, 38, 14})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Claim, true)
    ->Args({1300, 4, 10, 3})
    ->Args({17600, 1, 38, 14})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
