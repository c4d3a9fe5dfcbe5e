#include "ICPTracker.h"

#include <algorithm>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "BirthAxis.h"
#include "BodyCentre.h"
#include "CrowdBirths.h"
#include "DetectionSource.h"
#include "Identification.h"
#include "IdentityRules.h"
#include "KindByArea.h"
#include "Overlay.h"
#include "TrackingLog.h"
#include "UpdateScheduler.h"

namespace {

// Ends a track without its last `count` poses (frames it should not have had).
void retireWithoutLastPoses(Track& track, int count) {
  const int kept = std::max(0, static_cast<int>(track.poses.size()) - count);
  track.poses.resize(static_cast<std::size_t>(kept));
  track.lostPoseIndices.erase(std::lower_bound(track.lostPoseIndices.begin(),
                                               track.lostPoseIndices.end(), kept),
                              track.lostPoseIndices.end());
  track.endFrame = track.startFrame + kept - 1;
}

// crowdbirths: the least group of leftover detections that bears in a blob its tracks account
// for, in animals of the smallest model. A little more than one: what a small template leaves of
// a large ant is about one small animal, and bore second tracks on crowded dishes at 0.6 to 1.
constexpr double kCrowdBirthAnimals = 1.2;

}  // namespace

ICPTracker::ICPTracker(float rate, QString backgroundPath, QString modelPath, QString maskPath,
                       const TrackerOptions& options, const OverlayOptions& overlay)
    : lookTables_(options.identifyByLook),
      options_(options),
      overlay_(overlay),
      inputs_{std::move(backgroundPath), std::move(modelPath), std::move(maskPath), QString()},
      frameRate_(rate),
      library_(loadModelLibrary(inputs_.models, options.resolution, options.colorFactor)),
      detector_(inputs_.background, inputs_.mask, options.resolution) {
  visualizationImage_ = detector_.background().clone();
  shownForeground_ = detector_.foreground();
  shownForegroundScaled_ = detector_.foregroundScaled();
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

void ICPTracker::trackFrame(const cv::Mat& frame, int frameNumber, double decoderTimeMs) {
  trackFrame(frame, frameNumber, decoderTimeMs, FrameDetections());
}

FrameDetections ICPTracker::detectFrame(const cv::Mat& frame) {
  FrameDetections detected = detector_.detectFrame(frame, options_);
  detected.optionsStamp = optionsStamp_;
  return detected;
}

void ICPTracker::trackFrame(const cv::Mat& frame, int frameNumber, double decoderTimeMs,
                            FrameDetections detected) {
  if (options_.decoderFrameTimes && frameNumber >= 0) {
    if (decoderFrameTimes_.size() <= static_cast<std::size_t>(frameNumber))
      decoderFrameTimes_.resize(static_cast<std::size_t>(frameNumber) + 1, -1.0);
    decoderFrameTimes_[static_cast<std::size_t>(frameNumber)] = decoderTimeMs;
  }
  if (!detectedAsNow(detected)) {
    // Let go first, the last frame's foreground is written again rather than set aside (its
    // sampled foreground is shown on after a flooded frame).
    shownForeground_.release();
    detected = detectFrame(frame);
  }
  frame_ = &frame;
  qCDebug(lcFrame) << "frame" << frameNumber;
  shownForeground_ = std::move(detected.foreground);
  lastFrameFlooded_ = detected.flooded;
  // Nothing in a flooded frame can be told from the arena: tracks go through it as through a
  // frame without detections, and no track is born from it.
  if (lastFrameFlooded_) {
    ++floodedFrames_;
    data_cloud.clear();
  } else {
    shownForegroundScaled_ = std::move(detected.foregroundScaled);
    takeDetections(std::move(detected.cloud));
  }
  if (options_.accountBlobs)
    blobs_.label(data_cloud, detector_.background().size(), options_.resolution);
  IdentityRules rules(options_, tracks, library_.models);
  updateLiveTracks(rules);
  if (options_.accountBlobs) {
    blobs_.learnAnimalArea(library_.models);
    if (options_.kindsByArea) voteKindsByArea(rules);
    retireDuplicates(rules);
  }
  lastBirthAttempts_ = 0;
  if (!lastFrameFlooded_) seedNewTracks(frameNumber, rules);
  retireLostTracks();
  data_cloud.clear();
  frame_ = nullptr;

  if (overlay_.display) drawTrackResult(shownForeground_);
}

void ICPTracker::MattoCloudDetections(const cv::Mat& frame) {
  takeDetections(detector_.detections(frame, options_));
}

void ICPTracker::takeDetections(PointCloudRGB cloud) {
  data_cloud = std::move(cloud);
  totalDatacloudpts_ = static_cast<int>(data_cloud.size());
  qCDebug(lcFrame) << "detections:" << totalDatacloudpts_;
}

void ICPTracker::drawTrackResult(const cv::Mat& image) {
  // Drawn over the last frame's overlay unless someone still holds it.
  drawTrackOverlayInto(visualizationImage_, image, tracks, library_.models,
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
  settings.identifyByLook = options_.identifyByLook;
  settings.headByLook = options_.headByLook;
  if (options_.identifyByLook && options_.lookInside && frame_) {
    // Half the threshold: a pale paint mark on a light floor is still the animal's.
    settings.picture = {frame_, &detector_.background(), options_.backgroundThreshold / 2};
  }
  return settings;
}

void ICPTracker::updateLiveTracks(IdentityRules& rules) {
  source_->reset(data_cloud);
  const std::vector<TrackUpdate> order = rules.updateOrder(tracks);
  if (options_.accountBlobs) assignBlobs(order, rules);
  detectionOwner_.clear();
  if (options_.accountBlobs && options_.splitCrowdedBlobs) divideCrowdedBlobs(order, rules);
  const bool parallel = source_->allowsParallelUpdates() && rules.allowsParallelUpdates();
  const unsigned threads =
      parallel ? updateThreads(options_.updateThreads, data_cloud.size(), order.size()) : 1;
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
    updateTrack(order[i], rules, options_.accountBlobs ? blobs_.assignedBlob(i) : kAnyBlob,
                static_cast<int>(i));
  });
  data_cloud = unclaimed(data_cloud, source_->claims());
  if (options_.accountBlobs) keepMergedTracksAlive(order);
}

