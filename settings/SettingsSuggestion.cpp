#include "SettingsSuggestion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <utility>

#include "AnimalMotion.h"
#include "LightLevel.h"
#include "ModelImage.h"

namespace {

constexpr int kOpaqueAlpha = 200;       // as the model library: above this is the animal
constexpr int kMinTemplatePoints = 40;  // fewest template points registration can hold on to
constexpr int kFloodedMedian = 25;      // a frame whose median difference exceeds this is skipped
constexpr int kBlackFrameMean = 20;     // a frame darker than this on average is skipped
constexpr double kNoiseMads = 8.0;
constexpr double kThresholdShare = 0.4;  // of the way from noise to contrast
// The background follows the light when a frame's light differs from the background's by this
// share or more: 3 % of a floor of grey 200 is 6 grey levels, a good part of the usual noise.
constexpr double kSteadyLight = 0.03;
constexpr int kLightFrames = 12;
constexpr int kTrustedChroma = 40;
constexpr double kDistinctHue = 15.0;  // hue steps (0 to 179)
constexpr double kHueWeightInLattice = 2.0;
constexpr int kRecheckFrames = 25;
// Foreground blobs for measuring motion: smaller than this share of the smallest model are
// noise; between these shares of the smallest and the largest model, one animal.
constexpr double kNoiseBlobShare = 0.1;
constexpr std::pair<double, double> kAnimalBlobShare{0.3, 2.0};
constexpr std::size_t kFewMoves = 20;  // fewer measured moves are worth a note to the user
constexpr int kLeastSeparation = 2;
constexpr int kLookBins = 8;             // steps of each colour axis when models are compared
constexpr double kDistinctLook = 0.05;   // share of the body in other colours
// Two bodies whose typical colours lie this far apart in 8-bit CIELAB (about 4 steps of
// lightness on its 0 to 100 scale, a few grey levels more than sensor noise) look different
// even where both fall into one coarse colour step.
constexpr double kDistinctShade = 10.0;
constexpr double kDistinctLength = 1.1;  // the longer model's length over the shorter one's
constexpr double kLostSecondsMin = 0.2;
constexpr double kLostSecondsMax = 1.0;
// Linking closes gaps of up to this long: long enough for a contact or a lost stretch, short
// enough that a walking ant is still near where its motion says.
constexpr double kLinkSeconds = 2.0;
constexpr int kLinkGapWithoutRate = 50;

std::string local8(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString number(double value, int decimals = 1) { return QString::number(value, 'f', decimals); }

struct ModelFacts {
  QString name;
  cv::Mat bgra;
  int opaquePixels = 0;
  double length = 0;  // longer side of the opaque pixels' bounding box
  double width = 0;
  cv::Vec3b medianColour;
  cv::Vec3b medianLab;  // median lightness, green-red and blue-yellow, 8-bit CIELAB
  int chroma = 0;
  double hue = 0;            // 0 to 179, of the median colour
  std::vector<uchar> greys;  // of the opaque pixels
  // Share of the opaque pixels in each coarse perceptual colour (CIELAB in kLookBins^3 bins).
  std::vector<double> colours;
};

uchar medianOf(std::vector<uchar>& values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// How the opaque pixels of a model spread over coarse perceptual colours: its CIELAB (8-bit
// form) cut into kLookBins steps on each axis, as shares of the pixels.
std::vector<double> colourShares(const cv::Mat& lab, const cv::Mat& bgra) {
  std::vector<double> shares(static_cast<std::size_t>(kLookBins * kLookBins * kLookBins), 0.0);
  double count = 0;
  const int step = 256 / kLookBins;
  for (int r = 0; r < bgra.rows; ++r)
    for (int c = 0; c < bgra.cols; ++c) {
      if (bgra.at<cv::Vec4b>(r, c)[3] <= kOpaqueAlpha) continue;
      const cv::Vec3b& p = lab.at<cv::Vec3b>(r, c);
      ++shares[static_cast<std::size_t>((p[0] / step * kLookBins + p[1] / step) * kLookBins +
                                        p[2] / step)];
      ++count;
    }
  if (count > 0)
    for (double& share : shares) share /= count;
  return shares;
}

// The median of each CIELAB (8-bit form) axis over the opaque pixels.
cv::Vec3b medianLabColour(const cv::Mat& lab, const cv::Mat& bgra) {
  std::array<std::vector<uchar>, 3> axes;
  for (int r = 0; r < bgra.rows; ++r)
    for (int c = 0; c < bgra.cols; ++c) {
      if (bgra.at<cv::Vec4b>(r, c)[3] <= kOpaqueAlpha) continue;
      for (int k = 0; k < 3; ++k) axes[k].push_back(lab.at<cv::Vec3b>(r, c)[k]);
    }
  cv::Vec3b median;
  for (int k = 0; k < 3; ++k) median[k] = medianOf(axes[k]);
  return median;
}

// How far apart two models' typical colours lie, in 8-bit CIELAB steps. The coarse colour
// shares alone miss two bodies of one colour a little apart in lightness when both fall into one
// coarse step.
double shadeDifference(const ModelFacts& a, const ModelFacts& b) {
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = static_cast<double>(a.medianLab[k]) - static_cast<double>(b.medianLab[k]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

// The share of one model's body that would have to change colour to look like the other's.
double colourDifference(const ModelFacts& a, const ModelFacts& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.colours.size() && i < b.colours.size(); ++i)
    sum += std::fabs(a.colours[i] - b.colours[i]);
  return sum / 2;
}

ModelFacts describeModel(const QString& name, const cv::Mat& bgra) {
  ModelFacts facts;
  facts.name = name;
  facts.bgra = bgra;
  std::array<std::vector<uchar>, 3> channels;
  int minX = bgra.cols, minY = bgra.rows, maxX = -1, maxY = -1;
  cv::Mat bgr, grey;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  for (int r = 0; r < bgra.rows; ++r)
    for (int c = 0; c < bgra.cols; ++c) {
      const cv::Vec4b& p = bgra.at<cv::Vec4b>(r, c);
      if (p[3] <= kOpaqueAlpha) continue;
      ++facts.opaquePixels;
      for (int k = 0; k < 3; ++k) channels[k].push_back(p[k]);
      facts.greys.push_back(grey.at<uchar>(r, c));
      minX = std::min(minX, c), maxX = std::max(maxX, c);
      minY = std::min(minY, r), maxY = std::max(maxY, r);
    }
  if (facts.opaquePixels == 0) return facts;
  const double w = maxX - minX + 1, h = maxY - minY + 1;
  facts.length = std::max(w, h);
  facts.width = std::min(w, h);
  for (int k = 0; k < 3; ++k) facts.medianColour[k] = medianOf(channels[k]);
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  facts.colours = colourShares(lab, bgra);
  facts.medianLab = medianLabColour(lab, bgra);
  cv::Mat one(1, 1, CV_8UC3,
              cv::Scalar(facts.medianColour[0], facts.medianColour[1], facts.medianColour[2]));
  cv::Mat hsv;
  cv::cvtColor(one, hsv, cv::COLOR_BGR2HSV);
  facts.hue = hsv.at<cv::Vec3b>(0, 0)[0];
  const auto [lo, hi] =
      std::minmax({facts.medianColour[0], facts.medianColour[1], facts.medianColour[2]});
  facts.chroma = hi - lo;
  return facts;
}

double hueDistance(double a, double b) {
  const double d = std::fabs(a - b);
  return std::min(d, 180.0 - d);
}

// The grey level below which `share` of the histogram's count lies.
int histogramQuantile(const std::array<double, 256>& histogram, double share) {
  double total = 0;
  for (double v : histogram) total += v;
  double seen = 0;
  for (int i = 0; i < 256; ++i) {
    seen += histogram[i];
    if (seen >= share * total) return i;
  }
  return 255;
}

struct SampledFrame {
  cv::Mat difference;      // grey |frame - background|, 0 outside the mask
  cv::Mat nextDifference;  // the same for the frame after it; empty at the end of the video
};

// The lowest and highest light, against the background's, among a few frames spread through
// the video (gains the background cannot follow, blank frames and the like, left out).
struct LightRange {
  double lowest = 1.0;
  double highest = 1.0;
  int frames = 0;
  double largestChange() const { return std::max(1.0 - lowest, highest - 1.0); }
};

LightRange sampleLight(const QString& video, const cv::Mat& background, const cv::Mat& mask,
                       double frameCount) {
  LightRange range;
  cv::VideoCapture capture(local8(video));
  if (!capture.isOpened()) return range;
  const long count = frameCount >= 2 ? static_cast<long>(frameCount) : kLightFrames;
  cv::Mat frame;
  for (int i = 0; i < kLightFrames; ++i) {
    const long index = static_cast<long>((i + 0.5) * static_cast<double>(count) / kLightFrames);
    capture.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index));
    if (!capture.read(frame) || frame.empty()) break;
    const double gain = lightGain(frame, background, mask);
    if (!followableGain(gain)) continue;
    range.lowest = range.frames ? std::min(range.lowest, gain) : gain;
    range.highest = range.frames ? std::max(range.highest, gain) : gain;
    ++range.frames;
  }
  return range;
}

std::vector<SampledFrame> sampleFrames(const QString& video, const cv::Mat& background,
                                       const cv::Mat& mask, double frameCount, int wanted,
                                       bool followLight, int* skipped) {
  std::vector<SampledFrame> frames;
  cv::VideoCapture capture(local8(video));
  if (!capture.isOpened()) return frames;
  cv::Mat lit;
  // The background the tracker will compare the frame with.
  auto comparedBackground = [&](const cv::Mat& frame) -> const cv::Mat& {
    if (!followLight) return background;
    const double gain = followedGain(frame, background, mask);
    if (gain == 1.0) return background;
    scaleBackground(background, gain, lit);
    return lit;
  };
  auto differenceOf = [&](const cv::Mat& frame) {
    cv::Mat diff, grey;
    if (frame.size() != background.size()) return cv::Mat();
    cv::absdiff(frame, comparedBackground(frame), diff);
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    if (!mask.empty()) grey.setTo(0, mask == 0);
    return grey;
  };
  auto usable = [&](const cv::Mat& frame, const cv::Mat& difference) {
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    if (cv::mean(grey, mask.empty() ? cv::noArray() : mask)[0] < kBlackFrameMean) return false;
    std::array<double, 256> histogram{};
    for (int r = 0; r < difference.rows; ++r)
      for (int c = 0; c < difference.cols; ++c)
        if (mask.empty() || mask.at<uchar>(r, c)) ++histogram[difference.at<uchar>(r, c)];
    return histogramQuantile(histogram, 0.5) <= kFloodedMedian;
  };

  // Without a usable frame count the first frames stand for the video.
  const long count = frameCount >= 2 ? static_cast<long>(frameCount) : 2L * wanted;
  const int samples = static_cast<int>(std::min<long>(wanted, std::max(1L, count - 1)));
  long position = 0;
  cv::Mat frame, next;
  for (int i = 0; i < samples; ++i) {
    const long index = static_cast<long>((i + 0.5) * static_cast<double>(count - 1) / samples);
    if (index != position) capture.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index));
    if (!capture.read(frame) || frame.empty()) break;
    position = index + 1;
    SampledFrame sampled;
    sampled.difference = differenceOf(frame);
    if (sampled.difference.empty() || !usable(frame, sampled.difference)) {
      ++*skipped;
      continue;
    }
    if (capture.read(next) && !next.empty()) {
      position = index + 2;
      cv::Mat nextDifference = differenceOf(next);
      if (!nextDifference.empty() && usable(next, nextDifference))
        sampled.nextDifference = nextDifference;
    }
    frames.push_back(std::move(sampled));
  }
  return frames;
}

