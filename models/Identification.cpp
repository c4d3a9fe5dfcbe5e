#include "Identification.h"

#include <pcl/common/transforms.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "CpuAllotment.h"

namespace {

using Point = pcl::PointXYZRGB;

// Where the library's CIELAB tables stand: a conversion waits while a warm-up builds them.
enum class LabTables { Unknown, Building, Built };
std::mutex labTablesMutex;
std::condition_variable labTablesChanged;
LabTables labTables = LabTables::Unknown;
std::atomic<bool> labTablesSettled{false};  // not Building, and never again

void toLab(const cv::Mat& bgr, cv::Mat& lab) {
  if (!labTablesSettled.load(std::memory_order_acquire)) {
    std::unique_lock<std::mutex> lock(labTablesMutex);
    labTablesChanged.wait(lock, [] { return labTables != LabTables::Building; });
    // From the first conversion on, no warm-up starts (the tables are built by it or are being).
    labTables = LabTables::Built;
    labTablesSettled.store(true, std::memory_order_release);
  }
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
}

// Runs task(0) ... task(count - 1) on up to `threads` threads (the caller's among them). The
// tasks write only their own results, so the outcome does not depend on the schedule. The first
// exception, in task order, is rethrown once all have finished.
template <class Task>
void runTasks(std::size_t count, unsigned threads, const Task& task) {
  std::vector<std::exception_ptr> errors(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  if (count == 0) return;
  const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), count) - 1;
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
  for (auto& error : errors)
    if (error) std::rethrow_exception(error);
}

unsigned threadsFor(const RegistrationSettings& settings) {
  if (settings.threads > 0) return static_cast<unsigned>(settings.threads);
  return static_cast<unsigned>(allottedThreadsOfProcess());
}

// How well a placed template covers the animal, both ways: its fitness (template points to the
// detections) plus the mean squared distance from the detections within reach of the track to
// the template, each capped at the search distance. The template's fitness alone prefers a small
// template sitting inside a large animal, which fits it as closely as the large template does.
// The region is the same for every model (the largest model's reach around the track's start),
// so the scores compare the same detections.
float coverageScore(const Eigen::Matrix4f& start, const PointCloudRGB& detections,
                    const PointCloudRGB& model, const Placement& placement, float reach,
                    int searchDistance) {
  if (!std::isfinite(placement.fitness) || model.empty())
    return std::numeric_limits<float>::infinity();
  PointCloudRGB placed;
  pcl::transformPointCloud(model, placed, placement.pose);
  const float cx = start(0, 3), cy = start(1, 3);
  const double distance = static_cast<double>(searchDistance);
  const float cap = static_cast<float>(distance * distance);
  double uncovered = 0.0;
  std::size_t counted = 0;
  for (const Point& d : detections) {
    if (std::hypot(d.x - cx, d.y - cy) > reach) continue;
    float nearest = cap;
    for (const Point& t : placed) {
      const float dx = d.x - t.x, dy = d.y - t.y, dz = d.z - t.z;
      nearest = std::min(nearest, dx * dx + dy * dy + dz * dz);
    }
    uncovered += nearest;
    ++counted;
  }
  return placement.fitness + (counted ? static_cast<float>(uncovered / counted) : 0.0f);
}

// Colour differences weigh against coverage at this rate: a colour difference of this many
// CIELAB units between template and animal (the median over the template's points) costs as
// much as the template lying one pixel off the animal everywhere. Sensor noise and compression
// move single pixels by a fraction of it and add about the same to every model. Heavier weights
// let a body's shading outvote its size (on generated kinds of one colour and three sizes, 10
// units lowered kind accuracy from 0.94 to 0.89 and 5 units to 0.67); kinds of one shape and
// three brightnesses were told apart as well at 40 units as at 20.
constexpr float kLabUnitsPerPixel = 20.0f;

