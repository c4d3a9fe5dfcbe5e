#include "DishFinder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// A dish smaller than this share of the shorter side is more likely a lid, a drop or a shadow
// than the arena.
constexpr double kMinRadiusShare = 0.3;
// Cameras often crop the dish's rim a little; a circle may reach past each image edge by this
// share of its radius.
constexpr double kOverhangShare = 0.1;
// Inside and outside of a real rim differ by more than noise and the floor's texture along most
// of the rim that is in view.
constexpr double kEdgeContrast = 12;
constexpr double kEdgeCoverage = 0.7;
// Hough's accumulator is built on a copy of at most this shorter side: faster, and a dish's
// edge is large enough to survive.
constexpr int kSearchSide = 480;

cv::Mat greyOf(const cv::Mat& image) {
  cv::Mat grey;
  if (image.channels() == 3)
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  else if (image.channels() == 4)
    cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
  else
    grey = image;
  return grey;
}

bool mostlyInside(const cv::Size& size, cv::Point2f centre, float radius) {
  const float slack = static_cast<float>(kOverhangShare) * radius;
  return centre.x - radius >= -slack && centre.y - radius >= -slack &&
         centre.x + radius <= size.width + slack && centre.y + radius <= size.height + slack;
}

struct EdgeScore {
  double coverage = 0;  // share of the rim in view where inside and outside differ clearly
  double contrast = 0;  // mean difference across the rim, grey levels
};

// Compares the grey just inside and just outside the circle all around it.
EdgeScore edgeScore(const cv::Mat& grey, cv::Point2f centre, float radius, float gap) {
  constexpr int steps = 360;
  int inView = 0, clear = 0;
  double sum = 0;
  const cv::Rect image(0, 0, grey.cols, grey.rows);
  for (int i = 0; i < steps; ++i) {
    const double angle = 2 * kPi * i / steps;
    const cv::Point2d direction(std::cos(angle), std::sin(angle));
    const cv::Point inner(cv::Point2d(centre) + (radius - gap) * direction);
    const cv::Point outer(cv::Point2d(centre) + (radius + gap) * direction);
    if (!image.contains(inner) || !image.contains(outer)) continue;
    const double difference = std::abs(int(grey.at<uchar>(inner)) - int(grey.at<uchar>(outer)));
    ++inView;
    sum += difference;
    if (difference >= kEdgeContrast) ++clear;
  }
  // A circle mostly out of view is no arena seen by this camera.
  if (inView < steps / 2) return {};
  return {double(clear) / inView, sum / inView};
}

std::vector<cv::Vec3f> candidateCircles(const cv::Mat& grey, double* scale) {
  *scale = std::min(1.0, double(kSearchSide) / std::min(grey.cols, grey.rows));
  cv::Mat small, blurred;
  cv::resize(grey, small, cv::Size(), *scale, *scale, cv::INTER_AREA);
  cv::GaussianBlur(small, blurred, cv::Size(0, 0), 2.0);
  const int shorter = std::min(small.cols, small.rows);
  const int longer = std::max(small.cols, small.rows);
  std::vector<cv::Vec3f> circles;
  cv::HoughCircles(blurred, circles, cv::HOUGH_GRADIENT, 1, shorter / 20.0, 60, 30,
                   static_cast<int>(kMinRadiusShare * shorter),
                   static_cast<int>(0.5 * longer * (1 + kOverhangShare)));
  return circles;
}

// Hough's circle is as coarse as its accumulator; the rim is where inside and outside differ
// most, a few pixels around it at full resolution.
DishCircle refined(const cv::Mat& grey, cv::Point2f centre, float radius) {
  DishCircle best;
  double bestContrast = -1;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      for (int dr = -4; dr <= 4; ++dr) {
        const cv::Point2f c(centre.x + dx, centre.y + dy);
        const float r = radius + dr;
        const double contrast = edgeScore(grey, c, r, 2).contrast;
        if (contrast <= bestContrast) continue;
        bestContrast = contrast;
        best.centre = c;
        best.radius = r;
      }
  return best;
}

DishCircle largestDish(const cv::Mat& grey) {
  double scale = 1;
  DishCircle dish;
  for (const cv::Vec3f& circle : candidateCircles(grey, &scale)) {
    const cv::Point2f centre(circle[0] / scale, circle[1] / scale);
    const float radius = circle[2] / static_cast<float>(scale);
    if (radius <= dish.radius || !mostlyInside(grey.size(), centre, radius)) continue;
    if (edgeScore(grey, centre, radius, 4).coverage < kEdgeCoverage) continue;
    dish = refined(grey, centre, radius);
    dish.found = true;
  }
  return dish;
}

}  // namespace

DishCircle findDish(const cv::Mat& background) {
  DishCircle dish;
  if (background.empty() || background.depth() != CV_8U) {
    dish.sentence = QStringLiteral("There is no usable background picture to find the dish in.");
    return dish;
  }
  try {
    const cv::Mat grey = greyOf(background);
    dish = largestDish(grey);
  } catch (const std::exception&) {
    dish = DishCircle();
  }
  const int smallest =
      static_cast<int>(kMinRadiusShare * std::min(background.cols, background.rows));
  if (dish.found)
    dish.sentence = QStringLiteral(
                        "Found the dish: a circle centred at x=%1, y=%2 with a radius of %3 "
                        "pixels; nothing outside it is tracked.")
                        .arg(std::lround(dish.centre.x))
                        .arg(std::lround(dish.centre.y))
                        .arg(std::lround(dish.radius));
  else
    dish.sentence = QStringLiteral(
                        "No round dish edge was found in the background (no circle with a "
                        "radius of at least %1 pixels and a clear rim), so no mask was made.")
                        .arg(smallest);
  return dish;
}

cv::Mat dishMask(cv::Size size, const DishCircle& dish) {
  if (!dish.found) return cv::Mat();
  cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
  // Drawn with sub-pixel precision (4 fractional bits) so the refined centre is kept.
  constexpr int shift = 4;
  const cv::Point centre(std::lround(dish.centre.x * (1 << shift)),
                         std::lround(dish.centre.y * (1 << shift)));
  cv::circle(mask, centre, static_cast<int>(std::lround(dish.radius * (1 << shift))),
             cv::Scalar(255), cv::FILLED, cv::LINE_8, shift);
  return mask;
}
