#include "ICPTracker.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "DetectionSource.h"
#include "IdentityRules.h"
#include "Overlay.h"
#include "TrackingLog.h"
#include "UpdateScheduler.h"

ICPTracker::ICPTracker(float rate, QString backgroundPath, QString modelPath, QString maskPath,
                       const TrackerOptions& options, const OverlayOptions& overlay)
    : options_(options),
      overlay_(overlay),
      inputs_{std::move(backgroundPath), std::move(modelPath), std::move(maskPath), QString()},
      frameRate_(rate),
      library_(loadModelLibrary(inputs_.models, options.resolution, options.colorFactor)),
      detector_(inputs_.background, inputs_.mask, options.resolution) {
  visualizationImage_ = detector_.background().clone();
  rebuildDetectionSource();
}

void ICPTracker::rebuildDetectionSource() {
  source_ = makeDetectionSource(options_.localSearch, modelReach(library_.models),
                                options_.trackDistance, options_.separation, options_.resolution);
}

ICPTracker::~ICPTracker() {
  for (Track* track : tracks) delete track;
  for (Track* track : deadTracks) delete track;
}

void ICPTracker::trackFrame(const cv::Mat& frame, int frameNumber) {
  detector_.subtract(frame, options_);
  lastFrameFlooded_ = detector_.flooded(options_.floodShare);
  // Nothing in a flooded frame can be told from the arena: tracks go through it as through a
  // frame without detections, and no track is born from it.
  if (lastFrameFlooded_) {
    ++floodedFrames_;
    data_cloud.clear();
  } else {
    MattoCloudDetections(frame);
  }
  IdentityRules rules(options_, tracks, library_.models);
  updateLiveTracks(rules);
  lastBirthAttempts_ = 0;
  if (!lastFrameFlooded_) seedNewTracks(frameNumber, rules);
  retireLostTracks();
  data_cloud.clear();

  if (overlay_.display) {
    cv::Mat base;
    cv::cvtColor(detector_.foreground(), base, cv::COLOR_GRAY2BGR);
    drawTrackResult(base);
  }
}

void ICPTracker::MattoCloudDetections(const cv::Mat& frame) {
  data_cloud = detector_.detections(frame, options_, static_cast<std::size_t>(totalDatacloudpts_));
  totalDatacloudpts_ = static_cast<int>(data_cloud.size());
  qCDebug(lcFrame) << "detections:" << totalDatacloudpts_;
}

void ICPTracker::drawTrackResult(const cv::Mat& image) {
  visualizationImage_ = drawTrackOverlay(image, tracks, library_.models,
                                         {overlay_, options_.trackDistance, options_.separation});
}

RegistrationSettings ICPTracker::registrationSettings(int searchDistance) const {
  RegistrationSettings settings;
  settings.searchDistance = searchDistance;
  settings.separation = options_.separation;
  settings.modelDataThreshold = options_.modelDataThreshold;
  settings.maxIterations = options_.icpMaxIterations;
  settings.transformationEpsilon = options_.icpTransformationEpsilon;
  settings.resolution = std::max(1, options_.resolution);
  settings.threads = options_.identificationThreads;
  return settings;
}

void ICPTracker::updateLiveTracks(IdentityRules& rules) {
  source_->reset(data_cloud);
  const std::vector<TrackUpdate> order = rules.updateOrder(tracks);
  const bool parallel = source_->allowsParallelUpdates() && rules.allowsParallelUpdates();
  const unsigned threads = parallel ? updateThreads(options_.updateThreads, data_cloud.size()) : 1;
  // Where each update starts and how far it reaches, for the scheduler to tell which may meet.
  std::vector<Eigen::Vector2f> centres;
  std::vector<float> reaches;
  if (threads > 1) {
    for (const TrackUpdate& update : order) {
      const TrackRules trackRules = rules.forTrack(*update.track);
      centres.push_back(
          startPose(*update.track, trackRules, update.searchDistance).block<2, 1>(0, 3));
      reaches.push_back(source_->reach(update.searchDistance));
    }
  }
  const auto conflicts = [&](std::size_t i, std::size_t j) {
    // Not finite (a pose gone astray): assume the worst.
    return !((centres[i] - centres[j]).norm() > reaches[i] + reaches[j] + 1.0f);
  };
  runInOrderOfConflicts(order.size(), threads, conflicts, [&](std::size_t i, bool onCaller) {
    // The stop check may not be safe on another thread; the caller's thread checks often enough.
    if (onCaller) honourStopRequest();
    updateTrack(order[i], rules);
  });
  data_cloud = unclaimed(data_cloud, source_->claims());
}

