#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Test videos number their frames with a bright vertical bar at a column that tells the frame;
// a frame read back gives its place through the middle of the bar: the mean of the columns
// brighter than halfway between the darkest and the brightest, -1 when there is none.
inline double barColumn(const cv::Mat& frame) {
  cv::Mat grey, columns;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  cv::reduce(grey, columns, 0, cv::REDUCE_AVG, CV_32F);
  double darkest = 0, brightest = 0;
  cv::minMaxLoc(columns, &darkest, &brightest);
  double sum = 0;
  int count = 0;
  for (int x = 0; x < columns.cols; ++x)
    if (columns.at<float>(0, x) > (darkest + brightest) / 2) {
      sum += x;
      ++count;
    }
  return count ? sum / count : -1;
}
