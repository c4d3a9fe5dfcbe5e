#pragma once

// Which way a model image faces, measured without the program's own alignment: the principal
// axis of its opaque pixels, and which end is the generated ant's darker head; and the generated
// scene such tests cut from: one ant standing still with a known heading.

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ArenaGenerator.h"

// One blue ant standing at (320, 240) on the generated floor, facing heading (radians), for
// frameCount frames.
inline ArenaSettings oneStandingAnt(double heading, int frameCount) {
  ArenaSettings settings;
  settings.frameCount = frameCount;
  settings.antCount = 0;
  AntPlan ant;
  ant.x = 320;
  ant.y = 240;
  ant.heading = heading;
  settings.plans = {ant};
  return settings;
}

struct ModelFacing {
  double axisDegrees = 0;  // principal axis of the opaque pixels, in (-90, 90]
  // Mean grey of the opaque pixels ahead of the centroid (+x) less that of those behind it:
  // negative when the darker end (the generated ant's head) faces +x.
  double frontMinusBack = 0;
  bool valid = false;
};

inline ModelFacing measureFacing(const cv::Mat& bgra) {
  ModelFacing facing;
  if (bgra.empty() || bgra.type() != CV_8UC4) return facing;
  cv::Mat alpha, bgr, grey;
  cv::extractChannel(bgra, alpha, 3);
  const cv::Mat opaque = alpha > 200;
  const cv::Moments m = cv::moments(opaque, true);
  if (m.m00 <= 0) return facing;
  facing.axisDegrees = 0.5 * std::atan2(2 * m.mu11, m.mu20 - m.mu02) * 180 / CV_PI;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  const double centreX = m.m10 / m.m00;
  double front = 0, back = 0;
  int nFront = 0, nBack = 0;
  for (int r = 0; r < grey.rows; ++r)
    for (int c = 0; c < grey.cols; ++c) {
      if (!opaque.at<uchar>(r, c)) continue;
      if (c > centreX + 1) front += grey.at<uchar>(r, c), ++nFront;
      if (c < centreX - 1) back += grey.at<uchar>(r, c), ++nBack;
    }
  if (nFront == 0 || nBack == 0) return facing;
  facing.frontMinusBack = front / nFront - back / nBack;
  facing.valid = true;
  return facing;
}