void suggestLightFollowing(const LightRange& light, SettingsSuggestion* s) {
  s->options.followLighting = light.frames > 0 && light.largestChange() >= kSteadyLight;
  if (light.frames == 0) {
    s->reasons << QStringLiteral("followlight=0: no frame's light could be measured");
  } else if (s->options.followLighting) {
    s->reasons << QStringLiteral(
                      "followlight=1: the light changes through the video, from %1 to %2 times "
                      "the background picture's over %3 frames; each frame's background is "
                      "scaled to the frame's light before the difference")
                      .arg(number(light.lowest, 2))
                      .arg(number(light.highest, 2))
                      .arg(light.frames);
  } else {
    s->reasons << QStringLiteral(
                      "followlight=0: the light holds steady, within %1 % of the background "
                      "picture's over %2 frames")
                      .arg(number(light.largestChange() * 100, 1))
                      .arg(light.frames);
  }
}

// The moves of single animals over every sampled pair of consecutive frames.
std::vector<double> blobMotion(const std::vector<SampledFrame>& frames, int threshold,
                               const BlobSizes& sizes) {
  std::vector<double> moves;
  for (const SampledFrame& f : frames) {
    if (f.nextDifference.empty()) continue;
    const std::vector<double> pair = animalMoves(f.difference, f.nextDifference, threshold, sizes);
    moves.insert(moves.end(), pair.begin(), pair.end());
  }
  return moves;
}

