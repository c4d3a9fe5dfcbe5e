#pragma once

#include <QString>
#include <opencv2/core.hpp>
#include <vector>

#include "Model.h"
#include "TrackerOptions.h"

// What the detection of one frame gives: its detections (none when it is flooded) and the
// foreground images they were sampled from. The images share the detector's memory, which the
// detector does not write again while they are held.
struct FrameDetections {
  bool made = false;  // false: not detected (yet)
  bool flooded = false;
  PointCloudRGB cloud;
  cv::Mat foreground;
  // The sampled foreground; empty on a flooded frame, which samples nothing.
  cv::Mat foregroundScaled;
  int optionsStamp = -1;  // which options detected them (the tracker's count of its settings)
};

// Separates the animals from the arena: the difference of a frame from the background (scaled to
// the frame's light when the options follow the lighting), turned grey, thresholded, dilated and
// masked into the foreground, and the foreground sampled at the analysis resolution into
// detections.
class ForegroundDetector {
 public:
  ForegroundDetector() = default;
  // Reads the background and (unless maskPath is null or the "(none selected)" marker) the mask.
  // An image that cannot be read is logged and left empty: the readiness check keeps this from
  // happening, and the frame cycle reports the failure of its first frame.
  ForegroundDetector(const QString& backgroundPath, const QString& maskPath, int resolution);

  // Sets the foreground of the frame (8-bit BGR, the background's size).
  void subtract(const cv::Mat& frame, const TrackerOptions& options);
  // Whether the foreground covers more than the flood share of the analysed area (a black or
  // white frame, lights switched, the camera bumped).
  bool flooded(int floodShare) const;
  // One detection per foreground sample at the analysis resolution (see Model.h for the point
  // fields).
  PointCloudRGB detections(const cv::Mat& frame, const TrackerOptions& options);
  // subtract, flooded (or, with floodByLight, showing nothing of the arena) and (unless
  // flooded) detections in one. Images still held from an
  // earlier call are left alone: the foreground of a frame can be shown while the next one is
  // detected.
  FrameDetections detectFrame(const cv::Mat& frame, const TrackerOptions& options);
  // Makes room for the sampled foreground at another analysis resolution (the next frame's
  // detection writes it at the size it needs): background rows / n by columns / n, 8-bit, three
  // channels; an image that already has this size and type is kept.
  void reallocateForResolution(int resolution);

  const cv::Mat& background() const { return background_; }
  const cv::Mat& mask() const { return mask_; }
  const cv::Mat& foreground() const { return foreground_; }
  const cv::Mat& foregroundScaled() const { return foregroundScaled_; }

 private:
  // The background (as given, or blurred) the frame is compared with: with light following on,
  // scaled to the frame's light (see LightLevel.h), otherwise as it is.
  const cv::Mat& comparedBackground(const cv::Mat& frame, const cv::Mat& background,
                                    const TrackerOptions& options);
  // Collects the foreground samples, in scan order, with their colours: from the n x n blocks of
  // colours (the frame; n = 1 when it is reduced to the analysis resolution already).
  void gatherSamples(const cv::Mat& colours, int n);
  void sampleForeground(int n);
  // Before the foreground of a new frame is written: when someone holds the images of the last
  // one, they are set aside, and images nobody holds any more (or new ones) are written instead.
  void takeFreeImages();
  // With floodByLight: whether the frame shows nothing of the arena, its light off the
  // background's beyond what can be followed or one grey all over (see LightLevel.h).
  bool showsNoArena(const cv::Mat& frame);

  cv::Mat background_;
  cv::Mat mask_;
  cv::Rect maskBox_;  // the mask's non-zero pixels; empty without a mask
  double backgroundSpread_ = -1.0;  // greySpread of the background, once needed
  cv::Mat foreground_;
  cv::Rect foregroundRegion_;  // where foreground_ may be non-zero; zero elsewhere
  cv::Mat foregroundScaled_;
  cv::Rect scaledRegion_;  // where foregroundScaled_ may be non-zero; zero elsewhere
  // Images set aside while held elsewhere, each with the region where it may be non-zero.
  struct HeldImage {
    cv::Mat image;
    cv::Rect region;
  };
  std::vector<HeldImage> heldForegrounds_;
  std::vector<HeldImage> heldScaled_;
  static void takeFreeImage(cv::Mat& image, cv::Rect& region, std::vector<HeldImage>& setAside);
  cv::Mat blurredBackground_;
  int blurredBackgroundSize_ = 0;
  cv::Mat blurredFrame_;
  cv::Mat litBackground_;
  cv::Mat small_;
  // The foreground samples of the last detection: where they are in the analysis image, their
  // colours (BGR) and hues, reused from frame to frame.
  std::vector<cv::Point> samplePlaces_;
  std::vector<cv::Vec3b> sampleColours_;
  std::vector<uchar> sampleHues_;
  int analysedArea_ = 0;  // pixels inside the mask (the whole frame without one)
  // Whether the last foreground was crowded (see thresholdGreyDifference), and the frames since
  // one pass was tried.
  bool crowded_ = false;
  int framesSinceCrowded_ = 0;
};

// The hue (OpenCV's 8-bit BGR to HSV, 0 to 179) of each colour: exactly what a conversion of a
// whole image holding these colours gives, at the cost of the colours alone.
void huesOf(const std::vector<cv::Vec3b>& colours, std::vector<uchar>& hues);

// The foreground of two 8-bit BGR images of one size: 255 where the grey (as cv::cvtColor gives
// it) of their absolute difference is above threshold, 0 elsewhere, exactly what cv::absdiff,
// cv::cvtColor and cv::threshold (binary, 255) give one after another. In one pass without the
// intermediate images, which is cheaper where most pixels are within the threshold in every
// channel; OnePassUnlessCrowded finishes an image where many are not by the library's passes.
// Returns whether the library's passes did (part of) the work. out is made 8-bit, one channel, of
// their size (a region of a larger image of that size and type stays in place).
enum class GreyPasses { OnePass, OnePassUnlessCrowded, Library };
bool thresholdGreyDifference(const cv::Mat& a, const cv::Mat& b, int threshold, cv::Mat& out,
                             GreyPasses passes = GreyPasses::OnePassUnlessCrowded);

// The size cv::resize derives from the factor 1/n (empty when the image is smaller than n).
cv::Size analysisSize(const cv::Size& full, int n);
