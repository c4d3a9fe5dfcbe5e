#include "BlobAccounting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "Assignment.h"
#include "LatticeComponents.h"
#include "TrackRegistration.h"

namespace {

// A blob bears a track only while more than this share of one animal (of the smallest model) of
// its area is unaccounted for: less is the fringe of animals already tracked.
constexpr double kUnaccountedShareForBirth = 0.6;
// Costs of the assignment, in units of a track's reach: a track takes a place in a blob at its
// distance to the blob; a place beyond the blob's capacity costs half a reach more; no blob
// costs one reach. So a track inside a full blob still takes it (two animals pressed into less
// area than two), while a track that would have to move far does not crowd an animal another
// track holds.
constexpr double kOverCapacityCost = 0.5;
constexpr double kNoBlobCost = 1.0;
constexpr double kOutOfReach = 1e9;
// A template of a smaller model with at least this share of its points inside the outline of a
// larger one, placed in the same blob, lies on part of that animal.
constexpr double kNestedShare = 0.7;
// Weight of a new frame's measurement in the learnt area of one animal.
constexpr double kAreaLearningRate = 0.1;

double modelPoints(const Model& model) { return static_cast<double>(model.cloud.size()); }

const Model* modelOfTrack(const Track& track, const std::vector<Model>& models) {
  return track.modelIndex >= 0 && static_cast<std::size_t>(track.modelIndex) < models.size()
             ? &models[static_cast<std::size_t>(track.modelIndex)]
             : nullptr;
}

}  // namespace

void BlobAccounting::label(const PointCloudRGB& detections, const cv::Size& frameSize,
                           int resolution) {
  detections_ = &detections;
  resolution_ = std::max(1, resolution);
  const cv::Size lattice(frameSize.width / resolution_ + 2, frameSize.height / resolution_ + 2);
  // The lattice image is zero but for the cells of the detections: only the cells labelled last
  // frame are cleared, not the whole frame.
  if (labels_.size() != lattice || labels_.type() != CV_32S)
    labels_ = cv::Mat::zeros(lattice, CV_32S);
  else
    for (const cv::Point& cell : labelledCells_) labels_.at<int>(cell) = 0;
  labelledCells_.clear();
  for (const auto& p : detections) labelledCells_.push_back(cellOf(p));

  const LatticeComponents blobs = latticeComponents(labelledCells_);
  members_.assign(blobs.area.size(), {});
  detectionBlob_.assign(detections.size(), -1);
  for (std::size_t i = 0; i < detections.size(); ++i) {
    const int blob = blobs.componentOf[i];
    labels_.at<int>(labelledCells_[i]) = blob + 1;
    detectionBlob_[i] = blob;
    members_[static_cast<std::size_t>(blob)].push_back(static_cast<int>(i));
  }
  area_.assign(members_.size(), 0);
  box_.assign(members_.size(), cv::Rect2f());
  for (std::size_t b = 0; b < members_.size(); ++b) {
    area_[b] = static_cast<int>(members_[b].size());
    float x0 = std::numeric_limits<float>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const int i : members_[b]) {
      const auto& p = detections[static_cast<std::size_t>(i)];
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    box_[b] = cv::Rect2f(x0, y0, x1 - x0, y1 - y0);
  }
  accounted_.assign(members_.size(), 0.0);
  given_.assign(members_.size(), {});
}

cv::Point BlobAccounting::cellOf(const pcl::PointXYZRGB& point) const {
  const int n = resolution_;
  return {std::clamp(static_cast<int>(std::lround(point.x / n)), 0, labels_.cols - 1),
          std::clamp(static_cast<int>(std::lround(point.y / n)), 0, labels_.rows - 1)};
}

int BlobAccounting::blobAt(const pcl::PointXYZRGB& point) const {
  if (labels_.empty()) return -1;
  return labels_.at<int>(cellOf(point)) - 1;
}

float BlobAccounting::distanceToBlob(const Eigen::Vector2f& centre, int blob) const {
  float best = std::numeric_limits<float>::infinity();
  for (const int i : members_[static_cast<std::size_t>(blob)]) {
    const auto& p = (*detections_)[static_cast<std::size_t>(i)];
    best = std::min(best, std::hypot(p.x - centre.x(), p.y - centre.y()));
  }
  return best;
}

double BlobAccounting::animalArea(const Model& model) const {
  return modelPoints(model) * areaPerPoint_;
}