double quantile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t i = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[i];
}

// Kinds by look: on when two models differ in colour or brightness over kDistinctLook of the
// body or more (which takes in paint marks), in their typical colour by kDistinctShade or more,
// or in length by kDistinctLength or more: kinds that registration by shape and hue alone
// cannot tell apart reliably.
void suggestKindsByLook(const std::vector<ModelFacts>& models, SettingsSuggestion* s) {
  double mostColour = 0, mostShade = 0, mostLength = 1;
  for (std::size_t i = 0; i < models.size(); ++i)
    for (std::size_t j = i + 1; j < models.size(); ++j) {
      mostColour = std::max(mostColour, colourDifference(models[i], models[j]));
      mostShade = std::max(mostShade, shadeDifference(models[i], models[j]));
      const double shorter = std::min(models[i].length, models[j].length);
      if (shorter > 0)
        mostLength = std::max(mostLength, std::max(models[i].length, models[j].length) / shorter);
    }
  const bool differ =
      mostColour >= kDistinctLook || mostShade >= kDistinctShade || mostLength >= kDistinctLength;
  s->options.identifyByLook = models.size() >= 2 && differ;
  s->options.lookInside = s->options.identifyByLook;
  if (models.size() < 2) {
    s->reasons << QStringLiteral("kindlook=0: one model, there is no kind to tell");
    return;
  }
  s->reasons << QStringLiteral(
                    "kindlook=%1: the most different models differ in colour or brightness "
                    "over %2 % of the body (%3 % or more counts), in their typical colour by %4 "
                    "steps of a perceptual colour scale (%5 or more counts; 255 steps from black "
                    "to white) and by %6 % in length (%7 % or more counts); %8")
                    .arg(s->options.identifyByLook ? 1 : 0)
                    .arg(number(100 * mostColour, 0))
                    .arg(number(100 * kDistinctLook, 0))
                    .arg(number(mostShade, 0))
                    .arg(number(kDistinctShade, 0))
                    .arg(number(100 * (mostLength - 1), 0))
                    .arg(number(100 * (kDistinctLength - 1), 0))
                    .arg(differ ? QStringLiteral("a kind is chosen by how the animal's pixels look "
                                                 "under each model as well as by its shape")
                                : QStringLiteral("the models look alike, shape decides"));
  if (s->options.lookInside)
    s->reasons << QStringLiteral(
        "lookinside=1: the look is read from the video picture under the whole model, so a "
        "paint mark counts by the share of the body it covers, even where it is too close to "
        "the floor's grey to stand out as foreground");
}

}  // namespace

