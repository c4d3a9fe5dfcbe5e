#include "ICPTracker.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "SettingsKeys.h"
#include "TrackingLog.h"

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Runs task(0, ...) ... task(count - 1, ...) on up to `threads` threads with the outcome of running
// them one after another: a task starts only when every earlier task it conflicts with (see
// conflicts(i, j), i > j) has finished, and otherwise as soon as a thread is free, the earliest
// ready task first. The second argument of task tells whether it runs on the calling thread.
// Once a task has thrown no further task starts; the exception of the earliest failed task is
// rethrown when every started task has finished.
template <class Task, class Conflicts>
void runInOrderOfConflicts(std::size_t count, unsigned threads, const Conflicts& conflicts,
                           const Task& task) {
  if (threads <= 1 || count < 2) {
    for (std::size_t i = 0; i < count; ++i) task(i, true);
    return;
  }
  // The tasks that must wait for each task, and how many tasks each one still waits for.
  std::vector<std::vector<std::size_t>> waiting(count);
  std::vector<std::size_t> waitsFor(count, 0);
  for (std::size_t i = 1; i < count; ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (conflicts(i, j)) {
        waiting[j].push_back(i);
        ++waitsFor[i];
      }
  std::set<std::size_t> ready;
  for (std::size_t i = 0; i < count; ++i)
    if (waitsFor[i] == 0) ready.insert(i);

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t finished = 0, running = 0;
  std::exception_ptr error;
  std::size_t errorIndex = count;
  const auto work = [&](bool onCaller) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Every task finishes, so a task waited for always becomes ready or the work ends.
      changed.wait(lock, [&] {
        return !ready.empty() || finished == count || (error && running == 0);
      });
      if (ready.empty() || error) break;
      const std::size_t i = *ready.begin();
      ready.erase(ready.begin());
      ++running;
      lock.unlock();
      std::exception_ptr failed;
      try {
        task(i, onCaller);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      --running;
      ++finished;
      if (failed && i < errorIndex) {
        error = failed;
        errorIndex = i;
      }
      for (const std::size_t later : waiting[i])
        if (--waitsFor[later] == 0) ready.insert(later);
      changed.notify_all();
    }
    changed.notify_all();
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t)
    helpers.emplace_back(work, false);
  work(true);
  for (auto& helper : helpers) helper.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace

int ICPTracker::trackThreads = 0;

unsigned ICPTracker::updateThreads(std::size_t detections) {
  if (trackThreads > 0) return static_cast<unsigned>(trackThreads);
  // VANTREL_TRACK_THREADS=1 keeps the updates on one core (a cluster job given one core).
  static const int fromEnvironment = [] {
    const char* setting = std::getenv("VANTREL_TRACK_THREADS");
    return setting ? std::atoi(setting) : 0;
  }();
  if (fromEnvironment > 0) return static_cast<unsigned>(fromEnvironment);
  // A frame with few detections is tracked in about the time it takes to start a thread, and the
  // second core is busy decoding the next frame then (measured: no gain at 1280 x 720 and 1/4,
  // about 1300 detections; a fifth more frames per second at 1/2, about 5000).
  constexpr std::size_t kDetectionsWorthAThread = 2500;
  if (detections < kDetectionsWorthAThread) return 1;
  return std::max(1u, std::thread::hardware_concurrency());
}

cv::Size ICPTracker::analysisSize(const cv::Size& full, int n) {
  const double factor = 1.0 / std::max(1, n);
  return {cv::saturate_cast<int>(full.width * factor),
          cv::saturate_cast<int>(full.height * factor)};
}

ICPTracker::ICPTracker(float rate, QString backgroundFile, QString modelFolder, QString maskFile,
                       const TrackerOptions& options, const OverlayOptions& overlay)
    : modelPath(std::move(modelFolder)),
      nextTrackId(0),
      frameRate(rate),
      backgroundPath(std::move(backgroundFile)),
      maskPath(std::move(maskFile)) {
  setOverlayOptions(overlay);
  resolution = options.resolution;
  colorRegistrationFactor = options.colorFactor;
  takeCycleOptions(options);

  background = cv::imread(localPath(backgroundPath), cv::IMREAD_COLOR);

  if (background.empty()) {
    // The readiness check keeps this from happening; a tracker without a background cannot
    // run, and the frame tick reports the failure of its first cycle.
    qCWarning(lcTracking) << "Background image could not be read:" << backgroundPath;
  } else {
    differenceImage = background.clone();
    visualizationImage = background.clone();
    cv::cvtColor(differenceImage, foreground, cv::COLOR_BGR2GRAY);
    const int n = std::max(1, resolution);
    if (!analysisSize(foreground.size(), n).empty())
      cv::resize(foreground, foregroundScaled, cv::Size(), 1.0 / n, 1.0 / n, cv::INTER_LINEAR);
  }

  if (!maskPath.isNull() && maskPath != noneSelectedMarker()) {
    const cv::Mat maskColour = cv::imread(localPath(maskPath), cv::IMREAD_COLOR);
    if (maskColour.empty())
      qCWarning(lcTracking) << "Mask image could not be read:" << maskPath;
    else
      cv::cvtColor(maskColour, mask, cv::COLOR_BGR2GRAY);
  }

  if (!mask.empty() && mask.size() == background.size())
    analysedArea_ = cv::countNonZero(mask);
  else
    analysedArea_ = background.rows * background.cols;

  models.clear();
  models = loadModelClouds(modelPath);
  qCDebug(lcTracking) << "Number of Models loaded:" << models.size();
}

ICPTracker::~ICPTracker() {
  data_cloud.clear();
  for (Track* track : tracks) delete track;
  for (Track* track : deadTracks) delete track;
  tracks.clear();
  deadTracks.clear();
}

void ICPTracker::trackFrame(const cv::Mat& frame, int frameNumber) {
  subtractBackground(frame);
  lastFrameFlooded = foregroundFlooded();
  if (lastFrameFlooded) {
    // Nothing in a flooded frame can be told from the arena: tracks go through it as through a
    // frame without detections, and no track is born from it.
    ++floodedFrames;
    lastBirthAttempts = 0;
    data_cloud.clear();
    updateLiveTracks();
  } else {
    MattoCloudDetections(frame);

    updateLiveTracks();
    qCDebug(lcFrame) << " data cloud Pts left over after existing tracks have removed data "
                     << data_cloud.size();

    seedNewTracks(frameNumber);
    qCDebug(lcFrame) << " data_cloud after adding new tracks " << data_cloud.size();
  }

  retireLostTracks();
  data_cloud.clear();

  if (displayOverlay_) {
    cv::cvtColor(foreground, differenceImage, cv::COLOR_GRAY2BGR);
    drawTrackResult(differenceImage);
  }
}

void ICPTracker::subtractBackground(const cv::Mat& frame) {
  if (blur_ > 1) {
    // The background is blurred once per blur size, the frame every time.
    if (blurredBackgroundSize_ != blur_) {
      cv::blur(background, blurredBackground_, cv::Size(blur_, blur_));
      blurredBackgroundSize_ = blur_;
    }
    cv::blur(frame, blurredFrame_, cv::Size(blur_, blur_));
    cv::absdiff(blurredFrame_, blurredBackground_, differenceImage);
  } else {
    cv::absdiff(frame, background, differenceImage);
  }
  cv::cvtColor(differenceImage, foreground, cv::COLOR_BGR2GRAY);
  cv::threshold(foreground, foreground, bgSubThreshold, 255, cv::THRESH_BINARY);
  if (dilate_ > 0)
    cv::dilate(
        foreground, foreground,
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * dilate_ + 1, 2 * dilate_ + 1)));
  if (!mask.empty()) cv::bitwise_and(foreground, mask, foreground);
}

