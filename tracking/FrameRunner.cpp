#include "FrameRunner.h"

#include "ICPTracker.h"

FrameRead readNextFrame(cv::VideoCapture& capture, cv::Mat& frame) {
  const double position = capture.get(cv::CAP_PROP_POS_FRAMES);
  const double frameCount = capture.get(cv::CAP_PROP_FRAME_COUNT);
  if (position >= frameCount - 1) return {FrameRead::End, 0};
  if (!capture.read(frame) || frame.empty()) return {FrameRead::Unreadable, 0};
  return {FrameRead::Frame, static_cast<int>(capture.get(cv::CAP_PROP_POS_FRAMES))};
}

FrameRunner::FrameRunner(cv::VideoCapture& capture, ICPTracker& tracker)
    : capture_(capture), tracker_(tracker) {}

FrameRead FrameRunner::step() {
  const FrameRead read = readNextFrame(capture_, frame_);
  if (read.status != FrameRead::Frame) return read;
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