void BlobAccounting::assign(const std::vector<TrackStart>& starts,
                            const std::vector<Model>& models) {
  assigned_.assign(starts.size(), -1);
  capacity_.assign(members_.size(), 0);
  smallestModelPoints_ = std::numeric_limits<double>::infinity();
  double meanPoints = 0.0;
  for (const Model& model : models) {
    smallestModelPoints_ = std::min(smallestModelPoints_, modelPoints(model));
    meanPoints += modelPoints(model) / static_cast<double>(models.size());
  }
  if (models.empty()) smallestModelPoints_ = 0.0;
  if (starts.empty() || members_.empty()) return;

  // The blobs within each track's reach, with the distance to their nearest detection.
  std::vector<std::vector<std::pair<int, double>>> near(starts.size());
  std::vector<int> contenders(members_.size(), 0);
  for (std::size_t t = 0; t < starts.size(); ++t) {
    const TrackStart& start = starts[t];
    if (!(start.reach > 0.0f) || !start.centre.allFinite()) continue;
    for (std::size_t b = 0; b < members_.size(); ++b) {
      const cv::Rect2f& box = box_[b];
      const float dx = std::max({box.x - start.centre.x(), 0.0f, start.centre.x() - box.br().x});
      const float dy = std::max({box.y - start.centre.y(), 0.0f, start.centre.y() - box.br().y});
      if (std::hypot(dx, dy) > start.reach) continue;
      const float distance = distanceToBlob(start.centre, static_cast<int>(b));
      if (distance > start.reach) continue;
      near[t].push_back({static_cast<int>(b), distance / start.reach});
      ++contenders[b];
    }
  }

  // Columns: each contended blob's places (its capacity, then places over it for the other
  // contenders), then one "no blob" column per track.
  const double oneAnimal = std::max(1.0, meanPoints * areaPerPoint_);
  std::vector<int> columnBlob;
  std::vector<char> overCapacity;
  std::vector<int> firstColumn(members_.size(), -1);
  for (std::size_t b = 0; b < members_.size(); ++b) {
    if (contenders[b] == 0) continue;
    const int capacity =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(area_[b]) / oneAnimal)));
    capacity_[b] = capacity;
    firstColumn[b] = static_cast<int>(columnBlob.size());
    for (int k = 0; k < std::max(capacity, contenders[b]); ++k) {
      columnBlob.push_back(static_cast<int>(b));
      overCapacity.push_back(k >= capacity ? 1 : 0);
    }
  }
  const std::size_t blobColumns = columnBlob.size();
  std::vector<std::vector<double>> cost(
      starts.size(), std::vector<double>(blobColumns + starts.size(), kOutOfReach));
  for (std::size_t t = 0; t < starts.size(); ++t) {
    for (const auto& [blob, distance] : near[t]) {
      for (std::size_t c = static_cast<std::size_t>(firstColumn[blob]);
           c < blobColumns && columnBlob[c] == blob; ++c)
        cost[t][c] = distance + (overCapacity[c] ? kOverCapacityCost : 0.0);
    }
    cost[t][blobColumns + t] = kNoBlobCost;
  }
  const std::vector<int> column = hungarian(cost);
  for (std::size_t t = 0; t < starts.size(); ++t) {
    const int c = column[t];
    if (c < 0 || static_cast<std::size_t>(c) >= blobColumns || cost[t][c] >= kOutOfReach)
      continue;
    const int blob = columnBlob[static_cast<std::size_t>(c)];
    assigned_[t] = blob;
    given_[static_cast<std::size_t>(blob)].push_back(starts[t].track);
    const int model = starts[t].track->modelIndex;
    if (model >= 0 && static_cast<std::size_t>(model) < models.size())
      accounted_[static_cast<std::size_t>(blob)] += animalArea(models[model]);
  }
}

void BlobAccounting::learnAnimalArea(const std::vector<Model>& models) {
  std::vector<double> ratios;
  for (std::size_t b = 0; b < given_.size(); ++b) {
    if (given_[b].size() != 1) continue;
    const Track& track = *given_[b].front();
    if (track.lostCount != 0 || track.modelIndex < 0 ||
        static_cast<std::size_t>(track.modelIndex) >= models.size())
      continue;
    const double points = modelPoints(models[track.modelIndex]);
    if (points > 0) ratios.push_back(static_cast<double>(area_[b]) / points);
  }
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double median = ratios[ratios.size() / 2];
  areaPerPoint_ = areaLearnt_ ? (1 - kAreaLearningRate) * areaPerPoint_ + kAreaLearningRate * median
                              : median;
  areaLearnt_ = true;
}

std::vector<BlobAccounting::LoneAnimal> BlobAccounting::loneAnimals() const {
  std::vector<LoneAnimal> lone;
  if (!areaLearnt_ || areaPerPoint_ <= 0) return lone;
  for (std::size_t b = 0; b < given_.size(); ++b) {
    if (given_[b].size() != 1 || capacity_[b] > 1 || given_[b].front()->lostCount != 0) continue;
    lone.push_back({given_[b].front(), static_cast<double>(area_[b]) / areaPerPoint_});
  }
  return lone;
}

bool BlobAccounting::mayBear(int blob) const {
  if (blob < 0 || static_cast<std::size_t>(blob) >= area_.size()) return false;
  const double unaccounted = static_cast<double>(area_[static_cast<std::size_t>(blob)]) -
                             accounted_[static_cast<std::size_t>(blob)];
  return unaccounted > kUnaccountedShareForBirth * smallestModelPoints_ * areaPerPoint_;
}

void BlobAccounting::bookBirth(int blob, const Model& model) {
  if (blob < 0 || static_cast<std::size_t>(blob) >= accounted_.size()) return;
  accounted_[static_cast<std::size_t>(blob)] += animalArea(model);
}

