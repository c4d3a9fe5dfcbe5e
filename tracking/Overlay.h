#pragma once

#include <algorithm>
#include <map>
#include <memory>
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
// RGBA of base's size: over base (the foreground mask, grey or BGR) when the subtraction layer is
// on, otherwise over transparent pixels. A label is the track's id in its kind's colour, with a
// legend of the kinds in the top-left corner.
// labelIds, when given, replaces the ids shown (tracker track id -> id, e.g. the identities
// linking found) for labels and trail colours; a track it leaves out is drawn without a label.
cv::Mat drawTrackOverlay(const cv::Mat& base, const std::vector<Track*>& tracks,
                         const std::vector<Model>& models, const OverlaySettings& settings,
                         const std::map<int, int>* labelIds = nullptr);
// The same drawn into overlay, whose pixels are drawn over again when it has base's size and
// shares them with no other matrix (otherwise it gets pixels of its own).
void drawTrackOverlayInto(cv::Mat& overlay, const cv::Mat& base, const std::vector<Track*>& tracks,
                          const std::vector<Model>& models, const OverlaySettings& settings,
                          const std::map<int, int>* labelIds = nullptr);

// The parts of an overlay that its drawing may have changed, in square tiles: every pixel outside
// them is transparent. Lets a frame's overlay be cleared and blended where something was drawn
// instead of over the whole frame.
class OverlayFootprint {
 public:
  static constexpr int kTile = 16;

  // No tile, for a frame of size (or every tile when whole).
  void reset(cv::Size size, bool whole = false);
  cv::Size size() const { return size_; }
  // Marks the tiles area meets (the part inside the frame).
  void add(const cv::Rect& area);
  // The marked pixels as runs along rows: f(y, xBegin, xEnd) for each, rows top to bottom.
  template <typename F>
  void forEachRun(F f) const {
    for (int ty = 0; ty < tilesY_; ++ty) {
      const int yEnd = std::min(size_.height, (ty + 1) * kTile);
      for (int tx = 0; tx < tilesX_;) {
        if (!marked_[std::size_t(ty) * tilesX_ + tx]) {
          ++tx;
          continue;
        }
        int end = tx + 1;
        while (end < tilesX_ && marked_[std::size_t(ty) * tilesX_ + end]) ++end;
        const int xBegin = tx * kTile;
        const int xEnd = std::min(size_.width, end * kTile);
        for (int y = ty * kTile; y < yEnd; ++y) f(y, xBegin, xEnd);
        tx = end;
      }
    }
  }

 private:
  cv::Size size_;
  int tilesX_ = 0, tilesY_ = 0;
  std::vector<unsigned char> marked_;
};

// The live tracks as the overlay draws them, copied with only the poses their trails reach (and
// the foreground mask when the subtraction layer is on), so that a frame's overlay can be drawn
// later, on another thread, with the pixels it would have had when the snapshot was taken.
class OverlaySnapshot {
 public:
  OverlaySnapshot() = default;
  OverlaySnapshot(const std::vector<Track*>& tracks, const cv::Mat& foreground,
                  const OverlayOptions& layers);

  cv::Size size() const { return size_; }
  // drawTrackOverlayInto with the tracks and mask of the snapshot. With a footprint, which holds
  // what the last drawing into overlay changed (default-constructed before the first), only that is
  // cleared, and it is then set to what this drawing changed; nothing else may write overlay in
  // between.
  void drawInto(cv::Mat& overlay, const std::vector<Model>& models, const OverlaySettings& settings,
                OverlayFootprint* footprint = nullptr) const;

 private:
  cv::Size size_;
  cv::Mat mask_;
  std::vector<std::unique_ptr<Track>> tracks_;
  std::vector<Track*> view_;
};

// The colour (blue, green, red) of a track id: its trail on the overlay and its path in the
// plots, so one animal has one colour everywhere.
cv::Scalar trackColour(int id);

// The colour (blue, green, red) of the kind of model index i: its labels and its legend entry.
cv::Scalar kindColour(int modelIndex);

// Height in pixels of label letters on a frame of this many rows: legible on the display at any
// frame size.
int labelHeight(int frameRows);
