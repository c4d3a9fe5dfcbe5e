#include "FramePrefetcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "StageTimes.h"

bool frameCountKnown(double frameCount) {
  return std::isfinite(frameCount) && frameCount >= 1 && frameCount < 1e9;
}

namespace {

// The frame the capture has just read, numbered by the capture position after the read, with the
// decoder's time of it. Streams without an index may not report a position either; frames then
// count on from the first, which the input check has read.
FrameRead frameJustRead(cv::VideoCapture& capture) {
  const double after = capture.get(cv::CAP_PROP_POS_FRAMES);
  return {FrameRead::Frame, after >= 1 ? static_cast<int>(after) : 0,
          capture.get(cv::CAP_PROP_POS_MSEC)};
}

// Drops the picture's memory from every cache (it stays as it is in memory): a later write into
// it then finds no copy held by another core.
void evictFromCaches(const cv::Mat& picture) {
#if defined(__SSE2__)
  constexpr std::size_t kLine = 64;  // a larger line is evicted whole by any of its parts
  for (int r = 0; r < picture.rows; ++r) {
    const uchar* row = picture.ptr<uchar>(r);
    const std::size_t bytes = picture.cols * picture.elemSize();
    for (std::size_t k = 0; k < bytes; k += kLine) _mm_clflush(row + k);
    _mm_clflush(row + bytes - 1);
  }
#else
  (void)picture;
#endif
}

}  // namespace

FrameRead readNextFrame(cv::VideoCapture& capture, cv::Mat& frame) {
  const double frameCount = capture.get(cv::CAP_PROP_FRAME_COUNT);
  const bool known = frameCountKnown(frameCount);
  const double position = capture.get(cv::CAP_PROP_POS_FRAMES);
  if (known && position >= frameCount - 1) return {FrameRead::End, 0};
  if (!capture.read(frame) || frame.empty()) {
    // Without an announced end, the decoder stopping is the end.
    return {known ? FrameRead::Unreadable : FrameRead::End, 0};
  }
  return frameJustRead(capture);
}

FrameRead FrameSequence::next(cv::Mat& frame, double* position) {
  const auto sizeChanged = [&] {
    frame.release();
    *position = lastPosition_;
    return FrameRead{FrameRead::SizeChanged, sizeWatch_->changedAt()};
  };
  if (sizeWatch_ && sizeWatch_->changedAt() > 0) return sizeChanged();
  const FrameRead read = nextInOrder(frame, position);
  if (read.status != FrameRead::Frame || !sizeWatch_) return read;
  // The k-th frame handed out is the (k + 1)-th decoded: the first was read by the input check.
  if (sizeWatch_->changedBy(++framesHandedOut_ + 1)) return sizeChanged();
  return read;
}

FrameRead FrameSequence::nextInOrder(cv::Mat& frame, double* position) {
  if (!pastAnnouncedEnd_) {
    FrameRead read = readNextFrame(capture_, frame);
    *position = capture_.get(cv::CAP_PROP_POS_FRAMES);
    lastPosition_ = *position;
    noteFrameTime(read);
    if (read.status == FrameRead::Unreadable && endReachedInTime()) read = FrameRead();
    if (read.status != FrameRead::End || !frameCountKnown(capture_.get(cv::CAP_PROP_FRAME_COUNT)))
      return read;
    // The announced end: the last announced frame, if the decoder has it, is held back.
    pastAnnouncedEnd_ = true;
    heldRead_ = readOn(held_, &heldPosition_);
  }
  FrameRead following;
  double followingPosition = lastPosition_;
  if (heldRead_.status == FrameRead::Frame) following = readOn(frame, &followingPosition);
  if (following.status != FrameRead::Frame) {
    // What is held was the last frame: it is not handed out.
    held_.release();
    heldRead_ = FrameRead();
    frame.release();
    *position = lastPosition_;
    return {FrameRead::End, 0};
  }
  // A frame follows the one held, so that one is handed out and the new one held in its place.
  std::swap(frame, held_);
  std::swap(following, heldRead_);
  *position = heldPosition_;
  heldPosition_ = followingPosition;
  lastPosition_ = *position;
  return following;
}

FrameRead FrameSequence::readOn(cv::Mat& frame, double* position) {
  bool read = false;
  try {
    read = capture_.read(frame) && !frame.empty();
  } catch (const cv::Exception&) {
    read = false;
  }
  if (!read) return {FrameRead::End, 0};
  *position = capture_.get(cv::CAP_PROP_POS_FRAMES);
  return frameJustRead(capture_);
}