// CIELAB colours (L 0 to 100) of the points' RGB.
std::vector<cv::Vec3f> labColours(const std::vector<const Point*>& points) {
  cv::Mat bgr(static_cast<int>(points.size()), 1, CV_32FC3);
  for (std::size_t i = 0; i < points.size(); ++i)
    bgr.at<cv::Vec3f>(static_cast<int>(i)) =
        cv::Vec3f(points[i]->b, points[i]->g, points[i]->r) / 255.0f;
  cv::Mat lab;
  if (!points.empty()) toLab(bgr, lab);
  std::vector<cv::Vec3f> colours;
  colours.reserve(points.size());
  for (int i = 0; i < lab.rows; ++i) colours.push_back(lab.at<cv::Vec3f>(i));
  return colours;
}

// The animal's detections near the track's start, with their colours, for the look comparison.
struct AnimalPixels {
  std::vector<const Point*> points;
  std::vector<cv::Vec3f> colours;
};

AnimalPixels animalPixels(const Eigen::Matrix4f& start, const PointCloudRGB& detections,
                          float reach) {
  AnimalPixels pixels;
  for (const Point& d : detections)
    if (std::hypot(d.x - start(0, 3), d.y - start(1, 3)) <= reach) pixels.points.push_back(&d);
  pixels.colours = labColours(pixels.points);
  return pixels;
}

// How differently the animal looks from a placed template: the median squared CIELAB difference
// between each template point and the animal's pixel nearest to it (within the claiming
// radius), in square pixels at kLabUnitsPerPixel. Template points over no pixel of the animal
// are left to the coverage score. Compares brightness and saturation as well as hue, and marks
// where they lie on the body.
float lookScore(const AnimalPixels& animal, const PointCloudRGB& model, const Placement& placement,
                int separation) {
  if (!std::isfinite(placement.fitness) || model.empty() || animal.points.empty()) return 0.0f;
  PointCloudRGB placed;
  pcl::transformPointCloud(model, placed, placement.pose);
  std::vector<const Point*> templatePoints;
  templatePoints.reserve(placed.size());
  for (const Point& t : placed) templatePoints.push_back(&t);
  const std::vector<cv::Vec3f> templateColours = labColours(templatePoints);
  const float radius = static_cast<float>(std::max(1, separation));
  std::vector<float> differences;
  differences.reserve(placed.size());
  for (std::size_t t = 0; t < placed.size(); ++t) {
    float nearest = radius * radius;
    std::size_t found = animal.points.size();
    for (std::size_t d = 0; d < animal.points.size(); ++d) {
      const float dx = animal.points[d]->x - placed[t].x, dy = animal.points[d]->y - placed[t].y;
      const float squared = dx * dx + dy * dy;
      if (squared <= nearest) nearest = squared, found = d;
    }
    if (found == animal.points.size()) continue;
    const cv::Vec3f difference = animal.colours[found] - templateColours[t];
    differences.push_back(difference.dot(difference));
  }
  if (differences.empty()) return 0.0f;
  // The median: the animal's rim, blurred into the floor by the lens and the compression, is
  // lighter or darker than any cut-out and would otherwise make a dark kind look like a paler one.
  const auto middle = differences.begin() + static_cast<std::ptrdiff_t>(differences.size() / 2);
  std::nth_element(differences.begin(), middle, differences.end());
  return *middle / (kLabUnitsPerPixel * kLabUnitsPerPixel);
}

// Where each template point lies in the frame, the template placed and facing +1 (as placed) or
// -1 (turned by half a turn about its centre).
std::vector<cv::Point> placedPixels(const PointCloudRGB& model, const Eigen::Matrix4f& pose,
                                    float facing) {
  std::vector<cv::Point> places;
  places.reserve(model.size());
  for (const Point& t : model) {
    const float x = facing * t.x, y = facing * t.y;
    places.emplace_back(static_cast<int>(std::lround(pose(0, 0) * x + pose(0, 1) * y + pose(0, 3))),
                        static_cast<int>(std::lround(pose(1, 0) * x + pose(1, 1) * y + pose(1, 3))));
  }
  return places;
}

// The frame's pixels around a placed template, in CIELAB, with the animal's among them marked.
struct LookPatch {
  cv::Rect box;
  cv::Mat lab;       // CV_32FC3
  cv::Mat isAnimal;  // CV_8U: the grey differs from the background's by the animal level or more
};