void ICPTracker::keepMergedTracksAlive(const std::vector<TrackUpdate>& order) {
  // An animal pressed against another is in their blob even when the other's template explains
  // it away: its track is lost (held, not written with heldrows=0) but does not age towards
  // retirement while the blob holds both, so it is there to take its animal when they part.
  for (std::size_t i = 0; i < order.size(); ++i) {
    Track& track = *order[i].track;
    if (track.lostCount > 1 && blobs_.tracksIn(blobs_.assignedBlob(i)) > 1) track.lostCount = 1;
  }
}

void ICPTracker::assignBlobs(const std::vector<TrackUpdate>& order, const IdentityRules& rules) {
  std::vector<BlobAccounting::TrackStart> starts;
  starts.reserve(order.size());
  for (const TrackUpdate& update : order) {
    const Eigen::Matrix4f start =
        startPose(*update.track, rules.forTrack(*update.track), update.searchDistance);
    starts.push_back({update.track, start.block<2, 1>(0, 3),
                      static_cast<float>(std::max(1, update.searchDistance))});
  }
  blobs_.assign(starts, library_.models);
}

// A lost track holds where its animal was, not where it is: it registers onto the whole blob, after
// the found ones, and takes no share.
bool ICPTracker::dividesItsBlob(const Track& track) { return track.lostCount == 0; }

