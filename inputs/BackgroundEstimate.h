#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

// The empty arena made from the video itself, for recordings without a picture of the empty
// arena. Frames are sampled evenly across the whole video; each pixel takes the median of the
// densest cluster of its samples (the narrow band of grey that most samples fall into). The floor
// looks the same in every sample that shows it, while animals passing over a pixel show it in
// many shades: so the floor wins even where animals crowd (a food spot) as long as it shows in
// more samples than any one shade of animal. Where the floor shows in most samples this is the
// plain median. Shared by the window and vantrel-batch; no widgets.

struct BackgroundSampling {
  // The median's noise falls with the square root of the number of samples: 64 samples bring a
  // camera's noise of 3 grey levels down to about half a grey level, and samples spread over the
  // whole video let animals that rest for a while move on in most of them. More samples cost
  // memory (each is a whole frame) and gain little.
  int maxSamples = 64;
  // Every sample is kept in memory until the median is taken; large frames get fewer samples so
  // that a run holds no more than this, but never fewer than 9 (a poorer median is still better
  // than none; 9 frames of 8000 x 6000 pixels take 1.3 GB).
  std::size_t memoryBudgetBytes = std::size_t(512) << 20;
  // How far (grey levels, in any colour) the medians of the first and the second half of the
  // samples must differ for a spot to count as one where animals rested in one half.
  int restThreshold = 24;
  // Spots smaller than this (pixels) are noise, not an animal.
  int minRestArea = 12;
  // Width of the band of grey (levels) one surface's samples fall into: camera noise, flicker
  // and compression spread a floor's samples over about this much.
  int clusterWidth = 12;
};

// A spot where animals sat still during part of the video, found because the medians of the
// first and the second half of the samples differ there.
struct RestingSpot {
  cv::Rect box;      // full-resolution pixels
  cv::Point centre;  // full-resolution pixels
  int area = 0;      // pixels
  // The first and last sampled frames (numbered from 1, as the tracker numbers them) that show
  // something other than the floor there.
  int firstFrame = 0;
  int lastFrame = 0;
  // Whether the spot was taken from the half of the video where it looks like the floor around
  // it; false when neither half shows bare floor there.
  bool filled = false;
};

struct BackgroundEstimate {
  cv::Mat background;              // 8-bit BGR; empty when none could be made
  std::vector<int> sampledFrames;  // frame numbers (from 1) of the samples
  int framesRead = 0;              // frames of the video read while sampling
  std::vector<RestingSpot> restingSpots;
  QString error;  // why no background was made (a sentence); empty on success
  bool cancelled = false;
};

// Called with the fraction done (0 to 1); returning false stops the work (the estimate then
// comes back cancelled, without a background).
using EstimateProgress = std::function<bool(double fraction)>;

// Reads the video once from start to end (no seeking: many containers seek to the wrong frame)
// and keeps every k-th frame. Never throws.
BackgroundEstimate estimateBackground(const QString& videoPath,
                                      const BackgroundSampling& sampling = {},
                                      const EstimateProgress& progress = {});

// The same from samples already read (8-bit BGR, one size, in video order), with the frame
// number of each; at least 3 samples.
BackgroundEstimate estimateFromSamples(const std::vector<cv::Mat>& samples,
                                       const std::vector<int>& frameNumbers,
                                       const BackgroundSampling& sampling = {});

// Per pixel, the per-channel median of those of samples [first, last) (8-bit BGR) whose grey lies
// in the densest band of clusterWidth grey levels.
cv::Mat floorOfSamples(const std::vector<cv::Mat>& samples, std::size_t first, std::size_t last,
                       int clusterWidth);

// What the estimate did, in sentences for a biologist: how many frames, and every resting spot
// with where, when, and whether the background there can be trusted.
QStringList describeEstimate(const BackgroundEstimate& estimate);
