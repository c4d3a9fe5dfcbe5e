#pragma once

#include <QString>
#include <opencv2/core.hpp>
#include <vector>

// A mask drawn by hand: one circle, rectangle or polygon in frame pixels, turned into the mask
// image the tracker reads (8-bit grey, 255 where animals are tracked, 0 elsewhere). No widgets,
// so the drawing dialog and its tests share the same geometry.
//
// Coordinates are full-resolution frame pixels in which pixel (column c, row r) has its centre
// at (c, r).
struct MaskShape {
  enum Kind { Circle, Rectangle, Polygon };
  Kind kind = Circle;
  // Circle: the centre, then a point on the rim. Rectangle: two opposite corners. Polygon: its
  // corners in order (closed from the last back to the first).
  std::vector<cv::Point2d> points;

  static MaskShape circle(cv::Point2d centre, double radius);
  static MaskShape rectangle(cv::Point2d corner, cv::Point2d opposite);
  static MaskShape polygon(std::vector<cv::Point2d> corners);
};

// The mask of the shape on a frame of the given size: a pixel is tracked when its centre lies
// inside the shape or on its edge. Parts of the shape outside the frame are cut off. Returns an
// empty image, with *why set to a sentence for the user, when the shape encloses no area (a
// circle without radius, a flat rectangle, a polygon of fewer than three corners or none of
// area) or leaves no pixel of the frame inside.
cv::Mat maskFromShape(cv::Size frameSize, const MaskShape& shape, QString* why = nullptr);
