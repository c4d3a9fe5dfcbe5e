// The frame protocol with and without the read-ahead: the same frames, numbers, ends and failures
// as reading frame by frame, and no reading thread left behind by a run however it ends.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <chrono>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <thread>

#include "ArenaGenerator.h"
#include "CutOffVideo.h"
#include "FramePrefetcher.h"
#include "FrameRunner.h"
#include "ICPTracker.h"
#include "StageTimes.h"
#include "TempDir.h"

namespace {

// Threads of this process, as the kernel lists them.
int threadCount() {
  return static_cast<int>(
      QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Frame i of the small test videos: a bar whose place tells the frame, on a grey of its own.
cv::Mat numberedFrame(int i) {
  cv::Mat frame(64, 96, CV_8UC3, cv::Scalar(40 + 9 * i, 80, 120));
  cv::rectangle(frame, cv::Rect(4 + 6 * i, 8, 5, 48), cv::Scalar(255, 255, 255), cv::FILLED);
  return frame;
}

constexpr int kFrames = 12;

// The videos the protocol must cope with, written into dir.
struct Videos {
  explicit Videos(const TempDir& dir)
      : indexed(dir.file("indexed.avi")),
        stream(dir.file("stream.mjpeg")),
        truncated(dir.file("truncated.avi")),
        shortDuration(dir.file("short-duration.mkv")),
        variableRate(dir.file("variable-rate.mkv")) {
    for (const QString& path : {indexed, shortDuration, variableRate}) {
      cv::VideoWriter writer(QFile::encodeName(path).toStdString(),
                             cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(96, 64));
      for (int i = 0; i < kFrames; ++i) writer.write(numberedFrame(i));
    }
    // A raw Motion JPEG stream: no container, so no frame count.
    QByteArray jpegs;
    std::vector<uchar> jpeg;
    for (int i = 0; i < kFrames; ++i) {
      cv::imencode(".jpg", numberedFrame(i), jpeg);
      jpegs.append(reinterpret_cast<const char*>(jpeg.data()), static_cast<int>(jpeg.size()));
    }
    QFile streamFile(stream);
    written = streamFile.open(QIODevice::WriteOnly) && streamFile.write(jpegs) == jpegs.size();
    streamFile.close();
    written = written && writeCutOffVideo(indexed, truncated) &&
              scaleMatroskaDuration(shortDuration, 0.5) &&
              retimeMatroskaFrames(variableRate, variableRateTimes()) &&
              scaleMatroskaDuration(variableRate, 1600.0 / (kFrames * 40));
  }
  // Frames 40 ms apart, then 200 ms apart: at the nominal 25 frames per second the duration
  // (1.6 s) announces 40 frames.
  static std::vector<int> variableRateTimes() {
    std::vector<int> times;
    for (int k = 0; k < kFrames; ++k) times.push_back(k < 6 ? 40 * k : 200 + 200 * (k - 5));
    return times;
  }
  QString indexed, stream, truncated, shortDuration, variableRate;
  bool written = false;
};

// What one read handed out. Threw stands for a read that threw.
struct Handed {
  int status;
  int number;
  double position;
  cv::Mat frame;
  double timeMs = -1;  // the decoder's time of a frame handed out
};
constexpr int kThrew = -1;

bool operator==(const Handed& a, const Handed& b) {
  const bool sameFrame = a.frame.empty() == b.frame.empty() &&
                         (a.frame.empty() || (a.frame.size() == b.frame.size() &&
                                              cv::norm(a.frame, b.frame, cv::NORM_INF) == 0));
  return a.status == b.status && a.number == b.number && a.position == b.position &&
         a.timeMs == b.timeMs && sameFrame;
}

void PrintTo(const Handed& h, std::ostream* out) {
  *out << "{status " << h.status << ", frame " << h.number << ", position " << h.position
       << (h.frame.empty() ? ", no picture}" : "}");
}

// How a front end holds the pictures it is handed.
enum class Holding {
  FreshMatKept,  // a new Mat for every read, kept as handed out
  OneMatKept,    // the same Mat for every read, each picture kept uncopied beside it
  OneMatCopied,  // the same Mat for every read, each picture copied before the next read
};

// Reads after the first frame until a read gives no frame, then once more (a front end may ask
// again). A reader that wrote into a picture still held elsewhere would show in the kept ones.
std::vector<Handed> readToTheEnd(const std::function<FrameRead(cv::Mat&)>& next,
                                 const std::function<double()>& position,
                                 Holding holding = Holding::FreshMatKept) {
  std::vector<Handed> handed;
  cv::Mat reused;
  for (int reads = 0, afterTheLast = 0; reads < 3 * kFrames && afterTheLast < 2; ++reads) {
    cv::Mat fresh;
    cv::Mat& frame = holding == Holding::FreshMatKept ? fresh : reused;
    try {
      const FrameRead read = next(frame);
      const cv::Mat picture = holding == Holding::OneMatCopied ? frame.clone() : frame;
      const bool gotFrame = read.status == FrameRead::Frame;
      handed.push_back({read.status, read.frameNumber, position(), gotFrame ? picture : cv::Mat(),
                        gotFrame ? read.timeMs : -1});
    } catch (const cv::Exception&) {
      handed.push_back({kThrew, 0, 0, cv::Mat()});
    }
    if (handed.back().status != FrameRead::Frame) ++afterTheLast;
  }
  return handed;
}

struct Source {
  const char* what;
  QString Videos::*path;
  bool exceptions;  // the capture throws instead of failing a read quietly
  int lastStatus;   // how the frames end
  int frames;       // frames handed out before it, when the video reads to its end
};

}  // namespace

TEST(FramePrefetcherTest, HandsOutWhatReadingFrameByFrameGives) {
  TempDir dir;
  const Videos videos(dir);
  ASSERT_TRUE(videos.written);
  const Source sources[] = {
      // The frame with the last announced index is never read.
      {"indexed video", &Videos::indexed, false, FrameRead::End, kFrames - 2},
      // Without an announced end, every frame up to the decoder's end is read.
      {"stream without a frame count", &Videos::stream, false, FrameRead::End, kFrames - 1},
      // An announced count is a hint: frames beyond it are read to the decoder's end, and the
      // last is held back as the last announced one is.
      {"container announcing half its frames", &Videos::shortDuration, false, FrameRead::End,
       kFrames - 2},
      {"the same, read by a throwing capture", &Videos::shortDuration, true, FrameRead::End,
       kFrames - 2},
      {"indexed video read by a throwing capture", &Videos::indexed, true, FrameRead::End,
       kFrames - 2},
      // Variable frame rate: the duration at the nominal rate announces more frames than there
      // are, but the last frame stands at the end in time, so the video is whole.
      {"variable frame rate", &Videos::variableRate, false, FrameRead::End, kFrames - 1},
      {"video cut off before its announced end", &Videos::truncated, false, FrameRead::Unreadable,
       0},
      {"cut-off video read by a throwing capture", &Videos::truncated, true, kThrew, 0},
  };
  const auto open = [&](const Source& source) {
    auto capture =
        std::make_unique<cv::VideoCapture>(QFile::encodeName(videos.*source.path).toStdString());
    capture->setExceptionMode(source.exceptions);
    cv::Mat first;
    capture->read(first);  // as the input check does
    return capture;
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.what);
    std::vector<Handed> expected;
    {
      auto capture = open(source);
      ASSERT_TRUE(capture->isOpened());
      FrameSequence sequence(*capture);
      double position = 1;
      expected = readToTheEnd([&](cv::Mat& frame) { return sequence.next(frame, &position); },
                              [&] { return position; });
    }
    // The fixture shows what it should: frames first, then the end it stands for.
    ASSERT_GE(expected.size(), 4u);
    EXPECT_EQ(expected[0].status, FrameRead::Frame);
    EXPECT_EQ(expected[0].number, 2);
    EXPECT_EQ(expected[expected.size() - 2].status, source.lastStatus);
    if (source.frames > 0) {
      EXPECT_EQ(expected.size(), source.frames + 2u);
    }
    if (source.path == &Videos::variableRate) {
      // Each frame carries the decoder's time: frame number n is video frame n - 1.
      for (std::size_t i = 0; i + 2 < expected.size(); ++i)
        EXPECT_NEAR(expected[i].timeMs, Videos::variableRateTimes()[expected[i].number - 1], 0.5);
    }

    for (const bool readAhead : {true, false})
      for (const Holding holding :
           {Holding::FreshMatKept, Holding::OneMatKept, Holding::OneMatCopied}) {
        SCOPED_TRACE(readAhead ? "reading ahead" : "reading on demand");
        SCOPED_TRACE(static_cast<int>(holding));
        auto capture = open(source);
        FramePrefetcher reader(*capture, readAhead);
        EXPECT_EQ(reader.readsAhead(), readAhead);
        EXPECT_EQ(reader.position(), 1.0);
        EXPECT_EQ(readToTheEnd([&](cv::Mat& frame) { return reader.next(frame); },
                               [&] { return reader.position(); }, holding),
                  expected);
      }
  }
}

namespace {

// A generated arena and the tracker runs on it.
class FrameRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ArenaSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.frameCount = 14;
    settings.antCount = 4;
    std::string error;
    ASSERT_TRUE(ArenaGenerator(settings).writeFolder(dir.fileStd("arena"), &error)) << error;
    ASSERT_TRUE(writeCutOffVideo(dir.file("arena/video.avi"), dir.file("truncated.avi")));
  }

