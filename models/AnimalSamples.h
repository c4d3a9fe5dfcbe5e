#pragma once

#include <opencv2/core.hpp>
#include <vector>

// Isolated animals cut out of a video's frames: the foreground blobs of typical size that stand
// apart from all others, each turned so that its head points to +x, for the model maker to group
// into kinds and average.

// One foreground blob of one frame.
struct Blob {
  cv::Point2d centre;   // centroid, full-resolution pixels
  double area = 0;      // pixels
  double axis = 0;      // principal axis, radians (either end)
  double length = 0;    // along the principal axis (4 sqrt of the larger moment eigenvalue)
  cv::Rect box;         // bounding box in the frame
  int label = 0;        // its label in the frame's component image
  bool atEdge = false;  // touches the frame edge or the mask's edge: possibly cut off
};

// The blobs of one frame's foreground, with the label image they were cut from.
struct FrameBlobs {
  int frame = 0;  // 0-based index in the video
  std::vector<Blob> blobs;
  cv::Mat labels;  // CV_32S
};

// Foreground of a frame against the background: the largest absolute channel difference (masked
// to 0 outside the mask when one is given). Also compares two backgrounds.
cv::Mat frameDifference(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask);

// Connected foreground blobs of at least minArea pixels (smaller ones are noise specks).
FrameBlobs findBlobs(const cv::Mat& difference, int threshold, const cv::Mat& mask, int frame,
                     double minArea);

// The one blob of `later` that can be this one's animal: within its length of it, of about its
// area and not at an edge. Returns -1 when there is none or more than one.
int sameAnimalLater(const Blob& blob, const FrameBlobs& later);

// An isolated animal, aligned: head toward +x, centroid at the centre of the crop.
struct AnimalSample {
  int frame = 0;
  cv::Point2d centre;
  double heading = 0;  // radians, image convention (y down)
  double length = 0;
  double area = 0;
  cv::Mat colour;  // CV_8UC3, canvas x canvas
  cv::Mat mask;    // CV_8U, 255 where the blob is
  cv::Vec3d lab;   // mean colour of the blob, 8-bit CIE Lab
};

// Why a blob was not taken, counted over the whole video.
struct SampleTally {
  int typical = 0;    // isolated blobs of typical size
  int standing = 0;   // of those, ones that did not travel far enough to tell the head
  int sideways = 0;   // travelled across their body axis: heading unclear
  int unmatched = 0;  // not found again (or not alone) on the later frame
  std::vector<std::pair<int, cv::Point2d>> standingAt;  // a few frames and places, for messages
};

// Whether blob i of a frame is isolated: of typical size, not at an edge and with no other blob
// nearer than `gap` pixels beyond both bodies' half lengths.
bool isIsolated(const FrameBlobs& frame, std::size_t i, double typicalArea, double gap);

// The animal blob i of `now`, aligned by its principal axis and the direction it travels to
// `later` (the same animal, found as the one blob near it). Returns false, counting why in
// *tally, when the head cannot be told.
bool alignAnimal(const cv::Mat& frameImage, const FrameBlobs& now, std::size_t i,
                 const FrameBlobs& later, int canvas, AnimalSample* sample, SampleTally* tally);

// Blob i of `now` cut out of frameImage (its own pixels only, not a neighbour's) and turned about
// its centroid so that `heading` (radians, image convention) faces +x, on a canvas x canvas
// image with the centroid at its centre.
AnimalSample alignedSample(const cv::Mat& frameImage, const FrameBlobs& now, std::size_t i,
                           double heading, int canvas);
