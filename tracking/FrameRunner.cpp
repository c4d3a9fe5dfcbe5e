#include "FrameRunner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "CpuAllotment.h"
#include "ICPTracker.h"
#include "StageTimes.h"

TaskAside::TaskAside() : thread_(&TaskAside::work, this) {}

TaskAside::~TaskAside() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TaskAside::start(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    busy_ = true;
    error_ = nullptr;
  }
  changed_.notify_all();
}

void TaskAside::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void TaskAside::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || busy_; });
    if (stopping_) return;
    const std::function<void()> task = std::move(task_);
    lock.unlock();
    std::exception_ptr error;
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    error_ = error;
    busy_ = false;
    changed_.notify_all();
  }
}

namespace {

// With stage times enabled, a run starts them afresh and prints them when it ends.
class StageReport {
 public:
  explicit StageReport(const int& framesTracked) : framesTracked_(framesTracked) {
    if (StageTimes::enabled()) StageTimes::reset();
  }
  ~StageReport() {
    if (!StageTimes::enabled()) return;
    qCDebug(lcStages).noquote() << "stages of" << framesTracked_ << "frames:";
    for (const QString& line : StageTimes::report(framesTracked_))
      qCDebug(lcStages).noquote() << " " << line;
  }
  StageReport(const StageReport&) = delete;
  StageReport& operator=(const StageReport&) = delete;

 private:
  const int& framesTracked_;
};

}  // namespace

FrameRunner::FrameRunner(cv::VideoCapture& capture, ICPTracker& tracker, bool readAhead,
                         bool detectAhead)
    : capture_(capture), tracker_(tracker), readAhead_(readAhead), detectAhead_(detectAhead) {}

bool FrameRunner::detectAheadByDefault() {
  // With two CPUs decoding takes one, and detecting beside the tracking only shares the other:
  // on two CPUs of a shared machine 50 ants of 65 px at 1280 x 720 (1/4) tracked at 0.38 of
  // decoding speed with it and at 0.47 to 0.50 without.
  constexpr int kFewestCpus = 3;
  const char* setting = std::getenv("VANTREL_DETECT_AHEAD");
  if (setting && std::strcmp(setting, "0") == 0) return false;
  return allottedThreadsOfProcess() >= kFewestCpus;
}

void FrameRunner::watchFrameSize(const QString& path) {
  // The playback's reading thread holds the watch it was started with.
  if (playback_) return;
  sizeWatch_ = std::make_unique<FrameSizeWatch>(path);
}

void FrameRunner::number(FrameRead& read) {
  if (read.frameNumber <= lastNumber_) read.frameNumber = lastNumber_ + 1;
  lastNumber_ = read.frameNumber;
  lastPassedOver_ = read.frameNumber <= resumeAfter_;
}

FrameRead FrameRunner::track(FrameRead read) {
  if (read.status != FrameRead::Frame) return read;
  number(read);
  if (!lastPassedOver_) {
    const StageTimer tracking(Stage::Tracking);
    tracker_.trackFrame(frame_, read.frameNumber, read.timeMs);
  }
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
  // Declared before the reader: its report follows the reading thread's end.
  const StageReport report(tracked_);
  // Lives for this run only: leaving it, by return or exception, ends the reading thread.
  FramePrefetcher reader(capture_, readAhead_, sizeWatch_.get());
  if (detectAhead_ && reader.readsAhead()) return runDetectingAhead(reader, stopNow, afterFrame);
  for (;;) {
    const FrameRead read = track(reader.next(frame_));
    if (read.status != FrameRead::Frame) return {read.status, false};
    if (afterFrame && !lastPassedOver_) afterFrame();
    if (stopNow()) return {FrameRead::Frame, true};
  }
}

FrameRunner::Outcome FrameRunner::runDetectingAhead(FramePrefetcher& reader,
                                                    const std::function<bool()>& stopNow,
                                                    const std::function<void()>& afterFrame) {
  // The detections of frame_, and of following_ while they are worked out aside. Both outlive the
  // worker, which is destroyed first, waiting for a detection in progress.
  FrameDetections detected, followingDetected;
  TaskAside aside;
  FrameRead read = reader.next(frame_);
  for (;;) {
    if (read.status != FrameRead::Frame) return {read.status, false};
    number(read);
    // The tracker's own detection, where none was made aside (the first frame, after a failure or
    // changed options), is made here, before one is started aside: the detector does one frame at
    // a time. Should it fail, the cycle fails as it would have, and nothing is detected aside.
    if (!lastPassedOver_ && !tracker_.detectedAsNow(detected)) {
      try {
        detected = tracker_.detectFrame(frame_);
      } catch (...) {
        detected = FrameDetections();
      }
    }
    // The frame after this one, read (and detected, aside) while this one is tracked. What the
    // read throws is thrown after this frame, as without detecting ahead.
    FrameRead following;
    std::exception_ptr readFailed;
    try {
      following = reader.next(following_);
    } catch (...) {
      readFailed = std::current_exception();
    }
    const bool detectFollowing = !readFailed && following.status == FrameRead::Frame &&
                                 std::max(following.frameNumber, lastNumber_ + 1) > resumeAfter_ &&
                                 (lastPassedOver_ || detected.made);
    followingDetected = FrameDetections();
    if (detectFollowing)
      aside.start([&] {
        const StageTimer detecting(Stage::DetectingAside);
        followingDetected = tracker_.detectFrame(following_);
      });
    // A detection aside that failed is made again by the cycle of its frame, which fails then.
    const auto waitAside = [&] {
      if (!detectFollowing) return;
      const StageTimer waited(Stage::WaitForDetectionAside);
      try {
        aside.wait();
      } catch (...) {
        followingDetected = FrameDetections();
      }
    };
    try {
      if (!lastPassedOver_) {
        const StageTimer tracking(Stage::Tracking);
        tracker_.trackFrame(frame_, read.frameNumber, read.timeMs, std::move(detected));
      }
    } catch (...) {
      waitAside();
      throw;
    }
    waitAside();
    ++tracked_;
    if (afterFrame && !lastPassedOver_) afterFrame();
    if (stopNow()) return {FrameRead::Frame, true};
    if (readFailed) std::rethrow_exception(readFailed);
    std::swap(frame_, following_);
    detected = std::move(followingDetected);
    read = following;
  }
}