SettingsSuggestion suggestSettings(const TrackerInputs& inputs, const TrackerOptions& start,
                                   int sampledFrames) {
  SettingsSuggestion s;
  s.options = start;
  InputFacts facts;
  const std::vector<InputFinding> findings = checkInputs(inputs, &facts);
  for (const InputFinding& finding : errorsOf(findings)) s.problems << finding.sentence;
  if (!s.problems.isEmpty()) return s;

  cv::Mat mask;
  if (!inputs.mask.isEmpty()) {
    mask = cv::imread(local8(inputs.mask), cv::IMREAD_GRAYSCALE);
    if (!mask.empty()) mask = mask > 0;
  }

  std::vector<ModelFacts> models;
  for (const QString& name : listModelImages(inputs.models)) {
    const cv::Mat bgra = readModelImage(inputs.models + QLatin1Char('/') + name);
    if (bgra.empty()) continue;
    ModelFacts m = describeModel(name, bgra);
    if (m.opaquePixels > 0) models.push_back(std::move(m));
  }
  if (models.empty()) {
    s.problems << QStringLiteral("No model image in %1 gives a template.").arg(inputs.models);
    return s;
  }
  s.severalModels = models.size() > 1;
  TrackerOptions& o = s.options;

  // Resolution: the coarsest at which every model still gives enough template points.
  const auto smallestAt = [&](int n) {
    return std::min_element(models.begin(), models.end(),
                            [n](const ModelFacts& a, const ModelFacts& b) {
                              return templatePointCount(a.bgra, n) < templatePointCount(b.bgra, n);
                            });
  };
  int n = 1;
  while (n < 99 && templatePointCount(smallestAt(n + 1)->bgra, n + 1) >= kMinTemplatePoints) ++n;
  o.resolution = n;
  const auto smallest = smallestAt(n);
  s.reasons << QStringLiteral(
                   "resolutionAnal=%1: the image is examined every %1 px, the coarsest step at "
                   "which the smallest model %2 still shows %3 points to match (at least %4 are "
                   "needed to hold an animal's position and heading; every %6 px would give %5)")
                   .arg(n)
                   .arg(smallest->name)
                   .arg(templatePointCount(smallest->bgra, n))
                   .arg(kMinTemplatePoints)
                   .arg(templatePointCount(smallestAt(n + 1)->bgra, n + 1))
                   .arg(n + 1);
  for (const InputFinding& finding : findings)
    if (finding.warning) s.reasons << QStringLiteral("note: %1").arg(finding.sentence);

  // Background threshold: noise of the floor against the contrast of the animals.
  int skipped = 0;
  std::vector<SampledFrame> frames;
  try {
    suggestLightFollowing(sampleLight(inputs.video, facts.background, mask, facts.frameCount), &s);
    frames = sampleFrames(inputs.video, facts.background, mask, facts.frameCount,
                          std::max(1, sampledFrames), o.followLighting, &skipped);
  } catch (const std::exception& e) {
    // A decoder that throws leaves no sample: the threshold and the motion keep the start.
    s.reasons << QStringLiteral("note: the video could not be read through: %1")
                     .arg(QString::fromLocal8Bit(e.what()).simplified());
  }
  std::array<double, 256> histogram{};
  for (const SampledFrame& f : frames)
    for (int r = 0; r < f.difference.rows; ++r)
      for (int c = 0; c < f.difference.cols; ++c)
        if (mask.empty() || mask.at<uchar>(r, c)) ++histogram[f.difference.at<uchar>(r, c)];
  const int median = histogramQuantile(histogram, 0.5);
  std::array<double, 256> deviations{};
  for (int i = 0; i < 256; ++i)
    deviations[static_cast<std::size_t>(std::abs(i - median))] += histogram[i];
  const int mad = std::max(1, histogramQuantile(deviations, 0.5));
  const double noise = median + kNoiseMads * mad;

  cv::Mat backgroundGrey;
  cv::cvtColor(facts.background, backgroundGrey, cv::COLOR_BGR2GRAY);
  std::vector<uchar> floor;
  for (int r = 0; r < backgroundGrey.rows; ++r)
    for (int c = 0; c < backgroundGrey.cols; ++c)
      if (mask.empty() || mask.at<uchar>(r, c)) floor.push_back(backgroundGrey.at<uchar>(r, c));
  const int floorGrey = medianOf(floor);
  double contrast = 255;
  QString weakest;
  for (const ModelFacts& m : models) {
    std::vector<double> differences;
    for (uchar g : m.greys) differences.push_back(std::abs(static_cast<int>(g) - floorGrey));
    const double c = quantile(differences, 0.25);
    if (c < contrast) contrast = c, weakest = m.name;
  }
  if (!frames.empty()) {
    const double threshold = std::max(noise + 3, noise + kThresholdShare * (contrast - noise));
    o.backgroundThreshold = std::clamp(static_cast<int>(std::lround(threshold)), 1, 254);
    s.reasons << QStringLiteral(
                     "bgsubthresh=%1: the floor's noise, how far a frame differs from the "
                     "background where no animal is, reaches %2 grey levels (the typical "
                     "difference %3 plus %4 times its typical spread %5, over %6 frames; %7 "
                     "black or flooded frames skipped); the faintest model %8 stands %10 grey "
                     "levels off the floor (grey %9); the threshold lies %11 % of the way from "
                     "the noise to the animals")
                     .arg(o.backgroundThreshold)
                     .arg(number(noise))
                     .arg(median)
                     .arg(number(kNoiseMads, 0))
                     .arg(mad)
                     .arg(frames.size())
                     .arg(skipped)
                     .arg(weakest)
                     .arg(floorGrey)
                     .arg(number(contrast))
                     .arg(number(kThresholdShare * 100, 0));
    if (contrast < noise + 6)
      s.reasons << QStringLiteral(
          "warning: the animals barely stand out from the noise; foreground will be unreliable");
  } else {
    s.reasons << QStringLiteral("bgsubthresh=%1: kept, no usable frame could be sampled")
                     .arg(o.backgroundThreshold);
  }

  // Colour factor.
  std::vector<const ModelFacts*> coloured;
  for (const ModelFacts& m : models)
    if (m.chroma >= kTrustedChroma) coloured.push_back(&m);
  double hueGap = 180;
  for (std::size_t i = 0; i < coloured.size(); ++i)
    for (std::size_t j = i + 1; j < coloured.size(); ++j)
      hueGap = std::min(hueGap, hueDistance(coloured[i]->hue, coloured[j]->hue));
  if (coloured.size() >= 2 && hueGap >= kDistinctHue) {
    const double factor = kHueWeightInLattice * n / hueGap;
    o.colorFactor = std::round(factor * 1000) / 1000;
    s.reasons << QStringLiteral(
                     "colorfactor=%1: %2 models with clear hues (chroma >= %3), smallest hue "
                     "difference %4 steps weighs %5 pixels (2 x resolution)")
                     .arg(o.colorFactor)
                     .arg(coloured.size())
                     .arg(kTrustedChroma)
                     .arg(number(hueGap, 0))
                     .arg(number(o.colorFactor * hueGap));
  } else {
    o.colorFactor = 0;
    QString why;
    if (coloured.empty())
      why = QStringLiteral("every model is dark or grey (chroma below %1), its hue is noise")
                .arg(kTrustedChroma);
    else if (coloured.size() == 1)
      why = QStringLiteral("only %1 has a clear hue, hue cannot tell kinds apart")
                .arg(coloured.front()->name);
    else
      why = QStringLiteral("the coloured models' hues differ by only %1 steps")
                .arg(number(hueGap, 0));
    s.reasons << QStringLiteral("colorfactor=0: %1").arg(why);
  }

  // Model-data threshold: the smallest kind must be able to claim enough of the first model.
  const int firstPoints = templatePointCount(models.front().bgra, n);
  const int fewestPoints = templatePointCount(smallest->bgra, n);
  const double share = firstPoints > 0 ? 100.0 * fewestPoints / firstPoints : 100.0;
  if (share * 0.75 < start.modelDataThreshold) {
    o.modelDataThreshold = std::clamp(static_cast<int>(std::floor(share * 0.75)), 1, 99);
    s.reasons << QStringLiteral(
                     "blobbirth=%1: the smallest model %2 has %3 % of the first model's points, "
                     "a threshold of %4 would never confirm it; 75 % of its share")
                     .arg(o.modelDataThreshold)
                     .arg(smallest->name)
                     .arg(number(share, 0))
                     .arg(start.modelDataThreshold);
  } else {
    s.reasons
        << QStringLiteral("blobbirth=%1: kept, every model can reach it").arg(o.modelDataThreshold);
  }

  // Search distance and claiming radius from size and motion.
  double longest = 0, narrowest = 1e9, fewestArea = 1e9, mostArea = 0;
  for (const ModelFacts& m : models) {
    longest = std::max(longest, m.length);
    narrowest = std::min(narrowest, m.width);
    fewestArea = std::min(fewestArea, static_cast<double>(m.opaquePixels));
    mostArea = std::max(mostArea, static_cast<double>(m.opaquePixels));
  }
  const std::vector<double> moves =
      blobMotion(frames, o.backgroundThreshold,
                 {std::max(3.0, kNoiseBlobShare * fewestArea), kAnimalBlobShare.first * fewestArea,
                  kAnimalBlobShare.second * mostArea});
  const double motion = quantile(moves, 0.95);
  const int halfBody = static_cast<int>(std::ceil(longest / 2));
  o.trackDistance = std::max(halfBody, static_cast<int>(std::ceil(motion + 2.0 * n)));
  s.reasons << QStringLiteral(
                   "trackdist=%1: the animals moved up to %2 px from one frame to the next (95 % "
                   "of %3 moves of single animals measured in the video), plus %4 px because "
                   "the image is examined every %5 px; never less than half the length of "
                   "the longest model (%6 px)")
                   .arg(o.trackDistance)
                   .arg(number(motion))
                   .arg(moves.size())
                   .arg(2 * n)
                   .arg(n)
                   .arg(number(longest, 0));
  if (moves.size() < kFewMoves)
    s.reasons << QStringLiteral(
                     "note: only %1 moves of single animals could be measured; the search "
                     "distance rests on few of them")
                     .arg(moves.size());
  // The floor of 2 wins over the width cap: below it a placed animal cannot reach the
  // foreground around its own outline, and its leftover rim seeds false tracks.
  const int reach = std::max(kLeastSeparation, static_cast<int>(std::ceil(1.5 * n)));
  o.separation = std::max(kLeastSeparation, std::min(reach, static_cast<int>(narrowest / 3)));
  s.reasons << QStringLiteral(
                   "separation=%1: a tracked animal takes the foreground within this many "
                   "pixels of its outline: 1.5 x the %2 px between examined points, at least "
                   "%3, and if that allows, at most a third of the narrowest model's width "
                   "(%4 px) so that it does not take a touching neighbour's")
                   .arg(o.separation)
                   .arg(n)
                   .arg(kLeastSeparation)
                   .arg(number(narrowest, 0));

  // Lost Track Life: a lost track holds its last pose, which only pays while the animal can
  // still be within the search distance of it; after that the pose is a false position.
  const double fps = facts.frameRate > 0 && std::isfinite(facts.frameRate) ? facts.frameRate : 0;
  const double walkOut = motion > 0.5 ? o.trackDistance / motion : 1e9;
  if (fps > 0) {
    const double frames = std::clamp(walkOut, kLostSecondsMin * fps, kLostSecondsMax * fps);
    o.lostTrackLife = std::clamp(static_cast<int>(std::lround(frames)), 1, 1000);
    s.reasons << QStringLiteral(
                     "trackdeath=%1: frames an animal at %2 px per frame takes to leave the search "
                     "distance, within %3 to %4 s at %5 frames per second")
                     .arg(o.lostTrackLife)
                     .arg(number(motion))
                     .arg(kLostSecondsMin)
                     .arg(kLostSecondsMax)
                     .arg(number(fps, 2));
  } else {
    s.reasons << QStringLiteral("trackdeath=%1: kept, the video announces no frame rate")
                     .arg(o.lostTrackLife);
  }
  o.linkGapFrames = fps > 0 ? std::clamp(static_cast<int>(std::lround(kLinkSeconds * fps)), 5, 1000)
                            : kLinkGapWithoutRate;
  s.reasons << QStringLiteral(
                   "linkgap=%1: tracks are cut where animals touch or are lost and joined again "
                   "over the whole video on their motion, across gaps of up to %2")
                   .arg(o.linkGapFrames)
                   .arg(fps > 0 ? QStringLiteral("%1 s").arg(kLinkSeconds)
                                : QStringLiteral("%1 frames (the video announces no frame rate)")
                                      .arg(kLinkGapWithoutRate));
  o.linkEachRowOnce = true;
  s.reasons << QStringLiteral(
      "linkrows=1: linking writes every position the tracker found once: the frames where a "
      "track touches another are shared between the pieces before and after at the middle");
  o.linkSwapThroughContacts = true;
  s.reasons << QStringLiteral(
      "linkswap=1: where two tracks touched and each went on across the contact, linking "
      "exchanges their identities when the motion on both sides clearly says they swapped "
      "animals there");
  o.linkSwapByApproach = true;
  s.reasons << QStringLiteral(
      "linkswapnear=1: an exchange needs more margin the farther apart the two tracks stayed, "
      "as templates slide between animals only where the bodies overlap; an ant turning back "
      "beside another keeps its identity");
  o.linkListDoubts = true;
  s.reasons << QStringLiteral(
      "linkdoubt=1: junctions.csv also lists where an identity begins or ends inside the video "
      "and contacts no piece of track closes, the places to check where linking weighed no join");
  o.recheckIdFrames = s.severalModels ? kRecheckFrames : 0;
  suggestKindsByLook(models, &s);
  // The identity rules need nothing measured: they hold wherever animals walk head first, and on
  // the generated scenes they gave fewer identity switches and far fewer head/tail flips. Local
  // search neither: over six dishes of 60 clustering ants its results were as good on average.
  struct SwitchedOn {
    bool TrackerOptions::*option;
    const char* reason;
  };
  static const SwitchedOn kSwitchedOn[] = {
      {&TrackerOptions::predictMotion,
       "predict=1: each registration starts where the animal's recent motion takes it, so a fast "
       "walker stays within the search distance"},
      {&TrackerOptions::fixHeadTail,
       "headtail=1: an animal walking steadily is written head first, a standing one keeps its "
       "heading"},
      {&TrackerOptions::headByLook,
       "headlook=1: a new track faces the end its model's light and dark along the body prefer, "
       "as head and abdomen outline nearly alike; where the ends differ in shape the outline "
       "decides"},
      {&TrackerOptions::reacquireLost,
       "reacquire=1: a lost track searches after the found ones and before any birth, farther "
       "the longer it is lost, so an animal that reappears keeps its id"},
      {&TrackerOptions::birthFromGroups,
       "birthgroups=1: only a group of leftover detections the size of an animal seeds a track, "
       "never the fringe a template left over"},
      {&TrackerOptions::accountBlobs,
       "blobaccount=1: tracks are given whole blobs over the frame, a blob bears a new track only "
       "where its tracks leave an animal unaccounted for, and two tracks on one animal become "
       "one"},
      {&TrackerOptions::splitCrowdedBlobs,
       "splitblobs=1: a blob of four found tracks or more is divided between them before they "
       "register, so that in a crowd no template slides onto a neighbour's animal"},
      {&TrackerOptions::nestedDuplicates,
       "nestedtracks=1: a track of a smaller model lying inside a larger one's outline on the "
       "same animal is a second track of that animal and retires; nothing changes where the "
       "models are of one size"},
      {&TrackerOptions::crowdBirths,
       "crowdbirths=1: where a second track on one animal retires inside a crowd, the crowd may "
       "bear a new track on a leftover patch of a whole animal, for the ant whose template slid "
       "onto its neighbour"},
      {&TrackerOptions::floodByLight,
       "lightflood=1: a frame that shows nothing of the arena (its light more than twice or "
       "less than half the background picture's, or one grey all over) is skipped like a "
       "flooded one, however little of it turns foreground"},
      {&TrackerOptions::birthAxis,
       "birthaxis=1: a new track's first registration starts on the middle of the animal's "
       "pixels, along their long axis, so a template does not settle across a small animal and "
       "leave the rest of it to a second track"},
      {&TrackerOptions::localSearch,
       "localsearch=1: each track registers onto the detections within its reach, and tracks "
       "far apart update at once; several times faster with many animals"},
      {&TrackerOptions::decoderFrameTimes,
       "frametimes=1: the time column follows each frame's own time in the video, right for "
       "cameras of variable frame rate and the same as frame x period for a constant one"},
  };
  for (const SwitchedOn& on : kSwitchedOn) {
    o.*on.option = true;
    s.reasons << QString::fromUtf8(on.reason);
  }
  // Kinds by area cost nothing where the models are of one size (no model is then clearly
  // nearest), and on 120 battery scenes they raised kind accuracy on every scene whose kinds
  // differ in size and lowered it on none.
  o.kindsByArea = s.severalModels;
  s.reasons << (s.severalModels
                    ? QStringLiteral(
                          "kindarea=1: on every frame an animal is alone in its patch of "
                          "foreground, the patch's area votes for the model of the nearest size "
                          "(only where one model is clearly nearest); the votes and the kind "
                          "checks together choose the kind")
                    : QStringLiteral("kindarea=0: one model, there is no kind to tell"));
  // Over 16 crossing scenes of two sizes it raised IDF1 on 8 and lowered it on none; on two
  // battery draws it moved one scene each way by less than 0.005.
  o.linkKindsByArea = s.severalModels;
  if (s.severalModels)
    s.reasons << QStringLiteral(
        "linkkinds=1: linking tells the pieces of track apart by the size of the animal each "
        "showed while alone: two tracks that touched and came out each with the other's kind "
        "exchange identities, whatever their motion says");
  // Body centres move only what is written, never the tracks; on the 80 scenes of two battery
  // draws they lowered the median position error of every scene, of bending bodies and of rigid
  // ones alike (the template's centre sits off an animal whose outline differs from the model's).
  o.bodyCentre = true;
  s.reasons << QStringLiteral(
      "bodycentre=1: a found animal is written where the pixels its track claimed for itself put "
      "its centre, not where its rigid template's centre lies, which a bending body or a blurred "
      "outline leaves off the animal; the template still gives the heading and the kind");
  o.writeHeldPoses = false;
  s.reasons << QStringLiteral(
      "heldrows=0: the frames a lost track holds its last pose are left out of the KRD files and "
      "tracks.csv, so no row stands where no animal was seen");
  s.reasons << QStringLiteral("recheckid=%1: %2")
                   .arg(o.recheckIdFrames)
                   .arg(s.severalModels ? QStringLiteral("several models, identity rechecked")
                                        : QStringLiteral("one model, nothing to recheck"));
  return s;
}

