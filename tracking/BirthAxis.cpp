/*
 * Turns a seed at an animal's edge into a starting pose: average the detections near it, gather
 * again around that average, then take the long axis of what the second circle holds. birthStart
 * runs these steps, and its count check before each centreOf keeps that helper from dividing by
 * zero. Nothing is kept between calls, and index lists refer to the cloud passed with them.
 */
#include "BirthAxis.h"

#include <cmath>

namespace {

constexpr int kFewestPointsForAnAxis = 3;

// The detections of `from` within `reach` of (x, y).
std::vector<int> within(const PointCloudRGB& detections, const std::vector<int>& from, float x,
                        float y, float reach) {
  std::vector<int> near;
  const float reachSquared = reach * reach;
  for (const int i : from) {
    const auto& p = detections[static_cast<std::size_t>(i)];
    const float dx = p.x - x, dy = p.y - y;
    if (dx * dx + dy * dy <= reachSquared) near.push_back(i);
  }
  return near;
}

void centreOf(const PointCloudRGB& detections, const std::vector<int>& indices, float& x,
              float& y) {
  double sx = 0.0, sy = 0.0;
  for (const int i : indices) {
    sx += detections[static_cast<std::size_t>(i)].x;
    sy += detections[static_cast<std::size_t>(i)].y;
  }
  x = static_cast<float>(sx / static_cast<double>(indices.size()));
  y = static_cast<float>(sy / static_cast<double>(indices.size()));
}

// The result lies in (-pi, pi]: -pi becomes pi, so a half turn has one value.
float wrapToHalfTurn(float angle) {
  const float pi = static_cast<float>(M_PI);
  while (angle > pi) angle -= 2.0f * pi;
  while (angle <= -pi) angle += 2.0f * pi;
  return angle;
}

}  // namespace

float principalAngle(const PointCloudRGB& cloud, const std::vector<int>& indices) {
  if (indices.size() < 2) return 0.0f;
  double mx = 0.0, my = 0.0;
  for (const int i : indices) {
    mx += cloud[static_cast<std::size_t>(i)].x;
    my += cloud[static_cast<std::size_t>(i)].y;
  }
  mx /= static_cast<double>(indices.size());
  my /= static_cast<double>(indices.size());
  double xx = 0.0, yy = 0.0, xy = 0.0;
  for (const int i : indices) {
    const double dx = cloud[static_cast<std::size_t>(i)].x - mx;
    const double dy = cloud[static_cast<std::size_t>(i)].y - my;
    xx += dx * dx, yy += dy * dy, xy += dx * dy;
  }
  if (xy == 0.0 && xx == yy) return 0.0f;
  // The sums are not divided by the count, as only their ratio matters here. Points (0,0), (1,1),
  // (2,2) give xx = yy = xy = 2, so half of atan2(4, 0) is pi/4.
  return static_cast<float>(0.5 * std::atan2(2.0 * xy, xx - yy));
}

float principalAngle(const PointCloudRGB& cloud) {
  std::vector<int> all(cloud.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return principalAngle(cloud, all);
}

BirthStart birthStart(const pcl::PointXYZRGB& seed, const PointCloudRGB& detections,
                      const std::vector<int>& candidates, float reach, float modelAngle) {
  BirthStart start{seed.x, seed.y, 0.0f};
  const std::vector<int> nearSeed = within(detections, candidates, seed.x, seed.y, reach);
  if (static_cast<int>(nearSeed.size()) < kFewestPointsForAnAxis) return start;
  float x = 0.0f, y = 0.0f;
  centreOf(detections, nearSeed, x, y);
  // Searches all candidates, not just nearSeed: with reach 12 and a body evenly filling y = 0 to
  // 20 from the seed, the first centre is near y = 6 and this circle extends to 18.
  const std::vector<int> body = within(detections, candidates, x, y, reach);
  if (static_cast<int>(body.size()) < kFewestPointsForAnAxis) return start;
  centreOf(detections, body, start.x, start.y);
  start.angle = wrapToHalfTurn(principalAngle(detections, body) - modelAngle);
  return start;
}
