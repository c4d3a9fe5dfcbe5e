#include "TrackingSession.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <exception>

#include "KrdWriter.h"
#include "Overlay.h"
#include "OverlayReplay.h"
#include "TrackingLog.h"

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A broken file must show up as a problem of the inputs, never end the program: the video
// library can throw on damaged data.
void openCapture(cv::VideoCapture& capture, const QString& path) {
  try {
    capture.open(localPath(path));
  } catch (const std::exception& e) {
    qCWarning(lcTracking) << "cannot open" << path << ":" << e.what();
    capture.release();
  }
}

}  // namespace

TrackingSession::TrackingSession(QObject* parent) : QObject(parent) {}

TrackingSession::~TrackingSession() {
  endReading();
  closeVideo();
}

void TrackingSession::setInputs(const SessionInputs& inputs) {
  dropLinking();
  inputs_ = inputs;
  emit inputsChanged();
}

void TrackingSession::setOptions(const TrackerOptions& options, const OverlayOptions& overlay) {
  options_ = options;
  overlay_ = overlay;
}

bool TrackingSession::changeOptions(const std::function<void(TrackerOptions&)>& change,
                                    QString* why) {
  if (!tracker_) return false;
  TrackerOptions options = tracker_->options();
  change(options);
  if (!tracker_->setOptions(options, why)) return false;
  options_ = tracker_->options();
  return true;
}

void TrackingSession::changeOverlay(const std::function<void(OverlayOptions&)>& change) {
  if (!tracker_) return;
  OverlayOptions overlay = tracker_->overlayOptions();
  change(overlay);
  tracker_->setOverlayOptions(overlay);
  overlay_ = overlay;
}

void TrackingSession::openVideo() {
  endReading();
  if (!chosen(inputs_.video)) {
    // Nothing to open; the library would only try to read the marker as a file name.
    closeVideo();
  } else {
    openCapture(playback_, inputs_.video);
    openCapture(frameCapture_, inputs_.video);
  }
  frameRate_ = static_cast<float>(playback_.get(cv::CAP_PROP_FPS));
  qCDebug(lcTracking) << "frame rate" << frameRate_;
}

void TrackingSession::closeVideo() {
  endReading();
  playback_.release();
  frameCapture_.release();
}

cv::Mat TrackingSession::readFirstFrame() {
  frame_.release();
  try {
    playback_.read(frame_);
  } catch (const std::exception& e) {
    qCWarning(lcTracking) << "cannot read the first video frame:" << e.what();
    frame_.release();
  }
  return frame_;
}

std::unique_ptr<ICPTracker> TrackingSession::makeTracker() const {
  auto built = std::make_unique<ICPTracker>(frameRate_, inputs_.background, inputs_.models,
                                            inputs_.mask, options_, overlay_);
  built->setVideoPath(inputs_.video);
  return built;
}

void TrackingSession::startRun(std::unique_ptr<ICPTracker> tracker) {
  // The runner tracks into the tracker it was made for.
  endReading();
  dropLinking();
  tracker_ = std::move(tracker);
  resetRunState();
  saved_ = true;  // a new tracker holds no tracks yet
}

void TrackingSession::resetRunState() {
  lastRead_ = FrameRead();
  finished_ = false;
}

TrackingSession::Step TrackingSession::step() {
  if (!tracker_) return Step::NoTracker;
  try {
    return trackNext();
  } catch (const std::exception& e) {
    // A cycle that failed half-way left some tracks without a pose for this frame; going on
    // would shift their later poses by one frame. The tracks stay for saving.
    emit failed(QString::fromLocal8Bit(e.what()));
    return Step::Failed;
  }
}