bool writeSuggestedSettings(const QString& fileName, const SettingsSuggestion& suggestion,
                            const SettingsPaths& paths, bool overwrite, QString* error) {
  const auto fail = [&](const QString& reason) {
    if (error) *error = QStringLiteral("could not write settings: %1: %2").arg(fileName, reason);
    return false;
  };
  const QFileInfo target(fileName);
  if (!overwrite && target.exists())
    return fail(
        QStringLiteral("the file exists already; choose another name or allow "
                       "replacing it"));
  if (target.isDir()) return fail(QStringLiteral("this is a folder"));

  // The keys go through QSettings into one temporary, the comments are prepended into a second
  // one beside the target, and only that second one is moved into place.
  QTemporaryFile keysFile(target.absolutePath() + QStringLiteral("/.suggest-keys-XXXXXX"));
  if (!keysFile.open()) return fail(keysFile.errorString());
  keysFile.close();
  {
    QSettings store(keysFile.fileName(), QSettings::IniFormat);
    writeSettingsKeys(store, suggestion.options, OverlayOptions(), paths);
    store.sync();
    if (store.status() != QSettings::NoError)
      return fail(QStringLiteral("the settings could not be written"));
  }
  // QSettings replaced the temporary by a new file of the same name: read it by name.
  QFile keysIn(keysFile.fileName());
  if (!keysIn.open(QIODevice::ReadOnly)) return fail(keysIn.errorString());
  const QByteArray keys = keysIn.readAll();

  QByteArray text = "; Settings suggested by Vantrel from the inputs.\n";
  for (const QString& reason : suggestion.reasons)
    text += "; " + reason.simplified().toUtf8() + '\n';
  text += '\n' + keys;

  QTemporaryFile whole(target.absolutePath() + QStringLiteral("/.suggest-XXXXXX"));
  if (!whole.open()) return fail(whole.errorString());
  // A temporary is private to its owner; a settings file is as readable as any saved one.
  ::fchmod(whole.handle(), 0644);
  if (whole.write(text) != text.size() || !whole.flush() || ::fsync(whole.handle()) != 0)
    return fail(whole.errorString());
  whole.close();

  // Read back before it replaces anything: the comments must not hide a key.
  {
    QSettings check(whole.fileName(), QSettings::IniFormat);
    TrackerOptions read;
    OverlayOptions overlay;
    SettingsPaths readPaths;
    const auto findings = readSettingsKeys(check, read, overlay, readPaths);
    if (check.status() != QSettings::NoError || !findings.empty() || read != suggestion.options)
      return fail(QStringLiteral("the written file does not read back the same settings"));
  }

  const QByteArray from = QFile::encodeName(whole.fileName());
  const QByteArray to = QFile::encodeName(target.absoluteFilePath());
  if (overwrite) {
    if (std::rename(from.constData(), to.constData()) != 0)
      return fail(QString::fromLocal8Bit(std::strerror(errno)));
  } else {
    // A link fails when the name exists, so a file that appeared since the check above is kept.
    if (::link(from.constData(), to.constData()) != 0)
      return fail(errno == EEXIST ? QStringLiteral("the file exists already; choose another "
                                                   "name or allow replacing it")
                                  : QString::fromLocal8Bit(std::strerror(errno)));
  }
  // After a rename the temporary's name is gone; after a link it is a second name to drop.
  whole.setAutoRemove(!overwrite);
  return true;
}
