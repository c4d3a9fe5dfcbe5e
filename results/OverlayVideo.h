#pragma once

#include <QString>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// Writes the tracked video: each frame with the tracking overlay blended onto it.
//
// The frames go into a temporary file beside the target, which close() renames into place: an
// earlier video of that name stays until the new one is complete, and a run that ends without
// close() (an error, an interrupt) removes the temporary and leaves nothing half-written.
//
// The container follows the file's suffix: ".avi" holds Motion JPEG (every frame a JPEG, decoded
// everywhere, larger files); ".mp4" holds H.264 ("avc1"), falling back to MPEG-4 Visual ("mp4v")
// when this machine's FFmpeg has no H.264 encoder. Other suffixes are refused.
class OverlayVideoWriter {
 public:
  OverlayVideoWriter() = default;
  ~OverlayVideoWriter();
  OverlayVideoWriter(const OverlayVideoWriter&) = delete;
  OverlayVideoWriter& operator=(const OverlayVideoWriter&) = delete;

  // Opens path for frames of frameSize at framesPerSecond (the input video's rate). Returns
  // false with *error (when given) set to a sentence when the file cannot be written.
  bool open(const QString& path, cv::Size frameSize, double framesPerSecond,
            QString* error = nullptr);
  bool isOpened() const { return writer_.isOpened(); }

  // Blends overlay (4 channels stored red, green, blue, alpha, as the tracker's
  // visualizationImage holds it) onto frame (8-bit BGR or grey) and appends the result. An empty
  // overlay writes the frame as it is. Returns false with *error set when the frame or overlay
  // does not fit the video, or the writer is not open.
  bool write(const cv::Mat& frame, const cv::Mat& overlayRgba, QString* error = nullptr);

  // Finishes the file and puts it in place. Returns false with *error (when given) set when the
  // video could not be completed; the temporary is removed then. Nothing to do when not open.
  bool close(QString* error = nullptr);
  // Drops the frames written so far: the temporary is removed, the target left as it was. Also
  // done on destruction of a writer that was not closed.
  void discard();

  // Frame with overlay blended on it: 8-bit BGR of the frame's size.
  static cv::Mat blend(const cv::Mat& frame, const cv::Mat& overlayRgba);

  // The codec chosen by open(), as a four-character code ("MJPG", "avc1", "mp4v").
  QString codec() const { return codec_; }

 private:
  cv::VideoWriter writer_;
  cv::Size size_;
  QString path_;
  QString temporary_;
  QString codec_;
};
