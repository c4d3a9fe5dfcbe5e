#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "FrameRunner.h"
#include "ICPTracker.h"
#include "ResultSet.h"
#include "SettingsKeys.h"
#include "TrackerOptions.h"

// The inputs of a run as chosen: each path, or the marker "(none selected)" when unset (a null
// mask path also means no mask).
struct SessionInputs {
  QString video = noneSelectedMarker();
  QString background = noneSelectedMarker();
  QString models = noneSelectedMarker();
  QString mask = noneSelectedMarker();
};

// One tracking run without a widget: the chosen inputs, the tracker and overlay options, the two
// captures of the video (playback, and one for looking at single frames), at most one tracker and
// the frame runner that feeds it, and where the run stands. The window is one front end over it;
// tests drive it directly.
//
// A run: openVideo (and readFirstFrame: runs start after the first frame, which the input check
// reads), startRun with a tracker made by makeTracker, then step until finished. Each step
// tracks one frame and says what happened through the signals, in the calling thread.
class TrackingSession : public QObject {
  Q_OBJECT

 public:
  explicit TrackingSession(QObject* parent = nullptr);
  ~TrackingSession() override;

  // -- inputs and options --
  // The window edits the paths in place (its path members are these); setInputs also tells.
  SessionInputs& inputs() { return inputs_; }
  const SessionInputs& inputs() const { return inputs_; }
  void setInputs(const SessionInputs& inputs);
  // Whether path is a chosen input (not the marker).
  static bool chosen(const QString& path) { return path != noneSelectedMarker(); }
  // The options the next tracker is made with.
  void setOptions(const TrackerOptions& options, const OverlayOptions& overlay);
  const TrackerOptions& options() const { return options_; }
  const OverlayOptions& overlayOptions() const { return overlay_; }
  // The one path by which the tracker's options change during a run: change edits a copy of the
  // options in force, which the tracker takes for its next frame. False (with *why) when there
  // is no tracker or the tracker refused them.
  bool changeOptions(const std::function<void(TrackerOptions&)>& change, QString* why = nullptr);
  void changeOverlay(const std::function<void(OverlayOptions&)>& change);

  // -- the video --
  // Opens both captures of the chosen video (closes them when none is chosen); ends the run's
  // reading first. The frame rate is the playback capture's.
  void openVideo();
  void closeVideo();
  // Reads the first frame on the playback capture into frame(); runs track from the second.
  // Returns the frame, empty when it could not be read.
  cv::Mat readFirstFrame();
  // No frame to show: inputs that do not fit have none.
  void forgetFrame() { frame_.release(); }
  float frameRate() const { return frameRate_; }
  // For looking at single frames (preview, review) without moving the playback.
  cv::VideoCapture& frameCapture() { return frameCapture_; }
  cv::VideoCapture& playbackCapture() { return playback_; }

  // -- the tracker --
  // A tracker of the chosen inputs with the options set; throws what the engine throws.
  std::unique_ptr<ICPTracker> makeTracker() const;
  // Takes the run's tracker (null: none) and starts the run afresh: not finished, nothing to save.
  void startRun(std::unique_ptr<ICPTracker> tracker);
  // Forgets how the last run ended (before the inputs are checked again).
  void resetRunState();
  ICPTracker* tracker() const { return tracker_.get(); }

  // -- the run --
  enum class Step { Tracked, Ended, NoTracker, Failed };
  // Reads the next frame and tracks it (frameTracked), or the run ends (finished), or the engine
  // threw (failed: the tracks stay for saving, but the run cannot go on in step). A tracked frame
  // ends a linked view; at the end of the video the tracks are linked when the run's options
  // link (linkgap), before finished.
  Step step();
  bool playing() const { return playing_; }
  void setPlaying(bool playing) { playing_ = playing; }
  bool isFinished() const { return finished_; }
  // What the last step read.
  const FrameRead& lastRead() const { return lastRead_; }
  // The frame tracked last, or the first frame before a run.
  const cv::Mat& frame() const { return frame_; }
  // The playback capture's position after the frame taken last, and the frames it announces.
  double position() const;
  double frameCount() const;
  const FrameSizeWatch* sizeWatch() const { return runner_ ? runner_->sizeWatch() : nullptr; }
  // The number of the frame tracked last; 1 (the first frame) before any.
  int lastFrameNumber() const { return runner_ ? runner_->lastFrameNumber() : 1; }
  // Frames tracked since the run's set was last saved (or since it started).
  bool unsaved() const { return !saved_; }
  // Ends the reading thread of the run; a frame read ahead is dropped. The run's next step
  // starts reading where the capture stands.
  void endReading();

  // -- linked identities --
  // What linking found, for the status bar.
  struct LinkSummary {
    int tracks = 0;      // the tracker's tracks that were linked (those the KRD files hold)
    int identities = 0;  // what they became
    int uncertain = 0;   // junctions whose choice was close (Junction::uncertain)
    int gapFrames = 0;   // the longest gap a link could bridge
    bool ownGap = true;  // false: the run's options have linking off and fallbackGapFrames was used
  };
  // Links the run's tracks as its result set is linked (linkOptionsOf); over fallbackGapFrames
  // when the run's options have linking off. From then on the overlay labels each track with its
  // identity, until the run goes on or is replaced. False when the run has no track to link.
  bool linkIdentities(int fallbackGapFrames);
  bool linked() const { return linked_; }
  const LinkSummary& linkSummary() const { return linkSummary_; }
  // Back to the tracker's own ids.
  void dropLinking();
  // The identity a row of the tracker (its track id and frame, as the KRD rows number frames)
  // went to; -1 when not linked or no identity took the row.
  int linkedIdentity(int trackId, int frame) const;
  // The ids the overlay labels the live tracks with: each track's identity at its latest row.
  std::map<int, int> shownIds() const;
  // The tracker's overlay of the frame tracked last, drawn again, with the identities when
  // linked; empty when the tracker draws no overlay.
  cv::Mat redrawOverlay() const;

  // -- results --
  // The run's result set into projectDirectory + projectName (see writeResultSet); with
  // withOverlayVideo the set holds the overlay video of the frames tracked so far.
  bool saveResultSet(const QString& projectDirectory, const QString& projectName,
                     ResultSetContents contents, bool withOverlayVideo, QString* error = nullptr);

 signals:
  void inputsChanged();
  // A frame was tracked: the frame, the tracker's overlay of it (RGBA, empty when not drawn) and
  // what the read said (its frame number).
  void frameTracked(const cv::Mat& frame, const cv::Mat& overlay, const FrameRead& read);
  // The run ended at read: the end of the video, an unreadable frame or a change of frame size.
  void finished(const FrameRead& read);
  // The engine threw: what it said.
  void failed(const QString& what);

 private:
  Step trackNext();

  SessionInputs inputs_;
  TrackerOptions options_;
  OverlayOptions overlay_;
  cv::VideoCapture playback_;
  cv::VideoCapture frameCapture_;
  float frameRate_ = 0.0f;
  std::unique_ptr<ICPTracker> tracker_;
  // Reads the playback capture and tracks its frames from the first step of a run until the
  // capture is reopened or the tracker replaced; while it lives, its reader owns the capture. It
  // stays through pauses, so play goes on with the frame it has read ahead. Declared after the
  // tracker and the capture, so it ends before them.
  std::unique_ptr<FrameRunner> runner_;
  FrameRead lastRead_;
  cv::Mat frame_;
  bool playing_ = false;
  bool finished_ = false;
  bool saved_ = true;
  bool linked_ = false;
  LinkResult linkResult_;
  LinkSummary linkSummary_;
};