void ICPTracker::MattoCloudDetections(const cv::Mat& frame) {
  const int n = std::max(1, resolution);
  const double factor = 1.0 / n;

  PointCloudRGB::VectorType points;
  // Last frame's count is a good guess for this one, so the list rarely grows while scanning.
  points.reserve(static_cast<std::size_t>(totalDatacloudpts) + totalDatacloudpts / 4 + 64);

  cv::Mat small;
  cv::Mat hsv;
  if (analysisSize(foreground.size(), n).empty()) {
    foregroundScaled.release();
  } else {
    cv::resize(foreground, foregroundScaled, cv::Size(), factor, factor, cv::INTER_LINEAR);
    cv::resize(frame, small, cv::Size(), factor, factor, cv::INTER_LINEAR);
    cv::cvtColor(small, hsv, cv::COLOR_BGR2HSV);
  }

  const int64 start = cv::getTickCount();
  for (int r = 0; r < foregroundScaled.rows; ++r) {
    const uchar* sample = foregroundScaled.ptr<uchar>(r);
    const cv::Vec3b* colour = small.ptr<cv::Vec3b>(r);
    const cv::Vec3b* hue = hsv.ptr<cv::Vec3b>(r);
    const float y = static_cast<float>(n * r);
    for (int c = 0; c < foregroundScaled.cols; ++c) {
      // Above 2 rather than 255: a sample that bilinear reduction mixed from foreground and
      // background pixels still counts.
      if (sample[c] <= 2) continue;
      pcl::PointXYZRGB point(static_cast<float>(n * c), y,
                             static_cast<float>(hue[c][0] * colorRegistrationFactor), colour[c][2],
                             colour[c][1], colour[c][0]);
      point.a = 0;
      points.push_back(point);
    }
  }

  const std::size_t count = points.size();
  data_cloud.points = std::move(points);
  data_cloud.width = static_cast<std::uint32_t>(count);
  data_cloud.height = 1;
  data_cloud.is_dense = true;
  data_cloud.header = pcl::PCLHeader();
  data_cloud.sensor_origin_ = Eigen::Vector4f::Zero();
  data_cloud.sensor_orientation_ = Eigen::Quaternionf::Identity();

  const double seconds = static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
  totalDatacloudpts = static_cast<int>(count);

  qCDebug(lcFrame) << "Regular Scan time " << seconds << "\n";
  qCDebug(lcFrame) << "!!!!!!!!!ICP update Tracks!!!!!!!!!!!!";
  qCDebug(lcFrame) << "Total data_cloud  pts " << data_cloud.size() << "  totalDatacloudpts "
                   << count;
  qCDebug(lcFrame) << " data_cloud Before track removal " << totalDatacloudpts;
}