LookPatch lookPatch(const LookPicture& picture, const std::vector<cv::Point>& places, int step) {
  LookPatch patch;
  cv::Rect box = cv::boundingRect(places);
  box = cv::Rect(box.x - step, box.y - step, box.width + 2 * step, box.height + 2 * step) &
        cv::Rect(0, 0, picture.frame->cols, picture.frame->rows);
  if (box.empty()) return patch;
  patch.box = box;
  cv::Mat scaled;
  (*picture.frame)(box).convertTo(scaled, CV_32FC3, 1.0 / 255.0);
  toLab(scaled, patch.lab);
  cv::Mat seenGrey, floorGrey, difference;
  cv::cvtColor((*picture.frame)(box), seenGrey, cv::COLOR_BGR2GRAY);
  cv::cvtColor((*picture.background)(box), floorGrey, cv::COLOR_BGR2GRAY);
  cv::absdiff(seenGrey, floorGrey, difference);
  patch.isAnimal = difference >= picture.animalLevel;
  return patch;
}

// How differently the animal looks from the template placed at places: the mean, over the
// template's points, of the squared CIELAB difference between the point's colour and the closest
// colour among the animal's pixels within one step of it (and the point's own pixel), in square
// pixels at kLabUnitsPerPixel. The mean counts a paint mark by the share of the body it covers,
// and the frame shows it even where it is too close to the floor's grey to be foreground. The
// closest of the neighbouring pixels forgives a template placed a pixel off and the animal's rim,
// blurred into the floor, which the median over every point was there to ignore; neighbours that
// look like the floor are left out, or a white mark would match the floor beside any animal.
float lookAt(const LookPatch& patch, const std::vector<cv::Point>& places,
             const std::vector<cv::Vec3f>& templateLab, int step) {
  double sum = 0.0;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    float closest = std::numeric_limits<float>::infinity();
    for (int dy = -step; dy <= step; dy += step)
      for (int dx = -step; dx <= step; dx += step) {
        const cv::Point p = places[i] + cv::Point(dx, dy) - patch.box.tl();
        if (!cv::Rect(cv::Point(), patch.box.size()).contains(p)) continue;
        if ((dx != 0 || dy != 0) && !patch.isAnimal.at<uchar>(p)) continue;
        const cv::Vec3f difference = patch.lab.at<cv::Vec3f>(p) - templateLab[i];
        closest = std::min(closest, difference.dot(difference));
      }
    if (std::isfinite(closest)) sum += closest, ++counted;
  }
  if (counted == 0) return 0.0f;
  return static_cast<float>(sum / static_cast<double>(counted)) /
         (kLabUnitsPerPixel * kLabUnitsPerPixel);
}

// The look read from the frame (see lookAt), the template as it lies or turned by half a turn,
// whichever matches better: a body that is nearly the same at both ends is often placed the
// wrong way round, which would put a mark on the abdomen over the head; the head-and-tail rule,
// not the kind, decides which way it faces.
float insideLookScore(const LookPicture& picture, const PointCloudRGB& model,
                      const Placement& placement, int resolution) {
  if (!std::isfinite(placement.fitness) || model.empty() || picture.frame->empty() ||
      picture.background->size() != picture.frame->size())
    return 0.0f;
  const int step = std::max(1, resolution);
  const std::vector<cv::Point> asPlaced = placedPixels(model, placement.pose, 1.0f);
  const std::vector<cv::Point> turned = placedPixels(model, placement.pose, -1.0f);
  std::vector<cv::Point> both = asPlaced;
  both.insert(both.end(), turned.begin(), turned.end());
  const LookPatch patch = lookPatch(picture, both, step);
  if (patch.box.empty()) return 0.0f;
  std::vector<const Point*> templatePoints;
  for (const Point& t : model) templatePoints.push_back(&t);
  const std::vector<cv::Vec3f> templateLab = labColours(templatePoints);
  return std::min(lookAt(patch, asPlaced, templateLab, step),
                  lookAt(patch, turned, templateLab, step));
}

// How identification compares the models. At birth the whole part of each template's fitness,
// where the first model wins every fit that differs by less than one; at a recheck the fits
// both ways and exactly (see coverageScore): a tracked animal's templates fit it far more
// closely than a whole pixel, where the birth's comparison would call every kind a tie.
enum class Comparison { WholeFitness, Coverage };

