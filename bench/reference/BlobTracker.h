#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A reference tracker of the kind many labs run: the difference from the background,
// thresholded into blobs, and the blobs joined into tracks by a minimum-cost assignment to
// constant-velocity predictions. It shares no code with the Vantrel tracker, so that the two can
// be run side by side on the same arenas and scored by the same program.

// A model image as this tracker uses it: the file name, the opaque area (pixels with
// alpha > 200) and the body length (longest side of the box around those pixels).
struct BlobModel {
  std::string name;
  double area = 0;
  double length = 0;
};

// The filter and track settings, named after their keys in a Vantrel settings file.
struct BlobSettings {
  int threshold = 59;  // bgsubthresh: grey-level difference above which a pixel is foreground
  int blur = 1;        // blur: box size for frame and background before the difference (<= 1: none)
  int dilate = 0;      // dilate: radius of the dilation of the foreground (0: none)
  int lostLife = 10;   // trackdeath: frames a track coasts unseen before it is dropped
};

// One blob of the foreground: centroid, pixel count and principal axis in (-pi/2, pi/2]
// (image coordinates, y down, 0 along +x).
struct Blob {
  double x = 0, y = 0;
  double area = 0;
  double axis = 0;
};

// One row of the output: a track seen in a frame.
struct BlobTrackRow {
  int frame = 0;
  int id = 0;
  std::string kind;
  double x = 0, y = 0;
  double heading = 0;  // radians, atan2(dy, dx) in image coordinates
};

// The model images in `folder`: the regular, readable, not hidden files named *.png (any case),
// ordered by name ignoring case. A file that is no image, has no alpha channel or no opaque pixel
// is left out with a sentence in *leftOut. Returns false with a sentence when none is usable.
bool readBlobModels(const std::string& folder, std::vector<BlobModel>* models,
                    std::vector<std::string>* leftOut, std::string* error);

// The model sizes of one image (8 or 16 bit, grey with alpha or BGRA); false when the image has
// no alpha channel or no opaque pixel.
bool measureModel(const cv::Mat& image, BlobModel* model, std::string* why);

// Reads bgsubthresh, blur, dilate and trackdeath from the [General] group of an INI settings
// file into *settings; other keys and groups are ignored, missing keys keep their values.
// Returns false with a sentence when the file cannot be read or a value is no integer in range.
bool readBlobSettings(const std::string& path, BlobSettings* settings, std::string* error);

// Minimum-cost assignment (Hungarian method): for each row its column, -1 for the rows left
// without one when there are more rows than columns.
std::vector<int> minimumCostAssignment(const std::vector<std::vector<double>>& cost);

class BlobTracker {
 public:
  // background: 8-bit BGR; mask: empty, or 8-bit grey of the background's size whose non-zero
  // pixels are analysed; models: at least one.
  BlobTracker(const cv::Mat& background, const cv::Mat& mask, std::vector<BlobModel> models,
              const BlobSettings& settings);

  // Blobs of at least the minimum area in an 8-bit BGR frame of the background's size.
  std::vector<Blob> detect(const cv::Mat& frame);

  // Detects the blobs of `frame`, updates the tracks and returns the tracks seen in it, by id.
  // Frame indices must increase.
  std::vector<BlobTrackRow> track(const cv::Mat& frame, int frameIndex);

  // Half the opaque area of the smallest model, in pixels.
  double minimumArea() const { return minimumArea_; }
  // The body length of the largest model: a blob further than this from a track's predicted
  // position is never given to it.
  double gate() const { return gate_; }
  // The index of the model whose opaque area is closest to `area`.
  int kindOfArea(double area) const;

 private:
  struct Track {
    int id = 0;
    double x = 0, y = 0;    // last measured position
    double vx = 0, vy = 0;  // pixels per frame
    double heading = 0;
    int lastFrame = 0;  // frame of the last measurement
    int hits = 0;
    std::vector<int> kindVotes;
  };

  void update(Track& track, const Blob& blob, int frameIndex);
  int kindOf(const Track& track) const;

  cv::Mat background_;
  cv::Mat mask_;
  std::vector<BlobModel> models_;
  BlobSettings settings_;
  double minimumArea_ = 0;
  double gate_ = 0;
  std::vector<Track> tracks_;
  int nextId_ = 0;

  cv::Mat blurredBackground_, blurredFrame_, difference_, foreground_, labels_, stats_, centroids_;
};