void ICPTracker::divideCrowdedBlobs(const std::vector<TrackUpdate>& order,
                                    const IdentityRules& rules) {
  // Two or three animals crossing pass through each other's templates, where a division by
  // where they start cuts each animal wrongly; only crowds of found tracks are divided.
  constexpr std::size_t kCrowdTracks = 4;
  std::vector<std::vector<int>> updatesOf(static_cast<std::size_t>(blobs_.blobCount()));
  for (std::size_t i = 0; i < order.size(); ++i)
    if (blobs_.assignedBlob(i) >= 0 && dividesItsBlob(*order[i].track))
      updatesOf[static_cast<std::size_t>(blobs_.assignedBlob(i))].push_back(static_cast<int>(i));
  const auto crowded = [&](int blob) {
    return blob >= 0 && updatesOf[static_cast<std::size_t>(blob)].size() >= kCrowdTracks;
  };
  // Each update's start, inverted (frame to template), and its template's half extents.
  struct Start {
    Eigen::Matrix4f toTemplate;
    float halfLength, halfWidth;
  };
  // Per model, the half extents of its template (at least a pixel).
  std::vector<Eigen::Vector2f> halfExtents(library_.models.size(), Eigen::Vector2f::Ones());
  for (std::size_t m = 0; m < library_.models.size(); ++m)
    for (const auto& p : library_.models[m].cloud)
      halfExtents[m] = halfExtents[m].cwiseMax(Eigen::Vector2f(std::abs(p.x), std::abs(p.y)));
  std::vector<Start> starts(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!crowded(blobs_.assignedBlob(i))) continue;
    const Track& track = *order[i].track;
    Start& start = starts[i];
    start.toTemplate = startPose(track, rules.forTrack(track), order[i].searchDistance).inverse();
    const bool known = track.modelIndex >= 0 &&
                       static_cast<std::size_t>(track.modelIndex) < library_.models.size();
    const Eigen::Vector2f half =
        known ? halfExtents[static_cast<std::size_t>(track.modelIndex)] : Eigen::Vector2f::Ones();
    start.halfLength = half.x(), start.halfWidth = half.y();
  }
  detectionOwner_.assign(data_cloud.size(), -1);
  for (std::size_t d = 0; d < data_cloud.size(); ++d) {
    const int blob = blobs_.blobOf(static_cast<int>(d));
    if (!crowded(blob)) continue;
    const Eigen::Vector4f point(data_cloud[d].x, data_cloud[d].y, 0.0f, 1.0f);
    float best = std::numeric_limits<float>::infinity();
    for (const int i : updatesOf[static_cast<std::size_t>(blob)]) {
      const Start& start = starts[static_cast<std::size_t>(i)];
      const Eigen::Vector4f local = start.toTemplate * point;
      const float u = local.x() / start.halfLength, v = local.y() / start.halfWidth;
      const float distance = u * u + v * v;
      if (distance < best) best = distance, detectionOwner_[d] = i;
    }
  }
}

void ICPTracker::updateTrack(const TrackUpdate& update, IdentityRules& rules, int blob,
                             int updateIndex) {
  Track& track = *update.track;
  const TrackRules trackRules = rules.forTrack(track);
  const RegistrationSettings settings = registrationSettings(update.searchDistance);
  thread_local std::vector<int> near;
  thread_local PointCloudRGB gathered;
  source_->gather(startPose(track, trackRules, update.searchDistance).block<2, 1>(0, 3),
                  update.searchDistance, update.shared, near);
  if (blob != kAnyBlob) {
    near.erase(
        std::remove_if(
            near.begin(), near.end(),
            [&](int i) { return blobs_.blobAt(data_cloud[static_cast<std::size_t>(i)]) != blob; }),
        near.end());
  }
  if (updateIndex >= 0 && !detectionOwner_.empty() && dividesItsBlob(track)) {
    near.erase(std::remove_if(near.begin(), near.end(),
                              [&](int i) {
                                const int owner = detectionOwner_[static_cast<std::size_t>(i)];
                                return owner >= 0 && owner != updateIndex;
                              }),
               near.end());
  }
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
  if (options_.bodyCentre)
    recordBodyCentre(track, result, wholeCloud ? data_cloud : gathered,
                     update.shared ? &claimedBefore : nullptr, library_.models,
                     settings.resolution);
  source_->claim(near, result.claims);
  if (!result.birth && track.modelIndex != kindBefore) rules.kindChanged(tracks);
}

void ICPTracker::voteKindsByArea(IdentityRules& rules) {
  const std::vector<Model>& models = library_.models;
  if (models.size() < 2) return;
  // An identification counts as half the frames until the next one: it compares whole
  // templates, but an error it makes (a small animal's colour washed out by compression) comes
  // back at every recheck, while the area is measured anew on every frame. On 160 battery
  // scenes half gave better kind accuracy and identities than the whole, a fifth a few losses.
  const int identificationWeight = std::max(1, options_.recheckIdFrames / 2);
  bool changed = false;
  for (const BlobAccounting::LoneAnimal& lone : blobs_.loneAnimals()) {
    const auto found = std::find(tracks.begin(), tracks.end(), lone.track);
    if (found == tracks.end()) continue;
    Track& track = **found;
    const int kind = kindOfArea(lone.points, models);
    if (kind < 0) continue;
    track.areaVotes.resize(models.size(), 0);
    ++track.areaVotes[static_cast<std::size_t>(kind)];
    track.areaKinds.resize(track.poses.size(), -1);
    if (!track.areaKinds.empty()) track.areaKinds.back() = kind;
    const TrackRules trackRules = rules.forTrack(track);
    const int chosen = kindFromVotes(track, identificationWeight, [&](int m) {
      return modelFree(track, trackRules, static_cast<std::size_t>(m));
    });
    if (chosen != track.modelIndex) {
      track.modelIndex = chosen;
      changed = true;
    }
  }
  if (changed) rules.kindChanged(tracks);
}

