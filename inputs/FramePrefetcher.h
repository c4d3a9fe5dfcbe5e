#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <thread>
#include <vector>

#include "FrameSizeWatch.h"

// The frame protocol every front end follows: the input check has read the first frame, then
// each step reads one frame and numbers it by the capture position after the read (so frame
// numbers count from 1), until the position reaches the last frame index the video announces
// (or, without an announced count, until the decoder stops); the last frame is not tracked. When
// the decoder gives frames beyond the announced count, they are read to its end (FrameSequence).

struct FrameRead {
  enum Status {
    Frame,        // frame holds the next frame, numbered frameNumber
    End,          // the video has been read to its end
    Unreadable,   // the decoder gave no frame before the announced end
    SizeChanged,  // the video's frame size changes at frameNumber: nothing from there is tracked
  };
  Status status = End;
  int frameNumber = 0;
  // The decoder's presentation time of the frame, in ms from the video's start (the capture's
  // position in time right after the read); negative when the decoder gives none.
  double timeMs = -1;
};

// True when the container's frame count can be believed (raw streams report none or nonsense).
bool frameCountKnown(double frameCount);

// Reads the next frame of capture into frame. Without a believable frame count the video is read
// until the decoder stops, and that is its end.
FrameRead readNextFrame(cv::VideoCapture& capture, cv::Mat& frame);

// The frames of one capture in the order of the frame protocol, with an announced frame count
// taken as a hint rather than a promise. Containers may announce fewer frames than they hold (a
// duration written too short, an estimate from the bit rate); stopping there would drop the rest
// of the video in silence. So at the announced end one more frame is read: when the decoder
// gives none, the count was right and the frames end as readNextFrame ends them. When it gives
// one, reading goes on to the decoder's end, one frame behind it, so that the last frame the
// decoder gives is not handed out, just as the last announced frame is not.
//
// With a FrameSizeWatch, the frame whose packet announces another size than the first frame's is
// not handed out: from there on every read ends with SizeChanged, numbered with that frame.
class FrameSequence {
 public:
  explicit FrameSequence(cv::VideoCapture& capture, FrameSizeWatch* sizeWatch = nullptr)
      : capture_(capture), sizeWatch_(sizeWatch) {}

  // The next frame into frame (its memory is reused when it fits). *position gets the capture
  // position after the frame's own read; at the end, the position of the last frame handed out.
  FrameRead next(cv::Mat& frame, double* position);

 private:
  FrameRead nextInOrder(cv::Mat& frame, double* position);
  // A plain read past the announced end: a decoder that gives nothing, or throws, has ended.
  FrameRead readOn(cv::Mat& frame, double* position);
  // Whether a video whose decoder stopped before the announced count has in fact been read to
  // its end in time (see next()).
  bool endReachedInTime() const;
  void noteFrameTime(const FrameRead& read);

  cv::VideoCapture& capture_;
  FrameSizeWatch* sizeWatch_;
  int framesHandedOut_ = 0;
  bool pastAnnouncedEnd_ = false;
  double lastPosition_ = 0;
  double lastTimeMs_ = -1;
  double longestIntervalMs_ = 0;  // between consecutive frames read so far
  // Past the announced end: the frame read but not yet handed out.
  cv::Mat held_;
  FrameRead heldRead_;
  double heldPosition_ = 0;
};

// Hands out the frames of a capture in order, as readNextFrame reads them, while a worker thread
// decodes the next frame: a front end tracks frame k while frame k + 1 is read. The capture sees
// the very same calls as with readNextFrame alone, only earlier; the frames and their numbers are
// the same. Up to kFramesAhead frames wait, read ahead, besides the one handed out: with one, a
// tracking thread that is faster on some frames and slower on others waits for the decoder on
// the fast ones, and on a busy machine for the decoder's thread to be woken. Large frames wait
// fewer, as many as kBytesAhead holds (at least one): four frames of 1920 x 1080 would add a
// tenth to the memory of a whole run.
//
// After a read that gave no frame (the end, an unreadable frame, an exception) nothing is read
// ahead: the next call of next() reads again, as a plain readNextFrame would.
//
// The picture handed out before is taken back as memory for a later read, unless someone else
// still holds it: frame buffers take turns, so reading ahead costs the frames waiting of memory.
// While the reading thread sets the pace (the frame before had to be waited for), the picture
// taken back is first evicted from the caches of the threads that read it: the decoder writes
// into it again some frames later, and every cache line another core still holds costs that
// write a round of invalidation (1280 x 720 frames decoded a sixth slower than alone while
// another thread read each of them, and within 4 % of alone when that thread then evicted them,
// 54 us a frame). A tracking thread that sets the pace itself does not spend its time on it.
//
// While the reader lives, its worker owns the capture: the capture must not be used otherwise until
// the reader is destroyed. Destroying it waits for a read in progress to finish and drops a frame
// read ahead; no thread is left behind.
//
// The read-ahead can be switched off for comparison: with readAhead false, or with the
// environment variable VANTREL_READ_AHEAD=0 for the default, next() reads on the calling thread
// and no worker is started.
class FramePrefetcher {
 public:
  static constexpr std::size_t kFramesAhead = 4;
  static constexpr std::size_t kBytesAhead = std::size_t{8} << 20;
  // How many frames of this many bytes may wait.
  static std::size_t framesAheadOf(std::size_t frameBytes);

  // sizeWatch, when given, is used by the reading thread only (see FrameSequence).
  explicit FramePrefetcher(cv::VideoCapture& capture, bool readAhead = readAheadByDefault(),
                           FrameSizeWatch* sizeWatch = nullptr);
  ~FramePrefetcher();
  FramePrefetcher(const FramePrefetcher&) = delete;
  FramePrefetcher& operator=(const FramePrefetcher&) = delete;

  // The next read in order: frame holds its picture when the status is Frame and is empty
  // otherwise. Rethrows what the read threw.
  FrameRead next(cv::Mat& frame);

  // The capture position after the read that next() handed out last (before the first, where the
  // capture stood), and the frame count the capture announces.
  double position() const { return position_; }
  double frameCount() const { return frameCount_; }

  bool readsAhead() const { return worker_.joinable(); }

  // False when VANTREL_READ_AHEAD is set to 0.
  static bool readAheadByDefault();

 private:
  struct Read {
    FrameRead read;
    cv::Mat frame;
    double position = 0;
    std::exception_ptr error;
  };

  // Reads into the memory of into, when it has the frame's size and type.
  Read readNow(cv::Mat into);
  void work();

  cv::VideoCapture& capture_;
  FrameSequence sequence_;  // used by the worker only, or by next() when nothing reads ahead
  double position_ = 0;
  double frameCount_ = 0;
  bool waitedForLast_ = false;  // whether next() found no frame waiting, the last time

  // Shared with the worker, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Read> waiting_;     // read by the worker, not yet handed out, in order
  std::vector<cv::Mat> spares_;  // pictures handed back, memory for the worker's next reads
  bool readWanted_ = true;       // the worker may read on while fewer than framesAhead_ wait
  std::size_t framesAhead_ = 1;  // framesAheadOf the last frame read (one before the first)
  bool stopping_ = false;

  std::thread worker_;  // last: started once everything above is set
};
