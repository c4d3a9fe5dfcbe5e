/*
 * Turns a hand-drawn circle, rectangle or polygon into a black and white mask of the frame's size.
 * maskFromShape first has usableShape refuse degenerate shapes, then calls the fill function for
 * the kind, and finally makes sure some pixel was set. Each refusal returns an empty image and
 * passes its sentence through fail.
 */
#include "MaskShape.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// Shapes smaller than this (pixels of radius, side or area) are slips of the mouse, not masks.
constexpr double kLeastSize = 1.0;

bool fail(QString* why, const QString& sentence) {
  if (why) *why = sentence;
  return false;
}

// Besides the size of the shape, this checks the number of points, which maskFromShape relies on
// when it reads p[0] and p[1].
bool usableShape(const MaskShape& shape, QString* why) {
  const auto& p = shape.points;
  switch (shape.kind) {
    case MaskShape::Circle:
      if (p.size() != 2 || cv::norm(p[1] - p[0]) < kLeastSize)
        return fail(why, QStringLiteral("The circle has no radius: drag from its centre out to "
                                        "the rim of the arena."));
      return true;
    case MaskShape::Rectangle:
      if (p.size() != 2 || std::abs(p[1].x - p[0].x) < kLeastSize ||
          std::abs(p[1].y - p[0].y) < kLeastSize)
        return fail(why, QStringLiteral("The rectangle is flat: drag from one corner of the "
                                        "arena to the opposite one."));
      return true;
    case MaskShape::Polygon: {
      std::vector<cv::Point2f> corners(p.begin(), p.end());
      if (p.size() < 3 || std::abs(cv::contourArea(corners)) < kLeastSize)
        return fail(why, QStringLiteral("The polygon encloses no area: click at least three "
                                        "corners around the arena, then double-click or press "
                                        "Enter."));
      return true;
    }
  }
  // Reached only when kind holds a value outside the enum.
  return fail(why, QStringLiteral("The shape is not one a mask can be made of."));
}

// Fills row by row between the outermost pixel centres inside the circle. With the centre at
// (10.5, 10.5) and radius 2, rows 9 to 12 are visited; in row 9 half is about 1.32, which sets
// columns 10 and 11.
void fillCircle(cv::Mat& mask, cv::Point2d centre, double radius) {
  const int top = std::max(0, static_cast<int>(std::ceil(centre.y - radius)));
  const int bottom = std::min(mask.rows - 1, static_cast<int>(std::floor(centre.y + radius)));
  for (int r = top; r <= bottom; ++r) {
    const double dy = r - centre.y;
    // Rounding can make the difference slightly negative in a row that just touches the rim; the
    // max keeps the root from giving NaN.
    const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
    const int left = std::max(0, static_cast<int>(std::ceil(centre.x - half)));
    const int right = std::min(mask.cols - 1, static_cast<int>(std::floor(centre.x + half)));
    if (left <= right) mask.row(r).colRange(left, right + 1).setTo(255);
  }
}

void fillRectangle(cv::Mat& mask, cv::Point2d a, cv::Point2d b) {
  // Taking min and max lets the corners come in either order. Sides at 2.3 and 7.8 set columns 3
  // to 7.
  const int left = std::max(0, static_cast<int>(std::ceil(std::min(a.x, b.x))));
  const int right = std::min(mask.cols - 1, static_cast<int>(std::floor(std::max(a.x, b.x))));
  const int top = std::max(0, static_cast<int>(std::ceil(std::min(a.y, b.y))));
  const int bottom = std::min(mask.rows - 1, static_cast<int>(std::floor(std::max(a.y, b.y))));
  if (left <= right && top <= bottom)
    mask(cv::Range(top, bottom + 1), cv::Range(left, right + 1)).setTo(255);
}

void fillPolygon(cv::Mat& mask, const std::vector<cv::Point2d>& corners) {
  // Drawn with sub-pixel corners (4 fractional bits), so a corner between pixels stays there.
  constexpr int shift = 4;
  // Corners in sixteenths of a pixel: 10.25 becomes 164, and the shift passed to fillPoly scales
  // it back.
  std::vector<cv::Point> fixed;
  for (const cv::Point2d& p : corners)
    fixed.emplace_back(static_cast<int>(std::lround(p.x * (1 << shift))),
                       static_cast<int>(std::lround(p.y * (1 << shift))));
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{fixed}, cv::Scalar(255), cv::LINE_8,
               shift);
}

}  // namespace

MaskShape MaskShape::circle(cv::Point2d centre, double radius) {
  return {Circle, {centre, centre + cv::Point2d(radius, 0)}};
}

MaskShape MaskShape::rectangle(cv::Point2d corner, cv::Point2d opposite) {
  return {Rectangle, {corner, opposite}};
}

MaskShape MaskShape::polygon(std::vector<cv::Point2d> corners) {
  return {Polygon, std::move(corners)};
}

cv::Mat maskFromShape(cv::Size frameSize, const MaskShape& shape, QString* why) {
  if (frameSize.empty()) {
    fail(why, QStringLiteral("There is no frame to draw the mask on."));
    return {};
  }
  if (!usableShape(shape, why)) return {};
  cv::Mat mask = cv::Mat::zeros(frameSize, CV_8UC1);
  const auto& p = shape.points;
  switch (shape.kind) {
    case MaskShape::Circle:
      fillCircle(mask, p[0], cv::norm(p[1] - p[0]));
      break;
    case MaskShape::Rectangle:
      fillRectangle(mask, p[0], p[1]);
      break;
    case MaskShape::Polygon:
      fillPolygon(mask, p);
      break;
  }
  // A circle of radius 1 holds a pixel centre wherever it lies, the nearest being at most about
  // 0.71 away, so an empty mask there means that the circle missed the frame's pixels.
  if (cv::countNonZero(mask) == 0) {
    fail(why, QStringLiteral("The shape lies outside the frame, so the mask would leave nothing "
                             "to track: draw it over the arena."));
    return {};
  }
  return mask;
}