void ICPTracker::retireDuplicates(IdentityRules& rules) {
  constexpr int kDuplicateFrames = 3;
  const auto byId = [&](int id) {
    const auto found =
        std::find_if(tracks.begin(), tracks.end(), [&](const Track* t) { return t->id == id; });
    return found == tracks.end() ? nullptr : *found;
  };
  bool retired = false;
  blobsLeftByDuplicates_.clear();
  for (const auto& duplicate :
       blobs_.duplicates(library_.models, kDuplicateFrames, options_.nestedDuplicates)) {
    Track* a = byId(duplicate.ids.first);
    Track* b = byId(duplicate.ids.second);
    if (!a || !b) continue;  // one of them retired for an earlier pair
    // A template inside another's outline covers part of the animal the other covers whole;
    // otherwise the longer history is the animal's track, and on a tie the older (lower id) stays.
    Track* retiring = duplicate.inner >= 0 ? (a->id == duplicate.inner ? a : b)
                                           : (b->poses.size() > a->poses.size() ? a : b);
    qCDebug(lcFrame) << "retired" << retiring->id
                     << (duplicate.inner >= 0 ? "inside" : "stacked on")
                     << (retiring == a ? b->id : a->id) << "for" << duplicate.frames << "frames";
    retireWithoutLastPoses(*retiring, duplicate.frames);
    blobsLeftByDuplicates_.push_back(duplicate.blob);
    tracks.erase(std::find(tracks.begin(), tracks.end(), retiring));
    if (retiring->poses.empty())
      delete retiring;
    else
      deadTracks.push_back(retiring);
    retired = true;
  }
  if (retired) rules.kindChanged(tracks);
}

void ICPTracker::seedNewTracks(int frameNumber, IdentityRules& rules) {
  rules.filterBirthSeeds(data_cloud, detector_.background().size(), library_.fewestPoints);
  std::vector<int> crowdGroup;
  if (options_.accountBlobs) keepBirthSeedsOfUnaccountedBlobs(crowdGroup);
  // One birth a crowd group: a second would be born on the fringe the first leaves.
  std::vector<char> groupBore;
  if (!crowdGroup.empty())
    groupBore.assign(
        static_cast<std::size_t>(*std::max_element(crowdGroup.begin(), crowdGroup.end()) + 1), 0);
  const auto groupOf = [&](int i) {
    return crowdGroup.empty() ? -1 : crowdGroup[static_cast<std::size_t>(i)];
  };
  const auto inOpenGroup = [&](int i) {
    return groupOf(i) >= 0 && !groupBore[static_cast<std::size_t>(groupOf(i))];
  };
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
  int births = birthsAllowed();
  while (!remaining.empty() && births > 0 &&
         static_cast<double>(k) < static_cast<double>(remaining.size() - 1) - reserve) {
    const int seed = remaining[k];
    if (tryBirth(frameNumber, data_cloud[static_cast<std::size_t>(seed)], rules)) {
      --births;
      if (groupOf(seed) >= 0) {
        groupBore[static_cast<std::size_t>(groupOf(seed))] = 1;
        qCDebug(lcFrame) << "born" << tracks.back()->id << "in a crowd a second track left";
      }
    }
    ++k;
    remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                   [&](int i) {
                                     return source_->claimed(i) ||
                                            (options_.accountBlobs &&
                                             !blobs_.mayBear(blobs_.blobAt(
                                                 data_cloud[static_cast<std::size_t>(i)])) &&
                                             !inOpenGroup(i));
                                   }),
                    remaining.end());
  }
  data_cloud = unclaimed(data_cloud, source_->claims());
}

// With linking on, the number of animals is used when the tracks are linked (a second track on an
// animal is dropped there); capping births as well would refuse animals whose track a duplicate
// holds back.
int ICPTracker::birthsAllowed() const {
  if (options_.animalCount <= 0 || options_.linkGapFrames > 0)
    return std::numeric_limits<int>::max();
  const auto found = std::count_if(tracks.begin(), tracks.end(),
                                   [](const Track* track) { return track->lostCount == 0; });
  return std::max(0, options_.animalCount - static_cast<int>(found));
}

