#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "ResultSetReader.h"

// A saved result set under review in the window, with what the display needs of its inputs: the
// set's video (when it can still be opened) and its background (for the plots of a corrected
// set). The window's own captures and tracker are not touched by it.
struct OpenedReview {
  OpenedResultSet set;
  cv::VideoCapture video;
  int videoFrames = 0;
  cv::Mat background;
};
