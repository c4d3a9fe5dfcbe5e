#include "ModelMaker.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

constexpr int kBlackFrameMean = 20;  // a frame darker than this on average shows no animal
constexpr int kFloodedMedian = 25;   // half the arena differs from the background: lights, a bump
constexpr double kNoiseMads = 8.0;
constexpr int kAboveNoise = 3;
constexpr double kSpeckArea = 8;  // foreground specks smaller than this are noise
// Samples are taken from frames this far apart at most, in a video without a frame count.
constexpr int kStrideWithoutCount = 25;
// Beyond this distance to the next sample the reader seeks instead of stepping through frames.
constexpr int kSeekBeyond = 50;
constexpr int kExampleFrames = 6;
// A typical animal should travel this share of its length between the frames compared.
constexpr double kClearTravelShare = 0.15;
constexpr int kLongestGap = 25;
constexpr double kSomeTravel = 1.0;  // pixels; a standing animal's centroid wobbles less

std::string local8(const QString& path) { return QFile::encodeName(path).toStdString(); }

struct FramePair {
  int index = 0;  // 0-based index of the first frame
  cv::Mat now, later;
};

// The sampled frames, spread evenly through the video, each with the frame `gap` later.
std::vector<int> samplePlan(double frameCount, int samples, int gap) {
  std::vector<int> starts;
  const bool known = frameCount > 0 && std::isfinite(frameCount);
  if (!known) {
    for (int k = 0; k < samples; ++k) starts.push_back(k * kStrideWithoutCount);
    return starts;
  }
  const int usable = static_cast<int>(frameCount) - gap;
  if (usable <= 0) return starts;
  // Pairs do not overlap: each sample's later frame comes before the next sample.
  const int count = std::max(1, std::min(samples, usable / (gap + 1)));
  for (int k = 0; k < count; ++k) {
    const int start =
        count == 1 ? 0 : static_cast<int>(std::lround(k * (usable - 1.0) / (count - 1)));
    if (starts.empty() || start > starts.back()) starts.push_back(start);
  }
  return starts;
}

// How far the passes over the sampled frames have come, told to the caller after every pair,
// whose answer may stop the work.
class PassProgress {
 public:
  explicit PassProgress(const ModelMakerProgress& report) : report_(report) {}
  // Plans `passes` more passes over `pairs` pairs each, in addition to the ones done.
  void plan(int passes, std::size_t pairs) {
    perPass_ = static_cast<int>(pairs);
    total_ = passDone_ + passes * perPass_;
  }
  // One pair examined; false once the caller asked to stop.
  bool step() {
    ++examined_;
    tell();
    return !cancelled_;
  }
  // A pass ended (also where the video ended before its last planned pair).
  void endPass() {
    passDone_ += perPass_;
    examined_ = std::max(examined_, passDone_);
    tell();
  }
  bool cancelled() const { return cancelled_; }

 private:
  void tell() {
    if (report_ && !cancelled_ && !report_(std::min(examined_, total_), total_)) cancelled_ = true;
  }
  const ModelMakerProgress& report_;
  int examined_ = 0, passDone_ = 0, perPass_ = 0, total_ = 0;
  bool cancelled_ = false;
};

// Reads the planned pairs in order; stops early where the video ends or the caller cancels.
// Returns false when the video cannot be opened.
bool forEachPair(const QString& video, const std::vector<int>& starts, int gap,
                 PassProgress& progress, const std::function<void(const FramePair&)>& use) {
  struct EndOfPass {
    PassProgress& progress;
    ~EndOfPass() {
      if (!progress.cancelled()) progress.endPass();
    }
  } endOfPass{progress};
  cv::VideoCapture capture(local8(video));
  if (!capture.isOpened()) return false;
  int position = 0;
  FramePair pair;
  for (const int start : starts) {
    if (start < position) continue;
    if (start - position > kSeekBeyond && capture.set(cv::CAP_PROP_POS_FRAMES, start))
      position = start;
    for (; position < start; ++position)
      if (!capture.grab()) return true;
    if (!capture.read(pair.now) || pair.now.empty()) return true;
    ++position;
    for (; position < start + gap; ++position)
      if (!capture.grab()) return true;
    if (!capture.read(pair.later) || pair.later.empty()) return true;
    ++position;
    pair.index = start;
    use(pair);
    if (!progress.step()) return true;
  }
  return true;
}