  std::unique_ptr<ICPTracker> newTracker() const {
    OverlayOptions overlay;
    overlay.display = false;
    return std::make_unique<ICPTracker>(25.0f, dir.file("arena/background.png"),
                                        dir.file("arena/models"), QString(), TrackerOptions(),
                                        overlay);
  }

  // A capture of video standing after its first frame, as the input check leaves it.
  static std::unique_ptr<cv::VideoCapture> openAfterFirst(const QString& video) {
    auto capture = std::make_unique<cv::VideoCapture>(QFile::encodeName(video).toStdString());
    cv::Mat first;
    capture->read(first);
    return capture;
  }

  // Every pose of every track, born where, in the tracker's order.
  static std::vector<std::vector<float>> tracksOf(const ICPTracker& tracker) {
    std::vector<std::vector<float>> all;
    for (const auto* list : {&tracker.deadTracks, &tracker.tracks})
      for (const Track* track : *list) {
        std::vector<float> numbers{static_cast<float>(track->id),
                                   static_cast<float>(track->startFrame)};
        for (const auto& pose : track->poses)
          numbers.insert(numbers.end(), pose.data(), pose.data() + 16);
        all.push_back(numbers);
      }
    return all;
  }

  TempDir dir;
};

struct RunResult {
  FrameRunner::Outcome outcome;
  int tracked = 0;
  std::vector<std::vector<float>> tracks;
};

}  // namespace