bool ICPTracker::foregroundFlooded() const {
  if (floodShare_ >= 100 || analysedArea_ <= 0 || foreground.empty()) return false;
  const double covered = cv::countNonZero(foreground);
  return covered * 100.0 > static_cast<double>(floodShare_) * analysedArea_;
}

void ICPTracker::countLiveTracksPerModel() {
  liveTracksPerModel_.assign(models.size(), 0);
  for (const Track* track : tracks)
    if (track->modelIndex >= 0 && static_cast<std::size_t>(track->modelIndex) < models.size())
      ++liveTracksPerModel_[track->modelIndex];
}

void ICPTracker::prepareIdentity(Track& track) {
  track.recheckFrames = recheckIdFrames_;
  track.predictMotion = predictMotion_;
  track.fixHeadTail = fixHeadTail_;
  track.liveTracksPerModel = allowDuplicateTypes_ ? nullptr : &liveTracksPerModel_;
}

void ICPTracker::markTracksAloneForRecheck() {
  // Two animals whose templates could overlap are not alone: twice the largest model's reach.
  const double apart = 2.0 * Track::modelReach(models) + separation;
  for (Track* track : tracks) {
    track->aloneForRecheck = true;
    if (track->poses.empty()) continue;
    for (const Track* other : tracks) {
      if (other == track || other->poses.empty()) continue;
      if (std::hypot(track->getX(-1) - other->getX(-1), track->getY(-1) - other->getY(-1)) <
          apart) {
        track->aloneForRecheck = false;
        break;
      }
    }
  }
}