struct Identification {
  int model = 0;         // the model chosen; when refused, the best of all models
  bool refused = false;  // every model is held elsewhere
  Placement placement;   // of the chosen model
  std::vector<Placement> placements;  // of every model, in model order
};

struct Candidate {
  int model = -1;
  float value = std::numeric_limits<float>::infinity();
  Placement placement;

  void consider(int m, float v, const Placement& p) {
    if (model < 0 || v < value) {
      model = m;
      placement = p;
      if (v < value) value = v;
    }
  }
};

// Aligns every model at the track's start; every alignment is independent of the others, so
// they run first (on several threads when allowed) and are settled in model order afterwards.
std::vector<Placement> placeEveryModel(const Target& target, const std::vector<Model>& models,
                                       const Starts& starts, const RegistrationSettings& settings) {
  const std::size_t perModel = starts.birth ? 2 : 1;
  std::vector<Alignment> alignments(models.size() * perModel);
  runTasks(alignments.size(), threadsFor(settings), [&](std::size_t i) {
    const auto source = borrowed(models[i / perModel].cloud);
    const Eigen::Matrix4f& start = i % perModel == 0 ? starts.first : starts.turned;
    alignments[i] = alignFrom(target, source, start, starts.iterations, settings);
  });
  std::vector<Placement> placements;
  placements.reserve(models.size());
  for (std::size_t m = 0; m < models.size(); ++m) {
    const Alignment* own = &alignments[m * perModel];
    placements.push_back(settle(own[0], perModel == 2 ? &own[1] : nullptr));
  }
  return placements;
}

// Keeps the model with the lowest score; the first model wins a tie. A model with no
// correspondence at all (for example an empty template) has no score and is chosen only when no
// model has one, and then it is the first model (the first available one under a rule that
// holds some back).
Identification identifyModel(const Track& track, const Target& target,
                             const std::vector<Model>& models, const RegistrationSettings& settings,
                             const TrackRules& rules, Comparison comparison) {
  const Starts starts = startsFor(track, settings, rules);
  const std::vector<Placement> placements = placeEveryModel(target, models, starts, settings);
  const float reach = comparison == Comparison::Coverage
                          ? modelReach(models) + static_cast<float>(settings.separation)
                          : 0.0f;
  AnimalPixels animal;
  if (settings.identifyByLook && !settings.picture)
    animal = animalPixels(starts.first, *target.cloud, reach);
  Candidate best;       // of all models
  Candidate available;  // of the models the rules allow
  for (std::size_t m = 0; m < models.size(); ++m) {
    const Placement& placement = placements[m];
    const int score = truncatedScore(placement.fitness);
    float value = score == kNoScore ? std::numeric_limits<float>::infinity()
                                    : static_cast<float>(score);
    if (comparison == Comparison::Coverage)
      value = coverageScore(starts.first, *target.cloud, models[m].cloud, placement, reach,
                            settings.searchDistance);
    if (settings.identifyByLook)
      value += settings.picture ? insideLookScore(settings.picture, models[m].cloud, placement,
                                                  settings.resolution)
                                : lookScore(animal, models[m].cloud, placement, settings.separation);
    best.consider(static_cast<int>(m), value, placement);
    if (modelFree(track, rules, m)) available.consider(static_cast<int>(m), value, placement);
  }
  const bool refused = available.model < 0;
  const Candidate& chosen = refused ? best : available;
  return {std::max(chosen.model, 0), refused, chosen.placement, placements};
}

bool recheckDue(const Track& track, const TrackRules& rules, std::size_t detections,
                std::size_t models) {
  if (rules.recheckFrames <= 0 || models < 2 || detections < 2 || track.lostCount != 0 ||
      !rules.aloneForRecheck)
    return false;
  const int age = track.nextFrame - track.startFrame;
  return age > 0 && age % rules.recheckFrames == 0;
}

// The kind chosen most often so far among the models the track may take; a tie keeps the
// current kind.
int keptKind(const Track& track, const TrackRules& rules, const std::vector<int>& votes) {
  int kept = track.modelIndex;
  for (std::size_t m = 0; m < votes.size(); ++m)
    if (modelFree(track, rules, m) && votes[m] > votes[kept]) kept = static_cast<int>(m);
  return kept;
}

