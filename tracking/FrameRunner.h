#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "FramePrefetcher.h"

class ICPTracker;

// Feeds the frames of one capture to one tracker.
class FrameRunner {
 public:
  // readAhead: whether run() decodes the next frame on a second thread while it tracks one (see
  // FramePrefetcher; the results are the same either way, VANTREL_READ_AHEAD=0 switches the
  // default off for comparison).
  FrameRunner(cv::VideoCapture& capture, ICPTracker& tracker,
              bool readAhead = FramePrefetcher::readAheadByDefault());

  // Reads, numbers and tracks one frame on the calling thread; returns what the read gave.
  FrameRead step();

  // Steps until the end of the video, an unreadable frame or a stop request (checked before
  // every frame). afterFrame, when given, is called after each tracked frame. With the read-ahead
  // the next frame is read while one is tracked; when run returns or throws, the reading thread
  // has ended, and a frame read ahead but not tracked (after a stop) is dropped.
  struct Outcome {
    FrameRead::Status ended = FrameRead::End;
    bool stopped = false;
  };
  Outcome run(const std::function<bool()>& stopRequested = {},
              const std::function<void()>& afterFrame = {});

  int framesTracked() const { return tracked_; }
  const cv::Mat& frame() const { return frame_; }

 private:
  // Numbers and tracks what a read gave, if it gave a frame.
  FrameRead track(FrameRead read);

  cv::VideoCapture& capture_;
  ICPTracker& tracker_;
  bool readAhead_;
  cv::Mat frame_;
  int tracked_ = 0;
  int lastNumber_ = 1;  // the first frame, read by the input check
};
