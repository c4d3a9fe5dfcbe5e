#include "FrameRunner.h"

#include <cmath>

#include "ICPTracker.h"

bool frameCountKnown(double frameCount) {
  return std::isfinite(frameCount) && frameCount >= 1 && frameCount < 1e9;
}

FrameRead readNextFrame(cv::VideoCapture& capture, cv::Mat& frame) {
  const double frameCount = capture.get(cv::CAP_PROP_FRAME_COUNT);
  const bool known = frameCountKnown(frameCount);
  const double position = capture.get(cv::CAP_PROP_POS_FRAMES);
  if (known && position >= frameCount - 1) return {FrameRead::End, 0};
  if (!capture.read(frame) || frame.empty()) {
    // Without an announced end, the decoder stopping is the end.
    return {known ? FrameRead::Unreadable : FrameRead::End, 0};
  }
  const double after = capture.get(cv::CAP_PROP_POS_FRAMES);
  // Streams without an index may not report a position either; frames then count on from the
  // first, which the input check has read.
  const int number = after >= 1 ? static_cast<int>(after) : 0;
  return {FrameRead::Frame, number};
}

FrameRunner::FrameRunner(cv::VideoCapture& capture, ICPTracker& tracker)
    : capture_(capture), tracker_(tracker) {}

FrameRead FrameRunner::step() {
  FrameRead read = readNextFrame(capture_, frame_);
  if (read.status != FrameRead::Frame) return read;
  if (read.frameNumber <= lastNumber_) read.frameNumber = lastNumber_ + 1;
  lastNumber_ = read.frameNumber;
  tracker_.trackFrame(frame_, read.frameNumber);
  ++tracked_;
  return read;
}

FrameRunner::Outcome FrameRunner::run(const std::function<bool()>& stopRequested,
                                      const std::function<void()>& afterFrame) {
  for (;;) {
    if (stopRequested && stopRequested()) return {FrameRead::Frame, true};
    const FrameRead read = step();
    if (read.status != FrameRead::Frame) return {read.status, false};
    if (afterFrame) afterFrame();
  }
}
