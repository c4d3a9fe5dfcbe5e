#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "Model.h"
#include "Track.h"
#include "TrackerOptions.h"

// What the overlay draws and the sizes it draws with. Drawing changes no tracking result.
struct OverlaySettings {
  OverlayOptions layers;
  int trackDistance = 0;  // radius of the search circle
  int separation = 0;     // radius of the separation circles
};

// The overlay of the live tracks (trails, boxes, search circles, placed model points, labels), as
// RGBA of base's size: over base (the foreground mask as BGR) when the subtraction layer is on,
// otherwise over transparent pixels.
cv::Mat drawTrackOverlay(const cv::Mat& base, const std::vector<Track*>& tracks,
                         const std::vector<Model>& models, const OverlaySettings& settings);