void ICPTracker::updateTrack(const TrackUpdate& update, IdentityRules& rules) {
  Track& track = *update.track;
  const TrackRules trackRules = rules.forTrack(track);
  const RegistrationSettings settings = registrationSettings(update.searchDistance);
  thread_local std::vector<int> near;
  thread_local PointCloudRGB gathered;
  source_->gather(startPose(track, trackRules, update.searchDistance).block<2, 1>(0, 3),
                  update.searchDistance, update.shared, near);
  // All of the frame, in order: no copy needed.
  const bool wholeCloud = near.size() == data_cloud.size();
  if (!wholeCloud) copyDetections(data_cloud, near, gathered);
  std::vector<char> claimedBefore;
  if (update.shared)
    for (const int i : near) claimedBefore.push_back(source_->claimed(i) ? 1 : 0);

  const int kindBefore = track.modelIndex;
  const RegistrationResult result =
      registerTrack(track, wholeCloud ? data_cloud : gathered, library_.models, settings,
                    trackRules, update.shared ? &claimedBefore : nullptr);
  recordRegistration(track, result, trackRules, settings.resolution);
  source_->claim(near, result.claims);
  if (!result.birth && track.modelIndex != kindBefore) rules.kindChanged(tracks);
}

void ICPTracker::seedNewTracks(int frameNumber, IdentityRules& rules) {
  rules.filterBirthSeeds(data_cloud, detector_.background().size(), library_.fewestPoints);
  source_->reset(data_cloud);
  // The last X detections never seed: a track must be able to explain more points than the
  // Model-Data Threshold of the smallest model. Without models X stays huge.
  const double reserve = static_cast<double>(library_.fewestPoints) * 0.01 *
                         static_cast<double>(options_.modelDataThreshold);
  std::vector<int> remaining(data_cloud.size());
  for (std::size_t i = 0; i < remaining.size(); ++i) remaining[i] = static_cast<int>(i);
  // The k-th detection no attempt has claimed seeds the k-th attempt. Every seed is tried: an
  // attempt that is not confirmed still takes the detections it claimed, so the fragments it
  // leaves cannot add up to a false animal.
  std::size_t k = 0;
  while (!remaining.empty() &&
         static_cast<double>(k) < static_cast<double>(remaining.size() - 1) - reserve) {
    tryBirth(frameNumber, data_cloud[static_cast<std::size_t>(remaining[k])], rules);
    ++k;
    remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                   [&](int i) { return source_->claimed(i); }),
                    remaining.end());
  }
  data_cloud = unclaimed(data_cloud, source_->claims());
}

bool ICPTracker::tryBirth(int frameNumber, const pcl::PointXYZRGB& seed, IdentityRules& rules) {
  ++lastBirthAttempts_;
  honourStopRequest();
  auto track = std::make_unique<Track>(frameNumber, seed, nextTrackId_);
  updateTrack({track.get(), options_.trackDistance, false}, rules);
  // An unconfirmed attempt is dropped, but the points it claimed stay claimed.
  if (!track->confirmed) return false;
  rules.trackKept(*track);
  tracks.push_back(track.release());
  ++nextTrackId_;
  return true;
}

void ICPTracker::retireLostTracks() {
  auto live = tracks.begin();
  for (Track* track : tracks) {
    if (track->lostCount > options_.lostTrackLife) {
      track->endFrame = track->startFrame + static_cast<int>(track->poses.size()) - 1;
      deadTracks.push_back(track);
    } else {
      *live++ = track;
    }
  }
  tracks.erase(live, tracks.end());
}

bool ICPTracker::setOptions(const TrackerOptions& o, QString* why) {
  const bool rebuild =
      o.resolution != options_.resolution || o.colorFactor != options_.colorFactor;
  if (rebuild) {
    ModelLibrary rebuilt;
    try {
      // The templates must be sampled like the detections, or registration compares clouds of
      // different densities.
      rebuilt = loadModelLibrary(inputs_.models, std::max(1, o.resolution), o.colorFactor);
    } catch (const std::exception& e) {
      if (why) *why = QString::fromLocal8Bit(e.what());
      return false;
    }
    // Tracks refer to their model by its place in the list. A model that comes out empty at the
    // new resolution (or a folder changed on disk) would shift the others and give every track
    // after it another kind's template and name.
    if (!sameModelNames(rebuilt.models, library_.models)) {
      if (why)
        *why = QStringLiteral("the model folder does not give the same models at this resolution");
      return false;
    }
    library_ = std::move(rebuilt);
    detector_.reallocateForResolution(o.resolution);
  }
  options_ = o;
  options_.resolution = std::max(1, o.resolution);
  rebuildDetectionSource();
  return true;
}
