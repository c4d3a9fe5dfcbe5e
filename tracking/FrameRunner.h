#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

class ICPTracker;

// The frame protocol every front end follows: the input check has read the first frame, then
// each step reads one frame and numbers it by the capture position after the read (so frame
// numbers count from 1), until the position reaches the last frame index the video announces
// (or, without an announced count, until the decoder stops).

struct FrameRead {
  enum Status {
    Frame,       // frame holds the next frame, numbered frameNumber
    End,         // the video has been read to its end
    Unreadable,  // the decoder gave no frame before the announced end
  };
  Status status = End;
  int frameNumber = 0;
};

// True when the container's frame count can be believed (raw streams report none or nonsense).
bool frameCountKnown(double frameCount);

// Reads the next frame of capture into frame. Without a believable frame count the video is read
// until the decoder stops, and that is its end.
FrameRead readNextFrame(cv::VideoCapture& capture, cv::Mat& frame);

// Feeds the frames of one capture to one tracker.
class FrameRunner {
 public:
  FrameRunner(cv::VideoCapture& capture, ICPTracker& tracker);

  // Reads, numbers and tracks one frame; returns what the read gave.
  FrameRead step();

  // Steps until the end of the video, an unreadable frame or a stop request (checked before
  // every frame). afterFrame, when given, is called after each tracked frame.
  struct Outcome {
    FrameRead::Status ended = FrameRead::End;
    bool stopped = false;
  };
  Outcome run(const std::function<bool()>& stopRequested = {},
              const std::function<void()>& afterFrame = {});

  int framesTracked() const { return tracked_; }
  const cv::Mat& frame() const { return frame_; }

 private:
  cv::VideoCapture& capture_;
  ICPTracker& tracker_;
  cv::Mat frame_;
  int tracked_ = 0;
  int lastNumber_ = 1;  // the first frame, read by the input check
};