void ICPTracker::updateTrack(Track& track, int searchDistance, bool shared) {
  honourStopRequest();
  prepareIdentity(track);
  const int modelBefore = track.modelIndex;
  if (shared) {
    track.updatePositionShared(data_cloud, claimed_, models, healthyPercentageThreshold,
                               separation, searchDistance, icpMaxIterations,
                               icpTransformationEpsilon, icpEuclideanDistance);
  } else {
    data_cloud = track.updatePosition(data_cloud, models, healthyPercentageThreshold, separation,
                                      searchDistance, icpMaxIterations, icpTransformationEpsilon,
                                      icpEuclideanDistance);
  }
  // A recheck may hand the track another kind; the count follows at once, so that no later
  // track in this cycle takes the kind it now holds.
  if (!allowDuplicateTypes_ && track.modelIndex != modelBefore) countLiveTracksPerModel();
}

float ICPTracker::localSearchReach(int searchDistance) const {
  // A template point lies within the model's reach of the track's start; the registration moves
  // the template by about a search distance at most, and then pairs it with detections up to a
  // search distance away, or claims them up to the separation.
  return localReach_ + static_cast<float>(searchDistance) +
         static_cast<float>(std::max(searchDistance, separation));
}

void ICPTracker::beginClaims() {
  claimed_.assign(data_cloud.size(), 0);
  if (!localSearch_) return;
  // Cells of about half a reach: a gather then reads a few cells around the track.
  const float cell = std::max(static_cast<float>(std::max(1, resolution)),
                              localSearchReach(trackDistance) / 2.0f);
  detectionIndex_.build(data_cloud, cell);
}

void ICPTracker::removeClaimed() {
  data_cloud = Track::unclaimed(data_cloud, claimed_);
  beginClaims();
}

std::vector<ICPTracker::TrackUpdate> ICPTracker::updateOrder() const {
  std::vector<TrackUpdate> order;
  order.reserve(tracks.size());
  if (!shareBlobs_ && !reacquireLost_) {
    for (Track* track : tracks) order.push_back({track, trackDistance, false});
    return order;
  }
  // Tracks found in the previous frame first, then the lost ones on what they left, each
  // searching farther the longer it has been lost, and only then births.
  for (Track* track : tracks)
    if (track->lostCount == 0) order.push_back({track, trackDistance, shareBlobs_});
  for (Track* track : tracks) {
    if (track->lostCount == 0) continue;
    const int widening = reacquireLost_ ? std::min(1 + track->lostCount, 3) : 1;
    order.push_back({track, trackDistance * widening, false});
  }
  return order;
}

void ICPTracker::updateLiveTracks() {
  if (!allowDuplicateTypes_) countLiveTracksPerModel();
  if (recheckIdFrames_ > 0) markTracksAloneForRecheck();
  // The reach sizes the index cells, so it is known before the index is built.
  if (localSearch_) localReach_ = Track::modelReach(models);
  beginClaims();
  const std::vector<TrackUpdate> order = updateOrder();
  if (localSearch_) {
    updateTracksNear(order);
    // Births index what is left themselves (after the birth-group filter), so no index here.
    data_cloud = Track::unclaimed(data_cloud, claimed_);
    return;
  }
  bool sharing = false;
  for (const TrackUpdate& update : order) {
    // The lost tracks register onto a cloud without the found ones' points.
    if (sharing && !update.shared) removeClaimed();
    sharing = update.shared;
    updateTrack(*update.track, update.searchDistance, update.shared);
  }
  if (sharing) removeClaimed();
}

void ICPTracker::updateTracksNear(const std::vector<TrackUpdate>& order) {
  // A track gathers and claims only within its reach of its start, so two tracks whose reaches do
  // not meet can update at the same time with the result of updating one after the other. The
  // rule that keeps each model to one track ties every track to the others: then one at a time.
  std::vector<Eigen::Vector2f> centres;
  std::vector<float> reaches;
  for (const TrackUpdate& update : order) {
    prepareIdentity(*update.track);
    centres.push_back(update.track->searchCentre());
    reaches.push_back(localSearchReach(update.searchDistance));
  }
  const auto conflicts = [&](std::size_t i, std::size_t j) {
    // Not finite (a pose gone astray): assume the worst.
    const float apart = (centres[i] - centres[j]).norm();
    return !(apart > reaches[i] + reaches[j] + 1.0f);
  };
  const unsigned threads = allowDuplicateTypes_ ? updateThreads(data_cloud.size()) : 1;
  runInOrderOfConflicts(order.size(), threads, conflicts, [&](std::size_t i, bool onCaller) {
    // The stop check may not be safe on another thread; the caller's thread checks often enough.
    if (onCaller) honourStopRequest();
    updateTrackNear(order[i]);
  });
}