// Frames that cannot show animals against the background: black, or changed all over.
bool unusableFrame(const cv::Mat& frame, const cv::Mat& difference, const cv::Mat& mask) {
  const cv::Scalar mean = cv::mean(frame, mask);
  if ((mean[0] + mean[1] + mean[2]) / 3 < kBlackFrameMean) return true;
  std::vector<uchar> values;
  values.reserve(difference.total() / 16);
  for (int r = 0; r < difference.rows; r += 4)
    for (int c = 0; c < difference.cols; c += 4)
      if (mask.empty() || mask.at<uchar>(r, c) > 127) values.push_back(difference.at<uchar>(r, c));
  if (values.empty()) return true;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2] > kFloodedMedian;
}

int histogramQuantile(const std::array<double, 256>& histogram, double share) {
  double total = 0;
  for (double h : histogram) total += h;
  double seen = 0;
  for (int i = 0; i < 256; ++i) {
    seen += histogram[i];
    if (seen >= share * total) return i;
  }
  return 255;
}

// Otsu's threshold of the histogram: the split with the largest variance between the classes.
int otsuThreshold(const std::array<double, 256>& histogram) {
  double total = 0, sum = 0;
  for (int i = 0; i < 256; ++i) total += histogram[i], sum += i * histogram[i];
  double below = 0, sumBelow = 0, best = -1;
  int threshold = 0;
  for (int t = 0; t < 255; ++t) {
    below += histogram[t];
    sumBelow += t * histogram[t];
    const double above = total - below;
    if (below <= 0 || above <= 0) continue;
    const double between = below * above * std::pow(sumBelow / below - (sum - sumBelow) / above, 2);
    if (between > best) best = between, threshold = t;
  }
  return threshold;
}

// The foreground threshold from the data: Otsu's split of the differences, at least a little
// above the noise (median + 8 MAD), so that sensor noise never makes blobs.
int chooseThreshold(const std::array<double, 256>& histogram) {
  const int median = histogramQuantile(histogram, 0.5);
  std::array<double, 256> deviations{};
  for (int i = 0; i < 256; ++i) deviations[std::abs(i - median)] += histogram[i];
  const double noise = median + kNoiseMads * histogramQuantile(deviations, 0.5);
  const int floor = static_cast<int>(std::ceil(noise)) + kAboveNoise;
  return std::clamp(std::max(otsuThreshold(histogram), floor), 1, 254);
}

}  // namespace

