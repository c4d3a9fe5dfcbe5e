#include "FrameRunner.h"

#include "ICPTracker.h"

FrameRunner::FrameRunner(cv::VideoCapture& capture, ICPTracker& tracker, bool readAhead)
    : capture_(capture), tracker_(tracker), readAhead_(readAhead) {}

void FrameRunner::watchFrameSize(const QString& path) {
  // The playback's reading thread holds the watch it was started with.
  if (playback_) return;
  sizeWatch_ = std::make_unique<FrameSizeWatch>(path);
}

FrameRead FrameRunner::track(FrameRead read) {
  if (read.status != FrameRead::Frame) return read;
  if (read.frameNumber <= lastNumber_) read.frameNumber = lastNumber_ + 1;
  lastNumber_ = read.frameNumber;
  lastPassedOver_ = read.frameNumber <= resumeAfter_;
  if (!lastPassedOver_) tracker_.trackFrame(frame_, read.frameNumber, read.timeMs);
  ++tracked_;
  return read;
}

FrameRead FrameRunner::next() {
  if (!playback_)
    playback_ = std::make_unique<FramePrefetcher>(capture_, readAhead_, sizeWatch_.get());
  return track(playback_->next(frame_));
}

double FrameRunner::position() const {
  return playback_ ? playback_->position() : capture_.get(cv::CAP_PROP_POS_FRAMES);
}

double FrameRunner::frameCount() const {
  return playback_ ? playback_->frameCount() : capture_.get(cv::CAP_PROP_FRAME_COUNT);
}

FrameRunner::Outcome FrameRunner::run(const std::function<bool()>& stopRequested,
                                      const std::function<void()>& afterFrame) {
  const auto stopNow = [&] { return stopRequested && stopRequested(); };
  // A stop before the first frame reads nothing, as without the read-ahead.
  if (stopNow()) return {FrameRead::Frame, true};
  // Lives for this run only: leaving it, by return or exception, ends the reading thread.
  FramePrefetcher reader(capture_, readAhead_, sizeWatch_.get());
  for (;;) {
    const FrameRead read = track(reader.next(frame_));
    if (read.status != FrameRead::Frame) return {read.status, false};
    if (afterFrame && !lastPassedOver_) afterFrame();
    if (stopNow()) return {FrameRead::Frame, true};
  }
}