void ICPTracker::updateTrackNear(const TrackUpdate& update) {
  // The identity rules were handed over in updateTracksNear, before the start was read.
  Track& track = *update.track;
  const int modelBefore = track.modelIndex;
  track.updatePositionNear(detectionIndex_, claimed_, update.shared,
                           localSearchReach(update.searchDistance), models,
                           healthyPercentageThreshold, separation, update.searchDistance,
                           icpMaxIterations, icpTransformationEpsilon, icpEuclideanDistance);
  // As in updateTrack (one track at a time then).
  if (!allowDuplicateTypes_ && track.modelIndex != modelBefore) countLiveTracksPerModel();
}

void ICPTracker::keepAnimalSizedGroups() {
  const int n = std::max(1, resolution);
  const double smallest = static_cast<double>(fewestNumofModel) * 0.01 *
                          static_cast<double>(healthyPercentageThreshold);
  if (data_cloud.empty() || background.empty()) return;
  // Detections lie on the n-pixel lattice: one cell per detection, groups by 8-connectivity.
  cv::Mat cells = cv::Mat::zeros(background.rows / n + 2, background.cols / n + 2, CV_8U);
  const auto cellOf = [&](const pcl::PointXYZRGB& p) {
    const int c = std::clamp(static_cast<int>(std::lround(p.x / n)), 0, cells.cols - 1);
    const int r = std::clamp(static_cast<int>(std::lround(p.y / n)), 0, cells.rows - 1);
    return cv::Point(c, r);
  };
  for (const auto& p : data_cloud) cells.at<uchar>(cellOf(p)) = 255;
  cv::Mat labels, stats, centroids;
  cv::connectedComponentsWithStats(cells, labels, stats, centroids, 8, CV_32S);
  std::vector<char> tooSmall(data_cloud.size(), 0);
  for (std::size_t i = 0; i < data_cloud.size(); ++i) {
    const int label = labels.at<int>(cellOf(data_cloud[i]));
    tooSmall[i] = stats.at<int>(label, cv::CC_STAT_AREA) < smallest ? 1 : 0;
  }
  data_cloud = Track::unclaimed(data_cloud, tooSmall);
}

void ICPTracker::seedNewTracks(int frameNumber) {
  lastBirthAttempts = 0;
  if (birthFromGroups_) keepAnimalSizedGroups();
  if (localSearch_) {
    seedNewTracksNear(frameNumber);
    return;
  }
  // The last X points of the leftover cloud never seed: a track must be able to explain more
  // points than the Model-Data Threshold of the smallest model. Without models X stays huge.
  const double reserve = static_cast<double>(fewestNumofModel) * 0.01 *
                         static_cast<double>(healthyPercentageThreshold);
  std::size_t k = 0;
  std::size_t remaining = data_cloud.size();
  while (remaining != 0 && static_cast<double>(k) < static_cast<double>(remaining - 1) - reserve) {
    ++lastBirthAttempts;
    honourStopRequest();
    auto track =
        std::make_unique<Track>(frameNumber, data_cloud[k], nextTrackId,
                                static_cast<double>(trackDistance), separation, resolution);
    prepareIdentity(*track);
    data_cloud = track->updatePosition(data_cloud, models, healthyPercentageThreshold, separation,
                                       trackDistance, icpMaxIterations, icpTransformationEpsilon,
                                       icpEuclideanDistance);
    // An unconfirmed attempt is dropped, but the points it claimed stay out of data_cloud.
    if (track->confirmed) {
      if (!allowDuplicateTypes_ && static_cast<std::size_t>(track->modelIndex) < liveTracksPerModel_.size())
        ++liveTracksPerModel_[track->modelIndex];
      tracks.push_back(track.get());
      track.release();
      ++nextTrackId;
    }
    ++k;
    remaining = data_cloud.size();
  }
}

