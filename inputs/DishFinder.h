#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Finds the round edge of the arena (a dish) in a background image, so a mask can be made
// without drawing one. Shared by the window and vantrel-batch; no widgets.

struct DishCircle {
  bool found = false;
  cv::Point2f centre;  // full-resolution pixels
  float radius = 0;
  // One sentence for the user: where the dish is, or why none was taken.
  QString sentence;
};

// The largest circle that lies wholly or mostly in the image, has a radius of at least 30% of
// the image's shorter side and a clear edge (inside and outside differ along most of it).
// Never throws; an image that is empty or not 8-bit gives found = false.
DishCircle findDish(const cv::Mat& background);

// 255 inside the circle, 0 outside: the mask convention of the tracker. Empty without a dish.
cv::Mat dishMask(cv::Size size, const DishCircle& dish);