TEST_F(FrameRunnerTest, TracksTheSameWithAndWithoutReadAheadToTheEndOfTheVideo) {
  for (const char* video : {"arena/video.avi", "truncated.avi"}) {
    SCOPED_TRACE(video);
    RunResult runs[2];
    for (const bool readAhead : {false, true}) {
      auto capture = openAfterFirst(dir.file(video));
      auto tracker = newTracker();
      FrameRunner runner(*capture, *tracker, readAhead);
      int afterFrameCalls = 0;
      RunResult& run = runs[readAhead];
      run.outcome = runner.run({}, [&] { ++afterFrameCalls; });
      run.tracked = runner.framesTracked();
      run.tracks = tracksOf(*tracker);
      EXPECT_EQ(afterFrameCalls, run.tracked);
    }
    EXPECT_FALSE(runs[0].outcome.stopped);
    EXPECT_EQ(runs[1].outcome.stopped, runs[0].outcome.stopped);
    EXPECT_EQ(runs[1].outcome.ended, runs[0].outcome.ended);
    EXPECT_EQ(runs[1].tracked, runs[0].tracked);
    EXPECT_EQ(runs[1].tracks, runs[0].tracks);
    ASSERT_FALSE(runs[0].tracks.empty()) << "the fixture must give tracks to compare";
    if (QString(video) == "truncated.avi") {
      EXPECT_EQ(runs[0].outcome.ended, FrameRead::Unreadable);
      EXPECT_GT(runs[0].tracked, 0);
      EXPECT_LT(runs[0].tracked, 12);
    } else {
      EXPECT_EQ(runs[0].outcome.ended, FrameRead::End);
      EXPECT_EQ(runs[0].tracked, 12);  // frames 2 to 13 of 14
    }
  }
}