namespace {

// What the passes over the sampled frames learn.
struct Survey {
  double frameCount = 0;  // as the container says (0 or less: unknown)
  std::vector<int> starts;
  int gap = 0;
  int threshold = 0;
  int framesSampled = 0;
  std::vector<int> unusableFrames;
  double typicalArea = 0;
  double typicalLength = 0;
  int canvas = 0;
};

double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double quantileOf(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

bool surveyThreshold(const QString& video, const cv::Mat& background, const cv::Mat& mask,
                     PassProgress& progress, Survey* survey) {
  std::array<double, 256> histogram{};
  const bool opened =
      forEachPair(video, survey->starts, survey->gap, progress, [&](const FramePair& pair) {
        ++survey->framesSampled;
        const cv::Mat difference = frameDifference(pair.now, background, mask);
        if (unusableFrame(pair.now, difference, mask)) {
          survey->unusableFrames.push_back(pair.index);
          return;
        }
        cv::Mat counts;
        const int channels[] = {0};
        const int bins[] = {256};
        const float range[] = {0, 256};
        const float* ranges[] = {range};
        cv::calcHist(&difference, 1, channels, mask, counts, 1, bins, ranges);
        for (int i = 0; i < 256; ++i) histogram[i] += counts.at<float>(i);
      });
  survey->threshold = chooseThreshold(histogram);
  return opened;
}

// The typical animal's area and length: the median of the blobs not cut off at an edge, most of
// which are single animals even where some touch.
void surveySizes(const QString& video, const cv::Mat& background, const cv::Mat& mask,
                 PassProgress& progress, Survey* survey) {
  std::vector<double> areas, lengths;
  forEachPair(video, survey->starts, survey->gap, progress, [&](const FramePair& pair) {
    const cv::Mat difference = frameDifference(pair.now, background, mask);
    if (unusableFrame(pair.now, difference, mask)) return;
    for (const Blob& blob :
         findBlobs(difference, survey->threshold, mask, pair.index, kSpeckArea).blobs)
      if (!blob.atEdge) areas.push_back(blob.area), lengths.push_back(blob.length);
  });
  survey->typicalArea = medianOf(areas);
  survey->typicalLength = medianOf(lengths);
  // Room for the longest animals turned any way, their length and a half across.
  const double longest = std::max(quantileOf(lengths, 0.95), survey->typicalLength);
  survey->canvas = 2 * static_cast<int>(std::ceil(0.75 * longest)) + 1;
}

// Slow walkers: the frames between a sample and its later frame are stretched until the
// typical isolated animal travels a clear share of its length, so that its head can be told
// (up to a second at 25 frames per second).
void surveyTravel(const QString& video, const cv::Mat& background, const cv::Mat& mask,
                  const ModelMakerOptions& options, PassProgress& progress, Survey* survey) {
  std::vector<double> travels;
  const double gap = 0.5 * survey->typicalLength;
  forEachPair(video, survey->starts, survey->gap, progress, [&](const FramePair& pair) {
    const cv::Mat difference = frameDifference(pair.now, background, mask);
    if (unusableFrame(pair.now, difference, mask)) return;
    const FrameBlobs now = findBlobs(difference, survey->threshold, mask, pair.index, kSpeckArea);
    const FrameBlobs later =
        findBlobs(frameDifference(pair.later, background, mask), survey->threshold, mask,
                  pair.index + survey->gap, kSpeckArea);
    for (std::size_t i = 0; i < now.blobs.size(); ++i) {
      if (!isIsolated(now, i, survey->typicalArea, gap)) continue;
      const int j = sameAnimalLater(now.blobs[i], later);
      const double travel = j >= 0 ? cv::norm(later.blobs[j].centre - now.blobs[i].centre) : 0;
      // Animals that stand (waiting, feeding) say nothing about how fast the others walk.
      if (travel >= kSomeTravel) travels.push_back(travel);
    }
  });
  const double typical = medianOf(travels), wanted = kClearTravelShare * survey->typicalLength;
  if (travels.empty() || typical >= wanted) return;
  const double stretch = typical > 0 ? wanted / typical : kLongestGap;
  survey->gap = std::min(kLongestGap, static_cast<int>(std::ceil(survey->gap * stretch)));
  survey->starts = samplePlan(survey->frameCount, options.sampleFrames, survey->gap);
  progress.plan(1, survey->starts.size());
}

std::vector<AnimalSample> collectSamples(const QString& video, const cv::Mat& background,
                                         const cv::Mat& mask, const Survey& survey,
                                         PassProgress& progress, SampleTally* tally) {
  std::vector<AnimalSample> samples;
  const double gap = 0.5 * survey.typicalLength;
  forEachPair(video, survey.starts, survey.gap, progress, [&](const FramePair& pair) {
    const cv::Mat difference = frameDifference(pair.now, background, mask);
    if (unusableFrame(pair.now, difference, mask)) return;
    const FrameBlobs now = findBlobs(difference, survey.threshold, mask, pair.index, kSpeckArea);
    const FrameBlobs later = findBlobs(frameDifference(pair.later, background, mask),
                                       survey.threshold, mask, pair.index + survey.gap, kSpeckArea);
    for (std::size_t i = 0; i < now.blobs.size(); ++i) {
      if (!isIsolated(now, i, survey.typicalArea, gap)) continue;
      ++tally->typical;
      AnimalSample sample;
      if (alignAnimal(pair.now, now, i, later, survey.canvas, &sample, tally))
        samples.push_back(std::move(sample));
    }
  });
  return samples;
}

}  // namespace

namespace {

// Frames as the tracker and its tables count them: the first frame of the video is frame 1.
QString frameList(std::vector<int> frames) {
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  QStringList shown;
  for (std::size_t k = 0; k < frames.size() && k < kExampleFrames; ++k)
    shown << QString::number(frames[k] + 1);
  QString list = shown.join(", ");
  if (frames.size() > kExampleFrames)
    list += QString(" and %1 more").arg(frames.size() - kExampleFrames);
  return list;
}

QString standingExample(const SampleTally& tally) {
  if (tally.standingAt.empty()) return QString();
  const auto& [frame, place] = tally.standingAt.front();
  return QString(" (for example at frame %1, near x %2, y %3)")
      .arg(frame + 1)
      .arg(std::lround(place.x))
      .arg(std::lround(place.y));
}

QString noAnimalError(const QString& video, const Survey& survey) {
  if (survey.framesSampled == 0)
    return QString(
               "The video %1 gives no pair of frames %2 apart to look at, so no model could be "
               "made from it; give model images with --models DIR.")
        .arg(video)
        .arg(survey.gap);
  return QString(
             "No isolated animal was found in the %1 frames looked at in %2 (foreground threshold "
             "%3): no animal stood apart from the others and from the arena's edge, or the "
             "background image does not match the video. No model was made; give model images "
             "with --models DIR.")
      .arg(survey.framesSampled)
      .arg(video)
      .arg(survey.threshold);
}

QString standingError(const SampleTally& tally) {
  return QString(
             "The %1 isolated animals found did not walk between the frames compared%2, so which "
             "end is the head cannot be told from their travel. No model was made; give model "
             "images with --models DIR.")
      .arg(tally.typical)
      .arg(standingExample(tally));
}

QString unfollowedError(const SampleTally& tally, const Survey& survey) {
  return QString(
             "Of the %1 isolated animals found, none could be followed to the frame %2 later "
             "walking along its body (%3 were not found alone there, %4 moved sideways, %5 stood "
             "still), so which end is the head cannot be told. No model was made; give model "
             "images with --models DIR.")
      .arg(tally.typical)
      .arg(survey.gap)
      .arg(tally.unmatched)
      .arg(tally.sideways)
      .arg(tally.standing);
}

QString noModelError(const QString& video, const SampleTally& tally, const Survey& survey) {
  if (tally.typical == 0) return noAnimalError(video, survey);
  if (2 * tally.standing >= tally.typical) return standingError(tally);
  return unfollowedError(tally, survey);
}

// Sentences about what makes the models doubtful.
QStringList doubts(const std::vector<AnimalSample>& samples, const SampleTally& tally,
                   const Survey& survey, const ModelMakerOptions& options) {
  QStringList said;
  std::vector<int> frames;
  for (const AnimalSample& s : samples) frames.push_back(s.frame);
  if (static_cast<int>(samples.size()) < options.fewAnimals)
    said << QString(
                "Only %1 isolated walking animals were found in the %2 frames looked at "
                "(frames %3); the models may be poor: look at them before trusting the "
                "tracks.")
                .arg(samples.size())
                .arg(survey.framesSampled)
                .arg(frameList(frames));
  if (tally.standing > 0)
    said << QString(
                "%1 times an isolated animal did not walk between the frames compared%2; its "
                "heading cannot be told from its travel, so it was left out of the models.")
                .arg(tally.standing)
                .arg(standingExample(tally));
  if (!survey.unusableFrames.empty())
    said << QString(
                "%1 of the frames looked at were black or differed from the background "
                "all over (frames %2) and were passed over.")
                .arg(survey.unusableFrames.size())
                .arg(frameList(survey.unusableFrames));
  return said;
}

// The length of the made model along its axis (+x): from its first to its last opaque column.
double bodyLength(const cv::Mat& bgra) {
  cv::Mat alpha;
  cv::extractChannel(bgra, alpha, 3);
  const cv::Rect opaque = cv::boundingRect(alpha > 200);
  return opaque.width;
}

}  // namespace

MadeModels makeModels(const QString& videoPath, const cv::Mat& background, const cv::Mat& mask,
                      const ModelMakerOptions& options, const ModelMakerProgress& report) {
  MadeModels made;
  cv::VideoCapture probe(local8(videoPath));
  if (!probe.isOpened()) {
    made.error =
        QString("The video %1 cannot be opened, so no model could be made from it.").arg(videoPath);
    return made;
  }
  Survey survey;
  survey.gap = std::max(1, options.travelFrames);
  survey.frameCount = probe.get(cv::CAP_PROP_FRAME_COUNT);
  survey.starts = samplePlan(survey.frameCount, options.sampleFrames, survey.gap);
  probe.release();
  // Four passes over the same pairs: threshold, sizes, travel, samples.
  PassProgress progress(report);
  progress.plan(4, survey.starts.size());
  const auto cancelled = [&] {
    if (!progress.cancelled()) return false;
    made.cancelled = true;
    made.error = QString("Making the models was cancelled; nothing was saved.");
    return true;
  };
  surveyThreshold(videoPath, background, mask, progress, &survey);
  made.threshold = survey.threshold;
  made.framesSampled = survey.framesSampled;
  if (cancelled()) return made;
  surveySizes(videoPath, background, mask, progress, &survey);
  if (cancelled()) return made;
  if (survey.typicalArea > 0) surveyTravel(videoPath, background, mask, options, progress, &survey);
  if (cancelled()) return made;

  SampleTally tally;
  const std::vector<AnimalSample> samples =
      survey.typicalArea > 0 ? collectSamples(videoPath, background, mask, survey, progress, &tally)
                             : std::vector<AnimalSample>{};
  if (cancelled()) return made;
  made.isolated = tally.typical;
  made.used = static_cast<int>(samples.size());
  made.standing = tally.standing;
  if (samples.empty()) {
    made.error = noModelError(videoPath, tally, survey);
    return made;
  }
  made.warnings = doubts(samples, tally, survey, options);
  const std::vector<std::vector<int>> kinds = groupKinds(samples, options.grouping);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    MadeKind kind;
    kind.name = QString("kind_%1.png").arg(k + 1);
    kind.image = averageKind(samples, kinds[k]);
    kind.animals = static_cast<int>(kinds[k].size());
    kind.length = bodyLength(kind.image);
    made.kinds.push_back(std::move(kind));
  }
  made.ok = true;
  return made;
}