void FrameSequence::noteFrameTime(const FrameRead& read) {
  if (read.status != FrameRead::Frame || !std::isfinite(read.timeMs) || read.timeMs < 0) return;
  if (lastTimeMs_ >= 0)
    longestIntervalMs_ = std::max(longestIntervalMs_, read.timeMs - lastTimeMs_);
  lastTimeMs_ = read.timeMs;
}

// A container that gives only a duration announces as many frames as its nominal rate fits into
// it; with a variable frame rate that is more frames than it holds. Such a video is whole when
// its last frame stands at the announced end in time, within two of its longest frame intervals.
// A recording cut off short of its end stops well before it, and stays unreadable.
bool FrameSequence::endReachedInTime() const {
  const double rate = capture_.get(cv::CAP_PROP_FPS);
  const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
  if (lastTimeMs_ < 0 || longestIntervalMs_ <= 0 || !(rate > 0) || !std::isfinite(rate))
    return false;
  const double announcedLastMs = (count - 1) * 1000.0 / rate;
  return lastTimeMs_ + 2 * longestIntervalMs_ >= announcedLastMs;
}

std::size_t FramePrefetcher::framesAheadOf(std::size_t frameBytes) {
  if (frameBytes == 0) return 1;
  return std::clamp<std::size_t>(kBytesAhead / frameBytes, 1, kFramesAhead);
}

bool FramePrefetcher::readAheadByDefault() {
  const char* setting = std::getenv("VANTREL_READ_AHEAD");
  return !(setting && std::strcmp(setting, "0") == 0);
}

FramePrefetcher::FramePrefetcher(cv::VideoCapture& capture, bool readAhead,
                                 FrameSizeWatch* sizeWatch)
    : capture_(capture),
      sequence_(capture, sizeWatch),
      position_(capture.get(cv::CAP_PROP_POS_FRAMES)),
      frameCount_(capture.get(cv::CAP_PROP_FRAME_COUNT)) {
  if (readAhead) worker_ = std::thread(&FramePrefetcher::work, this);
}

FramePrefetcher::~FramePrefetcher() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

FramePrefetcher::Read FramePrefetcher::readNow(cv::Mat into) {
  Read result;
  result.frame = std::move(into);
  try {
    result.read = sequence_.next(result.frame, &result.position);
  } catch (...) {
    result.error = std::current_exception();
  }
  if (result.error || result.read.status != FrameRead::Frame) result.frame.release();
  return result;
}

FrameRead FramePrefetcher::next(cv::Mat& frame) {
  // The caller is done with the picture handed out before; when nobody else holds it, its memory
  // takes the next picture (reading into a fresh buffer every frame costs page faults).
  cv::Mat spare;
  if (frame.u && frame.u->refcount == 1) spare = std::move(frame);
  frame.release();
  Read result;
  if (!worker_.joinable()) {
    result = readNow(std::move(spare));
  } else {
    if (!spare.empty() && waitedForLast_) evictFromCaches(spare);
    std::unique_lock<std::mutex> lock(mutex_);
    // The worker stops reading ahead only after a read that gave no frame, which it queues last:
    // once that is handed out, asking for more reads again, as a plain read would.
    if (waiting_.empty()) readWanted_ = true;
    if (!spare.empty()) spares_.push_back(std::move(spare));
    changed_.notify_all();
    waitedForLast_ = waiting_.empty();
    StageTimer waited(Stage::WaitForFrame);
    changed_.wait(lock, [this] { return !waiting_.empty(); });
    waited.stop();
    result = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // A place in the queue is free: the worker reads on if it was waiting for one.
    changed_.notify_all();
  }
  if (result.error) std::rethrow_exception(result.error);
  position_ = result.position;
  frame = std::move(result.frame);
  return result.read;
}

void FramePrefetcher::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    StageTimer waited(Stage::DecoderWaitsForRoom);
    changed_.wait(lock,
                  [this] { return stopping_ || (readWanted_ && waiting_.size() < framesAhead_); });
    waited.stop();
    if (stopping_) return;
    cv::Mat into;
    if (!spares_.empty()) {
      into = std::move(spares_.back());
      spares_.pop_back();
    }
    lock.unlock();
    StageTimer decoding(Stage::Decoding);
    Read result = readNow(std::move(into));
    decoding.stop();
    lock.lock();
    // Past the end or a failed read, reading on is up to the consumer, as with a plain read.
    readWanted_ = !result.error && result.read.status == FrameRead::Frame;
    if (readWanted_) framesAhead_ = framesAheadOf(result.frame.total() * result.frame.elemSize());
    waiting_.push_back(std::move(result));
    changed_.notify_all();
  }
}