bool ICPTracker::tryBirth(int frameNumber, const pcl::PointXYZRGB& seed, IdentityRules& rules) {
  ++lastBirthAttempts_;
  honourStopRequest();
  auto track = std::make_unique<Track>(frameNumber, seed, nextTrackId_);
  const int blob = options_.accountBlobs ? blobs_.blobAt(seed) : kAnyBlob;
  if (options_.birthAxis) orientBirth(*track, blob);
  updateTrack({track.get(), options_.trackDistance, false}, rules, blob);
  // An unconfirmed attempt is dropped, but the points it claimed stay claimed.
  if (!track->confirmed) return false;
  if (options_.accountBlobs && track->modelIndex >= 0 &&
      static_cast<std::size_t>(track->modelIndex) < library_.models.size())
    blobs_.bookBirth(blob, library_.models[track->modelIndex]);
  rules.trackKept(*track);
  qCDebug(lcFrame) << "born" << track->id << "of model" << track->modelIndex << "at"
                   << track->getX(-1) << track->getY(-1);
  tracks.push_back(track.release());
  ++nextTrackId_;
  return true;
}

void ICPTracker::orientBirth(Track& track, int blob) const {
  if (library_.models.empty()) return;
  const Model& largest = *std::max_element(
      library_.models.begin(), library_.models.end(),
      [](const Model& a, const Model& b) { return a.cloud.size() < b.cloud.size(); });
  // The start looks no farther than two reaches from the seed (one step to the body's middle,
  // one reach around it; a pixel more for rounding): only those detections are worth a blob
  // lookup.
  const float reach = modelReach(largest);
  const float farthest = (2.0f * reach + 1.0f) * (2.0f * reach + 1.0f);
  std::vector<int> leftover;
  for (std::size_t i = 0; i < data_cloud.size(); ++i) {
    const float dx = data_cloud[i].x - track.seedPoint.x, dy = data_cloud[i].y - track.seedPoint.y;
    if (dx * dx + dy * dy > farthest || source_->claimed(static_cast<int>(i))) continue;
    if (blob == kAnyBlob || blobs_.blobAt(data_cloud[i]) == blob)
      leftover.push_back(static_cast<int>(i));
  }
  const BirthStart start =
      birthStart(track.seedPoint, data_cloud, leftover, reach, principalAngle(largest.cloud));
  track.seedPoint.x = start.x;
  track.seedPoint.y = start.y;
  track.seedAngle = start.angle;
}

void ICPTracker::keepBirthSeedsOfUnaccountedBlobs(std::vector<int>& crowdGroup) {
  crowdGroup.clear();
  const bool crowdBirths = options_.crowdBirths && !blobsLeftByDuplicates_.empty();
  const std::vector<int> wholeGroups =
      crowdBirths ? wholeAnimalGroups(data_cloud, options_.resolution,
                                      kCrowdBirthAnimals * blobs_.smallestAnimalArea())
                  : std::vector<int>();
  const auto leftByDuplicate = [&](int blob) {
    return std::find(blobsLeftByDuplicates_.begin(), blobsLeftByDuplicates_.end(), blob) !=
           blobsLeftByDuplicates_.end();
  };
  std::vector<char> accounted(data_cloud.size(), 0);
  for (std::size_t i = 0; i < data_cloud.size(); ++i) {
    const int blob = blobs_.blobAt(data_cloud[i]);
    const bool bears = blobs_.mayBear(blob);
    const int group = crowdBirths && !bears && leftByDuplicate(blob) ? wholeGroups[i] : -1;
    accounted[i] = bears || group >= 0 ? 0 : 1;
    if (crowdBirths && !accounted[i]) crowdGroup.push_back(group);
  }
  data_cloud = unclaimed(data_cloud, accounted);
}

void ICPTracker::retireLostTracks() {
  auto live = tracks.begin();
  for (Track* track : tracks) {
    if (track->lostCount > options_.lostTrackLife) {
      qCDebug(lcFrame) << "retired" << track->id << "lost for" << track->lostCount << "frames";
      track->endFrame = track->startFrame + static_cast<int>(track->poses.size()) - 1;
      deadTracks.push_back(track);
    } else {
      *live++ = track;
    }
  }
  tracks.erase(live, tracks.end());
}

bool ICPTracker::setOptions(const TrackerOptions& o, QString* why) {
  const bool rebuild = o.resolution != options_.resolution || o.colorFactor != options_.colorFactor;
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
    shownForegroundScaled_ = detector_.foregroundScaled();
  }
  options_ = o;
  options_.resolution = std::max(1, o.resolution);
  ++optionsStamp_;
  rebuildDetectionSource();
  return true;
}
