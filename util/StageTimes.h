#pragma once

#include <QLoggingCategory>
#include <QStringList>
#include <chrono>

// Where the time of a run goes, stage by stage, each timed on the thread that runs it: the wall
// time spent and how often the stage ran, summed over the process. Off unless enabled with
// QT_LOGGING_RULES="vantrel.tracking.stages.debug=true"; off, a stage costs one check. A run
// prints the stages when it ends (FrameRunner::run), so the stage that sets the pace shows: the
// one whose threads never wait.
Q_DECLARE_LOGGING_CATEGORY(lcStages)

enum class Stage {
  Decoding,               // the reading thread's reads
  DecoderWaitsForRoom,    // the reading thread, all frames it may read ahead waiting
  WaitForFrame,           // the tracking thread, for the next frame read ahead
  Subtraction,            // a frame's foreground, on the thread that detects it
  FloodCheck,             // whether the foreground floods the arena
  Detections,             // the foreground sampled into detections
  DetectingAside,         // the detecting thread's whole detection of the frame after
  Tracking,               // the tracking thread's cycle of a frame
  WaitForDetectionAside,  // the tracking thread, after its cycle, for the frame after
  Count
};

struct StageTotal {
  double seconds = 0;
  long long runs = 0;
  double longestSeconds = 0;  // a one-off stall shows here (the first frame, say)
};

namespace StageTimes {
bool enabled();
void add(Stage stage, std::chrono::steady_clock::duration spent);
StageTotal total(Stage stage);
void reset();
// One line per stage that ran: its total, its time per frame (of `frames`), per run and longest.
QStringList report(int frames);
}  // namespace StageTimes

// Times one stage from construction to stop() or destruction, when stage times are enabled.
class StageTimer {
 public:
  explicit StageTimer(Stage stage);
  ~StageTimer() { stop(); }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  void stop();

 private:
  Stage stage_;  // Count: not timed
  std::chrono::steady_clock::time_point start_;
};
