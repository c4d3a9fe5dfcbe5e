#include "ModelCut.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "AnimalSamples.h"
#include "KindGrouping.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeckArea = 8;  // as the model maker: smaller foreground is noise
// A press this close to an animal's pixels counts as on it: legs and antennae are thin.
constexpr int kPressReach = 4;
// Shorter drags (frame pixels) give no direction.
constexpr double kLeastDrag = 2.0;
// A blob longer than this many times its width has a body axis worth following.
constexpr double kElongated = 1.3;
// Foreground covering this share of the frame is not an animal: the background does not match.
constexpr double kLargestShare = 0.25;

// The label of the blob nearest the press, within reach; 0 when none.
int labelNear(const cv::Mat& labels, cv::Point2d press) {
  const cv::Point at(static_cast<int>(std::lround(press.x)),
                     static_cast<int>(std::lround(press.y)));
  int best = 0;
  double bestDistance = kPressReach + 1;
  for (int r = at.y - kPressReach; r <= at.y + kPressReach; ++r)
    for (int c = at.x - kPressReach; c <= at.x + kPressReach; ++c) {
      if (r < 0 || c < 0 || r >= labels.rows || c >= labels.cols) continue;
      const int label = labels.at<int>(r, c);
      const double distance = std::hypot(c - at.x, r - at.y);
      if (label > 0 && distance < bestDistance) best = label, bestDistance = distance;
    }
  return best;
}

// The heading of the animal: its body axis, turned to the end the drag points to, when the
// body is elongated and the drag runs along it; the drag otherwise.
double headingOf(const Blob& blob, double dragAngle) {
  const double width = 4 * blob.area / (kPi * std::max(blob.length, 1.0));
  if (blob.length < kElongated * width) return dragAngle;
  const double along = std::cos(dragAngle - blob.axis);
  if (std::abs(along) < std::cos(kPi / 4)) return dragAngle;
  return along > 0 ? blob.axis : blob.axis + kPi;
}

ModelCut refused(const QString& sentence) {
  ModelCut cut;
  cut.error = sentence;
  return cut;
}

}  // namespace

ModelCut cutModel(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask,
                  int threshold, cv::Point2d press, cv::Point2d toward) {
  if (frame.empty() || frame.type() != CV_8UC3 || background.size() != frame.size() ||
      background.type() != CV_8UC3 || (!mask.empty() && mask.size() != frame.size()))
    return refused(
        QStringLiteral("The frame, the background and the mask must be images of the "
                       "same size to cut a model."));
  const cv::Point2d drag = toward - press;
  if (cv::norm(drag) < kLeastDrag)
    return refused(
        QStringLiteral("The drag was too short to show where the head is: press on "
                       "the animal and drag a little way toward its head."));
  try {
    cv::Mat grey = mask.empty() || mask.type() == CV_8UC1 ? mask : cv::Mat();
    if (!mask.empty() && grey.empty()) cv::cvtColor(mask, grey, cv::COLOR_BGR2GRAY);
    const FrameBlobs blobs =
        findBlobs(frameDifference(frame, background, grey), threshold, grey, 0, kSpeckArea);
    const int label = labelNear(blobs.labels, press);
    std::size_t index = blobs.blobs.size();
    for (std::size_t i = 0; i < blobs.blobs.size(); ++i)
      if (blobs.blobs[i].label == label) index = i;
    if (label == 0 || index == blobs.blobs.size())
      return refused(QStringLiteral("No animal was found under the press (at x %1, y %2): press "
                                    "on the animal's body. If it is there, the background "
                                    "threshold may be too high for it to stand out.")
                         .arg(std::lround(press.x))
                         .arg(std::lround(press.y)));
    const Blob& blob = blobs.blobs[index];
    if (blob.area > kLargestShare * frame.total())
      return refused(
          QStringLiteral("The foreground under the press covers a large part of the "
                         "frame, so it is not one animal: the background may not "
                         "match the video, or the background threshold is too low."));
    if (blob.atEdge)
      return refused(
          QStringLiteral("The animal touches the edge of the frame or of the mask, so "
                         "part of it may be cut off: choose one that lies wholly "
                         "inside."));
    const double heading = headingOf(blob, std::atan2(drag.y, drag.x));
    // Room for the animal turned any way about its centroid.
    const int canvas =
        2 * static_cast<int>(std::ceil(std::hypot(blob.box.width, blob.box.height))) + 1;
    const std::vector<AnimalSample> samples{alignedSample(frame, blobs, index, heading, canvas)};
    ModelCut cut;
    cut.image = averageKind(samples, {0});
    const ModelShape shape = measureModel(cut.image);
    if (cut.image.empty() || !shape.valid)
      return refused(QStringLiteral("The animal under the press is too thin to make a model of."));
    cut.length = shape.length;
    cut.heading = heading;
    cut.box = blob.box;
    cut.ok = true;
    return cut;
  } catch (const cv::Exception& e) {
    return refused(QStringLiteral("The animal could not be cut out: %1").arg(e.what()));
  }
}
