#pragma once

#include <opencv2/core.hpp>
#include <vector>

// How far single animals move from one frame to the next, measured on the foreground of two
// consecutive frames (grey differences from the background). Used to suggest the search
// distance, so it must not be fooled by the blobs of two different animals.

struct BlobSizes {
  double noise = 3;  // blobs smaller than this many pixels are noise and ignored
  double least = 0;  // an animal's blob is at least this large...
  double most = 0;   // ...and at most this large
};

// The displacements, in pixels, of the animal-sized blobs of `before` to their partners in
// `after` (foreground: difference > threshold). A move counts only when the two blobs are each
// other's nearest among all blobs of any size, and it is shorter than half the distance from
// either blob to its own nearest neighbour; otherwise the partner may be another animal.
std::vector<double> animalMoves(const cv::Mat& before, const cv::Mat& after, int threshold,
                                const BlobSizes& sizes);
