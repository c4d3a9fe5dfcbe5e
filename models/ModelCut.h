#pragma once

#include <QString>
#include <opencv2/core.hpp>

// A model image cut by hand from one frame: the user presses on an animal and drags toward its
// head. The animal is found as the model maker finds animals (the connected foreground against
// the background), and the image is made as the maker makes a kind's image from its samples, so a
// cut model and a made one look alike to the tracker. No widgets.

struct ModelCut {
  bool ok = false;
  QString error;       // a sentence for the user, when nothing was cut
  cv::Mat image;       // 8-bit BGRA, head toward +x, the animal's centroid at (cols / 2, rows / 2)
  double length = 0;   // of the cut animal along its body, pixels
  double heading = 0;  // the animal's heading in the frame, radians, image convention
  cv::Rect box;        // where the animal lies in the frame
};

// Cuts the animal under `press` out of frame (8-bit BGR), against background (the same size)
// and mask (empty or 8-bit grey, white where animals are tracked), with the foreground threshold
// the tracker is set to. Its head is the end the drag from press to `toward` points to: when the
// animal is clearly longer than wide and the drag runs within 45 degrees of its body, the body
// axis gives the exact direction; otherwise the drag itself does. Never throws.
ModelCut cutModel(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask,
                  int threshold, cv::Point2d press, cv::Point2d toward);