void ICPTracker::seedNewTracksNear(int frameNumber) {
  beginClaims();
  // The same seeds as above, the k-th detection no attempt has claimed, and the same reserve.
  const double reserve = static_cast<double>(fewestNumofModel) * 0.01 *
                         static_cast<double>(healthyPercentageThreshold);
  const float reach = localSearchReach(trackDistance);
  std::vector<int> remaining(data_cloud.size());
  for (std::size_t i = 0; i < remaining.size(); ++i) remaining[i] = static_cast<int>(i);
  std::size_t k = 0;
  while (!remaining.empty() &&
         static_cast<double>(k) < static_cast<double>(remaining.size() - 1) - reserve) {
    // Every seed is tried, as on the whole frame: an attempt that is not confirmed still takes
    // the detections it claimed, so the fragments it leaves cannot add up to a false animal.
    const pcl::PointXYZRGB& seed = data_cloud[remaining[k]];
    ++k;
    ++lastBirthAttempts;
    honourStopRequest();
    auto track = std::make_unique<Track>(frameNumber, seed, nextTrackId,
                                         static_cast<double>(trackDistance), separation, resolution);
    prepareIdentity(*track);
    track->updatePositionNear(detectionIndex_, claimed_, false, reach, models,
                              healthyPercentageThreshold, separation, trackDistance,
                              icpMaxIterations, icpTransformationEpsilon, icpEuclideanDistance);
    // An unconfirmed attempt is dropped, but the points it claimed stay claimed.
    if (track->confirmed) {
      if (!allowDuplicateTypes_ && static_cast<std::size_t>(track->modelIndex) < liveTracksPerModel_.size())
        ++liveTracksPerModel_[track->modelIndex];
      tracks.push_back(track.release());
      ++nextTrackId;
    }
    remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                   [&](int i) { return claimed_[static_cast<std::size_t>(i)] != 0; }),
                    remaining.end());
  }
  data_cloud = Track::unclaimed(data_cloud, claimed_);
}

void ICPTracker::retireLostTracks() {
  auto live = tracks.begin();
  for (Track* track : tracks) {
    if (track->lostCount > trackDeath) {
      track->endFrame = track->startFrame + static_cast<int>(track->poses.size()) - 1;
      deadTracks.push_back(track);
    } else {
      *live++ = track;
    }
  }
  tracks.erase(live, tracks.end());
}

TrackerOptions ICPTracker::options() const {
  TrackerOptions o;
  o.backgroundThreshold = static_cast<int>(bgSubThreshold);
  o.modelDataThreshold = healthyPercentageThreshold;
  o.resolution = resolution;
  o.trackDistance = trackDistance;
  o.lostTrackLife = trackDeath;
  o.separation = separation;
  o.icpMaxIterations = icpMaxIterations;
  o.icpEuclideanDistance = icpEuclideanDistance;
  o.icpTransformationEpsilon = icpTransformationEpsilon;
  o.colorFactor = colorRegistrationFactor;
  o.floodShare = floodShare_;
  o.blur = blur_;
  o.dilate = dilate_;
  o.stitchGapFrames = stitch_.maxGapFrames;
  o.stitchDistance = static_cast<int>(stitch_.maxDistance);
  o.recheckIdFrames = recheckIdFrames_;
  o.allowDuplicateTypes = allowDuplicateTypes_ ? 1 : 0;
  o.shareBlobs = shareBlobs_ ? 1 : 0;
  o.reacquireLost = reacquireLost_ ? 1 : 0;
  o.birthFromGroups = birthFromGroups_ ? 1 : 0;
  o.predictMotion = predictMotion_ ? 1 : 0;
  o.fixHeadTail = fixHeadTail_ ? 1 : 0;
  o.localSearch = localSearch_ ? 1 : 0;
  return o;
}

