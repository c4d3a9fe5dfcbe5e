#pragma once

#include <QString>
#include <opencv2/core.hpp>
#include <vector>

#include "Track.h"

inline constexpr const char* kTrajectoriesPlotName = "trajectories.png";
inline constexpr const char* kOccupancyPlotName = "occupancy.png";

// The plots of a result set, drawn on the background image (8-bit grey, BGR or BGRA; the result
// is 8-bit BGR of the background's size). Only the tracks written to the KRD files
// (isWrittenToKrd) are drawn, at the positions the KRD files hold. An empty background gives an
// empty image.

// Every track as a line in its own colour (a fixed palette by id), its first position marked by
// a circle, its last by a square, and its id beside the square.
cv::Mat drawTrajectories(const cv::Mat& background, const std::vector<Track*>& deadTracks,
                         const std::vector<Track*>& tracks);

// Time spent per area: observations counted in cells of kOccupancyCellPixels, smoothed, shown
// as a colour map over the background (logarithmic, so that rarely visited places still show)
// with a scale bar in seconds per cell (frames per cell when frameRate is not positive).
inline constexpr int kOccupancyCellPixels = 4;
cv::Mat drawOccupancy(const cv::Mat& background, const std::vector<Track*>& deadTracks,
                      const std::vector<Track*>& tracks, float frameRate);

// Writes image as a PNG file. Returns false with *error (when given) set to a sentence.
bool writePng(const QString& path, const cv::Mat& image, QString* error = nullptr);

// Writes trajectories.png and occupancy.png into folder (which must exist), both or neither.
// Returns false with *error (when given) set to a sentence saying what failed.
bool writeResultPlots(const QString& folder, const cv::Mat& background,
                      const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                      float frameRate, QString* error = nullptr);