MadeModels makeModelsFromFiles(const QString& videoPath, const QString& backgroundPath,
                               const QString& maskPath, const ModelMakerOptions& options,
                               const ModelMakerProgress& report) {
  MadeModels made;
  const cv::Mat background = cv::imread(local8(backgroundPath), cv::IMREAD_COLOR);
  if (background.empty()) {
    made.error = QString("The background image %1 cannot be read, so no model could be made.")
                     .arg(backgroundPath);
    return made;
  }
  cv::Mat mask;
  if (!maskPath.isEmpty()) {
    mask = cv::imread(local8(maskPath), cv::IMREAD_GRAYSCALE);
    if (mask.empty() || mask.size() != background.size()) {
      made.error = QString(
                       "The mask %1 cannot be read or is not the size of the background "
                       "image, so no model could be made.")
                       .arg(maskPath);
      return made;
    }
  }
  cv::VideoCapture capture(local8(videoPath));
  cv::Mat first;
  if (!capture.isOpened() || !capture.read(first) || first.empty()) {
    made.error =
        QString("The video %1 cannot be read, so no model could be made from it.").arg(videoPath);
    return made;
  }
  if (first.size() != background.size()) {
    made.error = QString(
                     "The background image %1 (%2 x %3) is not the size of the video's frames "
                     "(%4 x %5), so no model could be made.")
                     .arg(backgroundPath)
                     .arg(background.cols)
                     .arg(background.rows)
                     .arg(first.cols)
                     .arg(first.rows);
    return made;
  }
  return makeModels(videoPath, background, mask, options, report);
}

bool writeMadeModels(const MadeModels& made, const QString& folder, QString* why) {
  for (const MadeKind& kind : made.kinds) {
    const QString path = folder + "/" + kind.name;
    bool written = false;
    try {
      written = cv::imwrite(local8(path), kind.image);
    } catch (const cv::Exception&) {
      written = false;
    }
    if (!written) {
      if (why) *why = QString("The model image %1 could not be written.").arg(path);
      return false;
    }
  }
  return true;
}

QStringList madeModelFileNames(int mostKinds) {
  QStringList names;
  for (int k = 1; k <= mostKinds; ++k) names << QString("kind_%1.png").arg(k);
  return names;
}
