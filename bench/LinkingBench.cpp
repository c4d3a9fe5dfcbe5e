// Linking identities over a whole run: 50 ants walking for 10,000 frames in a 1280 x 720 arena,
// meeting one another and lost now and then, as the frame cycle would leave their tracks. The
// time per video frame compares with the frame cycle's (FrameCycleBench) in the same run.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "TrackLinking.h"

namespace {

constexpr double kBody = 20.0;

Eigen::Matrix4f poseAt(double x, double y, double heading) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.translate(Eigen::Vector3f(static_cast<float>(x), static_cast<float>(y), 0.0f));
  a.rotate(Eigen::AngleAxisf(static_cast<float>(heading), Eigen::Vector3f::UnitZ()));
  return a.matrix();
}

// Each ant walks with a slowly turning heading, bouncing off the walls; about once in 400
// frames it is lost for 3 to 20 frames, after which a new track with a new id takes it on.
struct Walks {
  std::vector<std::unique_ptr<Track>> owned;
  std::vector<Track*> list;

  // side: the arena's width in pixels (its height is 9/16 of it).
  Walks(int animals, int frames, double kWidth) {
    const double kHeight = kWidth * 9.0 / 16.0;
    std::mt19937 random(2026);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> turn(0.0, 0.15);
    int nextId = 1;
    for (int a = 0; a < animals; ++a) {
      double x = kBody + unit(random) * (kWidth - 2 * kBody);
      double y = kBody + unit(random) * (kHeight - 2 * kBody);
      double heading = unit(random) * 2 * M_PI;
      Track* track = nullptr;
      int lostFor = 0;
      for (int frame = 0; frame < frames; ++frame) {
        heading += turn(random);
        x += 2.0 * std::cos(heading);
        y += 2.0 * std::sin(heading);
        if (x < kBody || x > kWidth - kBody) heading = M_PI - heading;
        if (y < kBody || y > kHeight - kBody) heading = -heading;
        if (lostFor > 0) {
          --lostFor;
          continue;
        }
        if (track && unit(random) < 1.0 / 400) {
          lostFor = 3 + static_cast<int>(unit(random) * 17);
          track = nullptr;
          continue;
        }
        if (!track) {
          owned.push_back(std::make_unique<Track>(frame, pcl::PointXYZRGB(), nextId++));
          track = owned.back().get();
          list.push_back(track);
        }
        track->poses.push_back(poseAt(x, y, heading));
      }
    }
  }
};

void BM_LinkWholeRun(benchmark::State& state) {
  const int animals = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  const Walks walks(animals, frames, static_cast<double>(state.range(2)));
  LinkOptions options{50, kBody};
  options.swapThroughContacts = state.range(3) >= 1;
  options.swapByApproach = options.listDoubts = state.range(3) >= 2;
  int links = 0;
  for (auto _ : state) {
    const LinkResult result = linkTracks({}, walks.list, options);
    links = result.links;
    benchmark::DoNotOptimize(result.identities.data());
  }
  state.counters["tracks"] = static_cast<double>(walks.list.size());
  state.counters["links"] = links;
  state.counters["us_per_frame"] = benchmark::Counter(
      static_cast<double>(frames) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
// Arguments: animals, frames, arena width in pixels (1280: spread out; 400: a crowd in which
// every ant is in contact with another most of the time), exchanges through contacts (1:
// linkswap; 2: also linkswapnear and linkdoubt).
BENCHMARK(BM_LinkWholeRun)
    ->Args({50, 1000, 1280, 0})
    ->Args({50, 10000, 1280, 0})
    ->Args({50, 10000, 400, 0})
    ->Args({50, 10000, 1280, 1})
    ->Args({50, 10000, 400, 1})
    ->Args({50, 10000, 1280, 2})
    ->Args({50, 10000, 400, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
