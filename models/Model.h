#pragma once

#include <QString>
#include <opencv2/core.hpp>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

// Every cloud of the system: unorganised (height 1), x and y in full-resolution image pixels,
// z the pixel's 8-bit hue (0 to 179) times the colour registration factor, colour bytes b, g, r.
using PointCloudRGB = pcl::PointCloud<pcl::PointXYZRGB>;

// One kind of animal: the model image as read from disk and the template cloud built from its
// opaque pixels at the current analysis resolution.
struct Model {
  cv::Mat image;        // as read: blue, green, red, alpha
  PointCloudRGB cloud;  // template, relative to the model centre; empty until built
  QString name;         // file name without its folder, e.g. "ant.png"
  QString path;         // folder + "/" + name
  int width = 0;        // full-resolution pixels
  int height = 0;
  int maxDimension = 0;
};