TEST_F(FrameRunnerTest, AStopEndsTheRunWithoutAThreadLeftOrAFrameHalfRead) {
  constexpr int kStopAfter = 5;  // frames tracked when the stop comes
  // Each way a stop reaches a run, and the frames handed to the tracker by then.
  const struct {
    const char* what;
    bool betweenFrames;  // the run's stop request; otherwise the tracker's stop check
    int handedOut;
  } stops[] = {
      {"stop request between frames", true, kStopAfter},
      {"stop check inside the next frame", false, kStopAfter + 1},
  };
  {
    // OpenCV and Qt start their helper threads on first use; after this run they all exist.
    auto capture = openAfterFirst(dir.file("arena/video.avi"));
    auto tracker = newTracker();
    FrameRunner(*capture, *tracker, false).run();
  }
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.what);
    auto capture = openAfterFirst(dir.file("arena/video.avi"));
    auto tracker = newTracker();
    FrameRunner runner(*capture, *tracker, true, true);
    const int before = threadCount();
    int threadsWhileRunning = 0;
    int afterFrameCalls = 0;
    const auto stopNow = [&] { return afterFrameCalls >= kStopAfter; };
    if (!stop.betweenFrames) tracker->setStopCheck(stopNow);

    bool threw = false;
    try {
      const FrameRunner::Outcome outcome =
          runner.run(stop.betweenFrames ? std::function<bool()>(stopNow) : nullptr, [&] {
            ++afterFrameCalls;
            threadsWhileRunning = threadCount();
          });
      EXPECT_TRUE(outcome.stopped);
    } catch (const TrackingStopped&) {
      threw = true;
    }
    EXPECT_EQ(threw, !stop.betweenFrames);
    EXPECT_EQ(runner.framesTracked(), kStopAfter);
    EXPECT_EQ(threadsWhileRunning, before + 2)
        << "the reading and the detecting thread, seen while they run";
    EXPECT_EQ(threadCount(), before);

    // The capture stands after the frame after the last one handed out (which was detected
    // while that one was tracked) or after one of those read ahead (how many the reader got to
    // depends on the machine's speed), never inside a frame: it reads on with the next frame,
    // whole and numbered.
    const double position = capture->get(cv::CAP_PROP_POS_FRAMES);
    EXPECT_GE(position, stop.handedOut + 2);
    EXPECT_LE(position, stop.handedOut + 2 + static_cast<double>(FramePrefetcher::kFramesAhead));
    cv::Mat next;
    const FrameRead read = readNextFrame(*capture, next);
    ASSERT_EQ(read.status, FrameRead::Frame);
    EXPECT_EQ(read.frameNumber, position + 1);
    cv::VideoCapture fresh(dir.fileStd("arena/video.avi"));
    cv::Mat expected;
    for (int i = 0; i < read.frameNumber; ++i) fresh.read(expected);
    EXPECT_EQ(cv::norm(next, expected, cv::NORM_INF), 0);
  }
}

TEST_F(FrameRunnerTest, DetectingAheadGivesEveryFrameTheDetectionsAndForegroundOfDetectingInTurn) {
  // What the front end sees after each frame; the options change after some frames, so that a
  // frame detected aside with the options before must be detected again.
  struct Seen {
    int detections;
    cv::Mat foreground;
  };
  const auto runWith = [&](bool readAhead, bool detectAhead, std::vector<Seen>& seen) {
    auto capture = openAfterFirst(dir.file("arena/video.avi"));
    auto tracker = newTracker();
    FrameRunner runner(*capture, *tracker, readAhead, detectAhead);
    runner.run({}, [&] {
      seen.push_back({tracker->detectionCount(), tracker->foreground().clone()});
      TrackerOptions options = tracker->options();
      if (seen.size() == 4) options.backgroundThreshold += 25;
      if (seen.size() == 7) options.resolution = 2;
      if (seen.size() == 4 || seen.size() == 7) {
        EXPECT_TRUE(tracker->setOptions(options));
      }
    });
    return tracksOf(*tracker);
  };
  std::vector<Seen> inTurn, ahead;
  const auto expectedTracks = runWith(false, false, inTurn);
  EXPECT_EQ(runWith(true, true, ahead), expectedTracks);
  ASSERT_EQ(ahead.size(), inTurn.size());
  ASSERT_EQ(inTurn.size(), 12u);
  for (std::size_t i = 0; i < inTurn.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ahead[i].detections, inTurn[i].detections);
    ASSERT_EQ(ahead[i].foreground.size(), inTurn[i].foreground.size());
    EXPECT_EQ(cv::norm(ahead[i].foreground, inTurn[i].foreground, cv::NORM_INF), 0);
  }
  EXPECT_NE(inTurn[3].detections, inTurn[4].detections) << "the threshold must matter";
}