KindChoice kindAtBirth(const Track& track, const Target& target, const std::vector<Model>& models,
                       const RegistrationSettings& settings, const TrackRules& rules) {
  KindChoice choice;
  if (models.size() >= 2) {
    // By look, a birth compares as a recheck does: the whole-pixel fitness would call kinds of
    // one shape a tie and give every tie to the first model.
    const Comparison comparison =
        settings.identifyByLook ? Comparison::Coverage : Comparison::WholeFitness;
    const Identification chosen =
        identifyModel(track, target, models, settings, rules, comparison);
    choice.modelIndex = chosen.model;
    choice.refused = chosen.refused;
    choice.placed = true;
    choice.placement = chosen.placement;
  } else {
    choice.modelIndex = 0;
    choice.refused = !models.empty() && !modelFree(track, rules, 0);
  }
  choice.voted = true;
  choice.votes.assign(models.size(), 0);
  if (!choice.refused && static_cast<std::size_t>(choice.modelIndex) < choice.votes.size())
    ++choice.votes[choice.modelIndex];
  return choice;
}

KindChoice kindAtRecheck(const Track& track, const Target& target, const std::vector<Model>& models,
                         const RegistrationSettings& settings, const TrackRules& rules) {
  KindChoice choice;
  choice.modelIndex = track.modelIndex;
  choice.voted = true;
  choice.votes = track.kindVotes;
  const Identification vote =
      identifyModel(track, target, models, settings, rules, Comparison::Coverage);
  if (!vote.refused && static_cast<std::size_t>(vote.model) < choice.votes.size())
    ++choice.votes[vote.model];
  if (choice.votes.size() == models.size() && static_cast<std::size_t>(track.modelIndex) < models.size())
    choice.modelIndex = keptKind(track, rules, choice.votes);
  // The vote aligned every model from the start the update's own registration takes, with the
  // same limits: the kept kind's alignment is that registration.
  if (choice.modelIndex >= 0 &&
      static_cast<std::size_t>(choice.modelIndex) < vote.placements.size()) {
    choice.placed = true;
    choice.placement = vote.placements[static_cast<std::size_t>(choice.modelIndex)];
  }
  return choice;
}

}  // namespace

bool modelFree(const Track& track, const TrackRules& rules, std::size_t m) {
  if (!rules.liveTracksPerModel || m >= rules.liveTracksPerModel->size()) return true;
  const bool own = !track.beforeFirstUpdate() && static_cast<std::size_t>(track.modelIndex) == m;
  return (*rules.liveTracksPerModel)[m] - (own ? 1 : 0) <= 0;
}

KindChoice chooseKind(const Track& track, const Target& target, const std::vector<Model>& models,
                      const RegistrationSettings& settings, const TrackRules& rules) {
  if (track.beforeFirstUpdate()) return kindAtBirth(track, target, models, settings, rules);
  if (recheckDue(track, rules, target.cloud->size(), models.size()))
    return kindAtRecheck(track, target, models, settings, rules);
  KindChoice unchanged;
  unchanged.modelIndex = track.modelIndex;
  return unchanged;
}

LookTablesWarmUp::LookTablesWarmUp(bool wanted) {
  if (!wanted) return;
  {
    std::lock_guard<std::mutex> lock(labTablesMutex);
    if (labTables != LabTables::Unknown) return;
    labTables = LabTables::Building;
  }
  thread_ = std::thread([] {
    // One pixel is enough: the tables are built whole at the first conversion.
    cv::Mat lab;
    try {
      cv::cvtColor(cv::Mat(1, 1, CV_32FC3, cv::Scalar::all(0.5)), lab, cv::COLOR_BGR2Lab);
    } catch (const cv::Exception&) {
      // A conversion that fails here fails, and is reported, at the first comparison.
    }
    {
      std::lock_guard<std::mutex> lock(labTablesMutex);
      labTables = LabTables::Built;
    }
    labTablesChanged.notify_all();
  });
}

LookTablesWarmUp::~LookTablesWarmUp() {
  if (thread_.joinable()) thread_.join();
}

void waitForLookTables() {
  std::unique_lock<std::mutex> lock(labTablesMutex);
  labTablesChanged.wait(lock, [] { return labTables != LabTables::Building; });
}
