#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <thread>
#include <vector>

#include "MjpegAvi.h"
#include "Overlay.h"

// Writes the tracked video: each frame with the tracking overlay blended onto it.
//
// The frames go into a temporary file beside the target, which close() renames into place: an
// earlier video of that name stays until the new one is complete, and a run that ends without
// close() (an error, an interrupt) removes the temporary and leaves nothing half-written.
//
// The container follows the file's suffix: ".avi" holds Motion JPEG (every frame a JPEG, decoded
// everywhere, larger files; written by MjpegAviWriter, so that hours of video stay readable);
// ".mp4" holds H.264 ("avc1"), falling back to MPEG-4 Visual ("mp4v") when this machine's FFmpeg
// has no H.264 encoder. Other suffixes are refused.
//
// Encoding runs on threads of its own while the caller tracks the next frame: write() copies the
// frame into one of a few buffers and queues it, waiting only while all of them are queued, so
// memory stays at a few frames a thread. Given a snapshot of the tracks instead of a drawn
// overlay, the overlay is drawn there too. Several frames are drawn (and for ".avi" compressed)
// at once, one a thread, and reach the file in the order they were written. An encoder failure
// is reported by the next write(), by finish() or by close(), which then return false as write()
// would have.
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
  bool isOpened() const { return opened_; }

  // Blends overlay (4 channels stored red, green, blue, alpha, as the tracker's
  // visualizationImage holds it) onto frame (8-bit BGR or grey) and appends the result. An empty
  // overlay writes the frame as it is. Neither is used after the call returns. Returns false with
  // *error set when the frame or overlay does not fit the video, the writer is not open, or
  // encoding an earlier frame failed.
  bool write(const cv::Mat& frame, const cv::Mat& overlayRgba, QString* error = nullptr);
  // The same with the overlay drawn from tracks (as drawTrackOverlay draws it) with the models and
  // settings given to drawOverlays().
  bool write(const cv::Mat& frame, OverlaySnapshot tracks, QString* error = nullptr);
  // The models and settings the overlays of snapshots are drawn with; called before writing them
  // (not while frames are queued).
  void drawOverlays(std::vector<Model> models, const OverlaySettings& settings);

  // Waits until every frame written is encoded. Returns false with *error set, as write() does,
  // when one could not be.
  bool finish(QString* error = nullptr);

  // Finishes the file and puts it in place. Returns false with *error (when given) set when the
  // video could not be completed; the temporary is removed then. Nothing to do when not open.
  bool close(QString* error = nullptr);
  // Drops the frames written so far: the temporary is removed, the target left as it was. Also
  // done on destruction of a writer that was not closed.
  void discard();

  // Frame with overlay blended on it: 8-bit BGR of the frame's size.
  static cv::Mat blend(const cv::Mat& frame, const cv::Mat& overlayRgba);
  // The same into out, whose pixels are reused when it has the frame's size (out may be frame
  // itself when that is BGR). Given the overlay's footprint (of its size), only the pixels in it
  // are blended: the overlay is transparent elsewhere.
  static void blendInto(const cv::Mat& frame, const cv::Mat& overlayRgba, cv::Mat& out,
                        const OverlayFootprint* footprint = nullptr);

  // The codec chosen by open(), as a four-character code ("MJPG", "avc1", "mp4v").
  QString codec() const { return codec_; }

  // Replaces the encoder for the frames written from now on (called on the appending thread with
  // each blended frame, in order; what it throws fails the video as an encoder error does). For
  // tests.
  void setEncoder(std::function<void(const cv::Mat& blended)> encode);

 private:
  // A frame on its way to the file: blended already, or with the snapshot to draw.
  struct Pending {
    std::uint64_t sequence = 0;  // its place in the video
    cv::Mat frame;               // 8-bit BGR
    OverlaySnapshot tracks;
    bool toDraw = false;
    std::vector<uchar> jpeg;  // the frame compressed, for a Motion JPEG file
  };
  bool checkFrame(const cv::Mat& frame, QString* error) const;
  bool queue(const cv::Mat& frame, const cv::Mat& overlayRgba, OverlaySnapshot tracks, bool toDraw,
             QString* error);
  void startEncoding();
  void stopEncoding();
  void notifyAll();
  void runPreparing();
  void runAppending();
  void prepare(Pending& pending, cv::Mat& overlay, OverlayFootprint& footprint, bool compress);
  void append(Pending& pending);
  void closeFile();
  bool refuse(const QString& reason, QString* error) const;

  cv::VideoWriter writer_;               // ".mp4": the library's encoder
  std::unique_ptr<MjpegAviWriter> avi_;  // ".avi": frames compressed here, in parallel
  bool opened_ = false;
  cv::Size size_;
  QString path_;
  QString temporary_;
  QString codec_;

  // Between the caller, the preparing threads and the appending thread, under mutex_. Frames
  // are drawn and compressed on several threads at once, each taking the oldest queued, and
  // appended to the file one at a time in the order they were written.
  std::mutex mutex_;
  // Each waiter has its own signal, so that a frame's every step wakes only the thread it is for.
  std::condition_variable queuedChanged_;    // the preparing threads wait for a frame
  std::condition_variable preparedChanged_;  // the appending thread waits for the next frame
  std::condition_variable returned_;         // the caller waits for a buffer or the last frame
  std::vector<cv::Mat> spare_;               // buffers free for the next frame
  std::deque<Pending> queued_;  // frames waiting to be drawn on and compressed, oldest first
  std::map<std::uint64_t, Pending> prepared_;  // frames ready for the file, by sequence
  std::uint64_t written_ = 0;                  // frames queued so far
  std::uint64_t appended_ = 0;                 // frames taken by the appending thread so far
  std::vector<Model> models_;                  // what snapshots are drawn with
  OverlaySettings settings_;
  bool appending_ = false;  // the appending thread holds a frame
  bool stopping_ = false;
  bool discarding_ = false;  // frames pass through undone
  QString failure_;          // the first drawing or encoding error; frames after it are dropped
  std::function<void(const cv::Mat&)> encode_;
  std::vector<std::thread> preparers_;
  std::thread appender_;
};