TEST(TaskAsideTest, WaitsForItsTaskRethrowsWhatItThrewAndLeavesNoThread) {
  const int before = threadCount();
  int done = 0;
  {
    TaskAside aside;
    EXPECT_EQ(threadCount(), before + 1);
    aside.wait();  // nothing started: returns at once
    aside.start([&] { ++done; });
    aside.wait();
    EXPECT_EQ(done, 1);
    aside.start([] { throw std::runtime_error("failed aside"); });
    EXPECT_THROW(aside.wait(), std::runtime_error);
    aside.wait();  // the failure was handed over once
    // Destroyed with the task most likely still running: the task finishes first.
    aside.start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++done;
    });
  }
  EXPECT_EQ(done, 2);
  EXPECT_EQ(threadCount(), before);
}

TEST(FramePrefetcherTest, LargeFramesAreReadFewerAhead) {
  TempDir dir;
  const struct {
    cv::Size size;
    std::size_t ahead;
  } cases[] = {{{640, 480}, FramePrefetcher::kFramesAhead}, {{1280, 720}, 3}, {{1920, 1080}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size);
    EXPECT_EQ(FramePrefetcher::framesAheadOf(static_cast<std::size_t>(c.size.area()) * 3), c.ahead);
    const std::string path = dir.fileStd("large.avi");
    {
      cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, c.size);
      for (int i = 0; i < 10; ++i) writer.write(cv::Mat(c.size, CV_8UC3, cv::Scalar::all(20 * i)));
    }
    cv::VideoCapture capture(path);
    cv::Mat first;
    ASSERT_TRUE(capture.read(first));
    FramePrefetcher reader(capture, true);
    cv::Mat frame;
    // Frame 2 handed out (the capture after frame index 1); the worker has time to read on as far
    // as it may, and never further.
    ASSERT_EQ(reader.next(frame).status, FrameRead::Frame);
    const cv::Mat held = frame;  // not handed back: a reading buffer more
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(capture.get(cv::CAP_PROP_POS_FRAMES), 2.0 + static_cast<double>(c.ahead));
  }
}

TEST_F(FrameRunnerTest, StageTimesAreTakenOnlyWhenEnabledOnePerStageRunOnEveryThread) {
  const auto runs = [](Stage stage) { return StageTimes::total(stage).runs; };
  const auto runOnce = [&](bool detectAhead) {
    auto capture = openAfterFirst(dir.file("arena/video.avi"));
    auto tracker = newTracker();
    FrameRunner runner(*capture, *tracker, true, detectAhead);
    runner.run();
    return runner.framesTracked();
  };
  StageTimes::reset();
  runOnce(true);
  for (std::size_t i = 0; i < static_cast<std::size_t>(Stage::Count); ++i)
    EXPECT_EQ(runs(static_cast<Stage>(i)), 0) << "stage " << i << " timed while off";

  QLoggingCategory::setFilterRules("vantrel.tracking.stages.debug=true");
  for (const bool detectAhead : {false, true}) {
    SCOPED_TRACE(detectAhead ? "detecting ahead" : "detecting in turn");
    const int tracked = runOnce(detectAhead);
    ASSERT_EQ(tracked, 12);
    EXPECT_EQ(runs(Stage::Tracking), tracked);
    // Every frame is read and detected once; the read after the last frame finds the end.
    EXPECT_EQ(runs(Stage::Decoding), tracked + 1);
    EXPECT_EQ(runs(Stage::Subtraction), tracked);
    EXPECT_EQ(runs(Stage::Detections), tracked);
    // Aside: every frame after the first, whose detection is made before its cycle.
    EXPECT_EQ(runs(Stage::DetectingAside), detectAhead ? tracked - 1 : 0);
    EXPECT_EQ(runs(Stage::WaitForDetectionAside), detectAhead ? tracked - 1 : 0);
    EXPECT_EQ(runs(Stage::WaitForFrame), tracked + 1);
    const StageTotal tracking = StageTimes::total(Stage::Tracking);
    EXPECT_GE(tracking.seconds, tracking.longestSeconds);
    EXPECT_GT(tracking.longestSeconds, 0.0);
    const QStringList report = StageTimes::report(tracked);
    ASSERT_FALSE(report.isEmpty());
    EXPECT_TRUE(report.filter("tracking:").size() == 1) << report.join('\n').toStdString();
    EXPECT_EQ(report.filter("detecting aside").size(), detectAhead ? 1 : 0);
  }
  QLoggingCategory::setFilterRules(QString());
}
