#pragma once

#include <pcl/common/transforms.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>

#include "Model.h"
#include "TrackRegistration.h"

// Small clouds, poses and models made in code for the track tests.
namespace fixtures {

// Registration parameters for these small scenes: full resolution, identification on one thread.
inline RegistrationSettings registrationSettings(int searchDistance, int separation,
                                                 int modelDataThreshold, int maxIterations,
                                                 double transformationEpsilon, int threads = 1) {
  RegistrationSettings settings;
  settings.searchDistance = searchDistance;
  settings.separation = separation;
  settings.modelDataThreshold = modelDataThreshold;
  settings.maxIterations = maxIterations;
  settings.transformationEpsilon = transformationEpsilon;
  settings.resolution = 1;
  settings.threads = threads;
  return settings;
}

inline pcl::PointXYZRGB point(float x, float y, float z = 0.0f, std::uint8_t shade = 0) {
  pcl::PointXYZRGB p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.r = shade;
  p.g = static_cast<std::uint8_t>(255 - shade);
  p.b = 7;
  p.a = 0;
  return p;
}

// cols x rows points on a square lattice of the given spacing, centred on (cx, cy).
inline PointCloudRGB grid(int cols, int rows, float spacing = 1.0f, float cx = 0.0f,
                          float cy = 0.0f, float z = 0.0f) {
  PointCloudRGB cloud;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      cloud.push_back(
          point(cx + (c - (cols - 1) / 2.0f) * spacing, cy + (r - (rows - 1) / 2.0f) * spacing, z));
  return cloud;
}

// Rotation by degrees about z, then translation by (tx, ty).
inline Eigen::Matrix4f pose(float degrees, float tx, float ty) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.translate(Eigen::Vector3f(tx, ty, 0.0f));
  a.rotate(
      Eigen::AngleAxisf(degrees * static_cast<float>(M_PI) / 180.0f, Eigen::Vector3f::UnitZ()));
  return a.matrix();
}

inline PointCloudRGB moved(const PointCloudRGB& cloud, const Eigen::Matrix4f& by) {
  PointCloudRGB out;
  pcl::transformPointCloud(cloud, out, by);
  return out;
}

inline PointCloudRGB joined(PointCloudRGB a, const PointCloudRGB& b) {
  a += b;
  return a;
}

inline Model model(const PointCloudRGB& cloud, const char* name = "ant.png") {
  Model m;
  m.cloud = cloud;
  m.name = name;
  return m;
}

}  // namespace fixtures