TrackingSession::Step TrackingSession::trackNext() {
  // The frame runner vantrel-batch uses reads the frame and hands it to the tracker, so the
  // window and the batch tool number and track the frames alike.
  if (!runner_) {
    runner_ = std::make_unique<FrameRunner>(playback_, *tracker_);
    runner_->watchFrameSize(inputs_.video);
  }
  lastRead_ = runner_->next();
  if (lastRead_.status == FrameRead::Frame) {
    // The identities were found for the frames up to the pause; the run going on outdates them.
    if (linked_) dropLinking();
    frame_ = runner_->frame();
    saved_ = false;
    emit frameTracked(frame_, tracker_->visualizationImage(), lastRead_);
    return Step::Tracked;
  }
  // The end, or an unreadable frame: nothing reaches the tracker and the tracks stay for saving.
  if (lastRead_.status == FrameRead::End) {
    finished_ = true;
    if (tracker_->options().linkGapFrames > 0) linkIdentities(0);
  }
  emit finished(lastRead_);
  return Step::Ended;
}

double TrackingSession::position() const {
  return runner_ ? runner_->position() : playback_.get(cv::CAP_PROP_POS_FRAMES);
}

double TrackingSession::frameCount() const {
  return runner_ ? runner_->frameCount() : playback_.get(cv::CAP_PROP_FRAME_COUNT);
}

void TrackingSession::endReading() { runner_.reset(); }

bool TrackingSession::saveResultSet(const QString& projectDirectory, const QString& projectName,
                                    ResultSetContents contents, bool withOverlayVideo,
                                    QString* error) {
  if (!tracker_) {
    if (error) *error = tr("there is no run to save");
    return false;
  }
  QTemporaryDir overlayFolder;
  if (withOverlayVideo) {
    contents.overlayVideoFile = overlayFolder.filePath(kOverlayVideoFileName);
    if (!writeRunOverlayVideo(*tracker_, lastFrameNumber(), contents.overlayVideoFile, error))
      return false;
  }
  if (!writeResultSet(*tracker_, projectDirectory, projectName, contents, error)) return false;
  saved_ = true;
  return true;
}

bool TrackingSession::linkIdentities(int fallbackGapFrames) {
  dropLinking();
  if (!tracker_) return false;
  LinkSummary summary;
  for (const auto* list : {&tracker_->deadTracks, &tracker_->tracks})
    for (const Track* track : *list)
      if (isWrittenToKrd(*track)) ++summary.tracks;
  if (summary.tracks == 0) return false;

  LinkOptions link = linkOptionsOf(*tracker_);
  if (link.maxGapFrames <= 0) {
    link.maxGapFrames = std::max(1, fallbackGapFrames);
    summary.ownGap = false;
  }
  summary.gapFrames = link.maxGapFrames;
  linkResult_ = linkTracks(tracker_->deadTracks, tracker_->tracks, link);
  summary.identities = static_cast<int>(linkResult_.identities.size());
  for (const Junction& junction : linkResult_.junctions)
    if (junction.uncertain()) ++summary.uncertain;
  linkSummary_ = summary;
  linked_ = true;
  return true;
}

void TrackingSession::dropLinking() {
  linked_ = false;
  linkResult_ = LinkResult();
  linkSummary_ = LinkSummary();
}

int TrackingSession::linkedIdentity(int trackId, int frame) const {
  return linked_ ? linkResult_.identityOf(trackId, frame) : -1;
}

std::map<int, int> TrackingSession::shownIds() const {
  std::map<int, int> ids;
  if (!linked_ || !tracker_) return ids;
  for (const Track* track : tracker_->tracks) {
    if (track->poses.empty()) continue;
    const int latestRow = track->startFrame + static_cast<int>(track->poses.size()) - 1;
    const int id = linkResult_.identityOf(track->id, latestRow);
    if (id >= 0) ids[track->id] = id;
  }
  return ids;
}

cv::Mat TrackingSession::redrawOverlay() const {
  if (!tracker_ || !tracker_->overlayOptions().display || tracker_->foreground().empty())
    return cv::Mat();
  const std::map<int, int> ids = shownIds();
  const TrackerOptions& options = tracker_->options();
  return drawTrackOverlay(tracker_->foreground(), tracker_->tracks, tracker_->models(),
                          {tracker_->overlayOptions(), options.trackDistance, options.separation},
                          linked_ ? &ids : nullptr);
}