std::vector<BlobAccounting::Duplicate> BlobAccounting::duplicates(const std::vector<Model>& models,
                                                                  int frames, bool nested) {
  // Each model's reach once, not once for every pair of tracks that may be one animal.
  std::vector<float> reaches;
  reaches.reserve(models.size());
  for (const Model& model : models) reaches.push_back(modelReach(model));
  const auto reach = [&](const Track& t) {
    return modelOfTrack(t, models) ? reaches[static_cast<std::size_t>(t.modelIndex)] : 0.0f;
  };
  std::map<std::pair<int, int>, int> stillOverlapping;
  std::vector<Duplicate> due;
  for (std::size_t blob = 0; blob < given_.size(); ++blob) {
    const auto& given = given_[blob];
    // Animals crossing or side by side pass close, centre to centre; but their blob is as large
    // as two. A blob that holds more tracks than animals does not.
    const bool overCapacity = static_cast<int>(given.size()) > capacity_[blob];
    if (!overCapacity && !(nested && given.size() >= 2)) continue;
    for (std::size_t i = 0; i < given.size(); ++i) {
      for (std::size_t j = i + 1; j < given.size(); ++j) {
        const Track& a = *given[i];
        const Track& b = *given[j];
        if (a.lostCount != 0 || b.lostCount != 0 || a.poses.empty() || b.poses.empty()) continue;
        const double apart = std::hypot(a.getX(-1) - b.getX(-1), a.getY(-1) - b.getY(-1));
        const bool stacked = overCapacity && apart < 0.5 * std::min(reach(a), reach(b));
        const int inner =
            nested && !stacked ? innerOfNestedPair(a, b, models, apart, reach(a), reach(b)) : -1;
        if (!stacked && inner < 0) continue;
        const std::pair<int, int> key(std::min(a.id, b.id), std::max(a.id, b.id));
        const auto before = overlapFrames_.find(key);
        const int count = (before == overlapFrames_.end() ? 0 : before->second) + 1;
        stillOverlapping[key] = count;
        if (count >= frames)
          due.push_back({key, count, stacked ? -1 : inner, static_cast<int>(blob)});
      }
    }
  }
  overlapFrames_ = std::move(stillOverlapping);
  return due;
}

int BlobAccounting::innerOfNestedPair(const Track& a, const Track& b,
                                      const std::vector<Model>& models, double apart,
                                      float reachA, float reachB) const {
  const Model* modelA = modelOfTrack(a, models);
  const Model* modelB = modelOfTrack(b, models);
  if (!modelA || !modelB || modelA->cloud.empty() || modelB->cloud.empty()) return -1;
  // The smaller template is the one that can lie inside; alike sizes are the stacks above.
  if (modelA->cloud.size() == modelB->cloud.size()) return -1;
  const bool aSmaller = modelA->cloud.size() < modelB->cloud.size();
  const Track& inner = aSmaller ? a : b;
  const Track& outer = aSmaller ? b : a;
  const Model& outerModel = aSmaller ? *modelB : *modelA;
  if (!(apart < (aSmaller ? reachB : reachA))) return -1;
  const double share = shareInsideOutline(inner, aSmaller ? *modelA : *modelB, outer, outerModel);
  return share >= kNestedShare ? inner.id : -1;
}

double BlobAccounting::shareInsideOutline(const Track& inner, const Model& innerModel,
                                          const Track& outer, const Model& outerModel) const {
  PointCloudRGB outerPoints = outerModel.cloud;
  PointCloudRGB innerPoints = innerModel.cloud;
  outer.getTemplatePoints(outerPoints, -1);
  inner.getTemplatePoints(innerPoints, -1);
  // The outer template's cells on the analysis lattice, closed by one cell: turned, the
  // template's points leave lattice cells between them empty.
  const float n = static_cast<float>(resolution_);
  float x0 = std::numeric_limits<float>::max(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const auto& p : outerPoints)
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  const cv::Point origin(static_cast<int>(std::floor(x0 / n)) - 1,
                         static_cast<int>(std::floor(y0 / n)) - 1);
  cv::Mat cells = cv::Mat::zeros(static_cast<int>(std::ceil(y1 / n)) - origin.y + 2,
                                 static_cast<int>(std::ceil(x1 / n)) - origin.x + 2, CV_8U);
  const auto cell = [&](const pcl::PointXYZRGB& p) {
    return cv::Point(static_cast<int>(std::lround(p.x / n)) - origin.x,
                     static_cast<int>(std::lround(p.y / n)) - origin.y);
  };
  const cv::Rect inside(0, 0, cells.cols, cells.rows);
  for (const auto& p : outerPoints)
    if (inside.contains(cell(p))) cells.at<unsigned char>(cell(p)) = 1;
  cv::dilate(cells, cells, cv::Mat::ones(3, 3, CV_8U));
  std::size_t covered = 0;
  for (const auto& p : innerPoints)
    if (inside.contains(cell(p)) && cells.at<unsigned char>(cell(p))) ++covered;
  return static_cast<double>(covered) / static_cast<double>(innerPoints.size());
}
