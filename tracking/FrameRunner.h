#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "FramePrefetcher.h"
#include "FrameSizeWatch.h"

class ICPTracker;

// One task at a time on a thread kept for the worker's life: the caller starts a task, does
// something else and waits for it. Destroying the worker waits for a task in progress; no
// thread is left behind.
class TaskAside {
 public:
  TaskAside();
  ~TaskAside();
  TaskAside(const TaskAside&) = delete;
  TaskAside& operator=(const TaskAside&) = delete;

  // Starts task on the worker's thread; the task before must have been waited for.
  void start(std::function<void()> task);
  // Waits for the task started last, if any; rethrows what it threw.
  void wait();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;  // started, not yet done
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: started once everything above is set
};

// Feeds the frames of one capture to one tracker, numbered as the frame protocol says (see
// FramePrefetcher.h) and never twice the same number. The batch tool runs a whole video (run);
// the window plays it a frame a call (next). One runner uses one of the two.
class FrameRunner {
 public:
  // readAhead: whether run() decodes the next frame on a second thread while it tracks one (see
  // FramePrefetcher; the results are the same either way, VANTREL_READ_AHEAD=0 switches the
  // default off for comparison). detectAhead: whether run() also detects the next frame on a
  // third thread while it tracks one, which the detection of a frame allows, as it reads nothing
  // of the tracks (the same results; with the read-ahead only; by default where the process is
  // allotted three CPUs or more, and VANTREL_DETECT_AHEAD=0 switches it off).
  FrameRunner(cv::VideoCapture& capture, ICPTracker& tracker,
              bool readAhead = FramePrefetcher::readAheadByDefault(),
              bool detectAhead = detectAheadByDefault());

  // False when VANTREL_DETECT_AHEAD is set to 0 or the process is allotted fewer than three
  // CPUs (see allottedThreadsOfProcess).
  static bool detectAheadByDefault();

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

  // Playback: reads the next frame and tracks it, while the frame after it is read ahead (with
  // the read-ahead). The reader lives as long as the runner, through pauses; while it lives the
  // capture must not be used otherwise. Rethrows what the read or the cycle threw.
  FrameRead next();
  // Where playback stands: the capture position after the frame handed out last, and the frame
  // count the capture announces.
  double position() const;
  double frameCount() const;

  // Watches the packets of the video at path for a change of frame size (see FrameSizeWatch), on
  // the reading thread: the frame where it changes is not tracked, and the run ends there with
  // SizeChanged. Called before the first frame is read.
  void watchFrameSize(const QString& path);
  const FrameSizeWatch* sizeWatch() const { return sizeWatch_.get(); }

  // Continuing a run from a checkpoint: the frames up to and including frameNumber are read and
  // numbered as before but not tracked (the tracker holds their state already), and count as
  // tracked; afterFrame is not called for them. Decoding every frame, rather than seeking, gives
  // the same frames and numbers with every codec. Called before the first frame is read.
  void resumeAfter(int frameNumber) { resumeAfter_ = frameNumber; }

  int framesTracked() const { return tracked_; }
  // The number of the frame tracked (or passed over while resuming) last; 1 before any.
  int lastFrameNumber() const { return lastNumber_; }
  const cv::Mat& frame() const { return frame_; }

 private:
  // Numbers and tracks what a read gave, if it gave a frame.
  FrameRead track(FrameRead read);
  // Numbers a frame read, as the frame after the last one at least.
  void number(FrameRead& read);
  Outcome runDetectingAhead(FramePrefetcher& reader, const std::function<bool()>& stopNow,
                            const std::function<void()>& afterFrame);

  cv::VideoCapture& capture_;
  ICPTracker& tracker_;
  bool readAhead_;
  bool detectAhead_;
  // The watch before the playback that reads it on its thread: members end in reverse order, so
  // the playback's reading thread has ended before the watch goes.
  std::unique_ptr<FrameSizeWatch> sizeWatch_;
  std::unique_ptr<FramePrefetcher> playback_;
  cv::Mat frame_;
  cv::Mat following_;  // while detecting ahead: the frame after frame_
  int tracked_ = 0;
  int lastNumber_ = 1;  // the first frame, read by the input check
  int resumeAfter_ = 0;
  bool lastPassedOver_ = false;  // the last frame was one before resumeAfter_
};