namespace {

QStringList modelNames(const std::vector<Model>& models) {
  QStringList names;
  for (const Model& model : models) names << model.name;
  return names;
}

}  // namespace

bool ICPTracker::setOptions(const TrackerOptions& o, QString* why) {
  const bool rebuild = o.resolution != resolution || o.colorFactor != colorRegistrationFactor;
  if (rebuild) {
    // Everything a rebuild touches, so that a rebuild that fails or that would change the model
    // list leaves the tracker exactly as it was.
    const int previousResolution = resolution;
    const int previousFewest = fewestNumofModel;
    const int previousLargest = largestNumofModel;
    const double previousFactor = colorRegistrationFactor;
    const auto restore = [&] {
      resolution = previousResolution;
      fewestNumofModel = previousFewest;
      largestNumofModel = previousLargest;
      colorRegistrationFactor = previousFactor;
    };
    resolution = std::max(1, o.resolution);
    colorRegistrationFactor = o.colorFactor;
    std::vector<Model> rebuilt;
    try {
      // The templates must be sampled like the detections, or registration compares clouds of
      // different densities.
      rebuilt = loadModelClouds(modelPath);
    } catch (const std::exception& e) {
      restore();
      if (why) *why = QString::fromLocal8Bit(e.what());
      return false;
    }
    // Tracks refer to their model by its place in the list. A model that comes out empty at the
    // new resolution (or a folder changed on disk) would shift the others and give every track
    // after it another kind's template and name.
    if (modelNames(rebuilt) != modelNames(models)) {
      restore();
      if (why)
        *why = QStringLiteral("the model folder does not give the same models at this resolution");
      return false;
    }
    // create() keeps an image that already has this size and type.
    foregroundScaled.create(background.rows / resolution, background.cols / resolution, CV_8UC3);
    models = std::move(rebuilt);
  }
  takeCycleOptions(o);
  return true;
}

void ICPTracker::takeCycleOptions(const TrackerOptions& o) {
  bgSubThreshold = static_cast<double>(o.backgroundThreshold);
  healthyPercentageThreshold = o.modelDataThreshold;
  trackDistance = o.trackDistance;
  trackDeath = o.lostTrackLife;
  separation = o.separation;
  icpMaxIterations = o.icpMaxIterations;
  icpEuclideanDistance = o.icpEuclideanDistance;
  icpTransformationEpsilon = o.icpTransformationEpsilon;
  floodShare_ = o.floodShare;
  blur_ = o.blur;
  dilate_ = o.dilate;
  stitch_.maxGapFrames = o.stitchGapFrames;
  stitch_.maxDistance = static_cast<double>(o.stitchDistance);
  recheckIdFrames_ = o.recheckIdFrames;
  allowDuplicateTypes_ = o.allowDuplicateTypes != 0;
  shareBlobs_ = o.shareBlobs != 0;
  reacquireLost_ = o.reacquireLost != 0;
  birthFromGroups_ = o.birthFromGroups != 0;
  predictMotion_ = o.predictMotion != 0;
  fixHeadTail_ = o.fixHeadTail != 0;
  localSearch_ = o.localSearch != 0;
}

StitchResult ICPTracker::stitchedTracks() const {
  return stitchTracks(deadTracks, tracks, stitch_);
}

OverlayOptions ICPTracker::overlayOptions() const {
  OverlayOptions overlay;
  overlay.display = displayOverlay_;
  overlay.showTrackDistance = showTrackDistance;
  overlay.showSeparation = showSeparation;
  overlay.showModel = showModel;
  overlay.showTrails = showTrails;
  overlay.showBox = showBox;
  overlay.showText = showText_;
  overlay.showSubtraction = showSubtraction_;
  return overlay;
}

void ICPTracker::setOverlayOptions(const OverlayOptions& overlay) {
  displayOverlay_ = overlay.display;
  showTrackDistance = overlay.showTrackDistance;
  showSeparation = overlay.showSeparation;
  showModel = overlay.showModel;
  showTrails = overlay.showTrails;
  showBox = overlay.showBox;
  showText_ = overlay.showText;
  showSubtraction_ = overlay.showSubtraction;
}
