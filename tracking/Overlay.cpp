#include "Overlay.h"

#include <QByteArray>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace {

// Channel values in drawing order: blue, green, red, alpha.
const cv::Scalar kTransparentBase(0, 0, 255, 0);
const cv::Scalar kBoxColour(0, 200, 200, 255);
const cv::Scalar kFrontEdgeColour(250, 200, 0, 255);
const cv::Scalar kSearchColour(255, 255, 255, 150);
const cv::Scalar kSeparationColour(70, 70, 70, 100);
const cv::Scalar kLabelColour(255, 0, 255, 255);

constexpr int kTrailSegments = 299;
constexpr int kModelPointRadius = 1;

// Trail colours (blue, green, red) of the tracks after the third: the first three follow a rule
// of their own, whose terms would fall below zero from the fourth track on.
constexpr int kTrailPalette[][3] = {
    {75, 180, 60},  {48, 130, 245}, {180, 30, 145}, {240, 200, 70},  {60, 210, 170},
    {40, 110, 170}, {200, 80, 230}, {128, 128, 0},  {110, 100, 220}, {0, 180, 255},
};
constexpr int kTrailPaletteSize = sizeof kTrailPalette / sizeof kTrailPalette[0];

// Trail colour of the track at position i of n live tracks, without alpha.
cv::Scalar trailColour(int i, int n) {
  if (i <= 2) return cv::Scalar(255 - 10 * i, (250 / n) * i, (300 / n) * (2 - i));
  const int* c = kTrailPalette[(i - 3) % kTrailPaletteSize];
  return cv::Scalar(c[0], c[1], c[2]);
}

void drawTrail(cv::Mat& image, const Track& track, const cv::Scalar& colour) {
  cv::Point newer(static_cast<int>(track.getX(-1)), static_cast<int>(track.getY(-1)));
  const int oldest = track.startFrame + 1;
  for (int k = 1; k <= kTrailSegments; ++k) {
    const int n = std::max(track.nextFrame - k, oldest);
    const cv::Point older(static_cast<int>(track.getX(n)), static_cast<int>(track.getY(n)));
    // The thinnest step is thickness 0, which the drawing library now refuses; 1 is the same line.
    const int thickness = std::max((897 - 3 * (k - 1)) / 300, 1);
    const int alpha = (71760 - 240 * (k - 1)) / 300;
    cv::line(image, older, newer, cv::Scalar(colour[0], colour[1], colour[2], alpha), thickness,
             cv::LINE_8);
    newer = older;
  }
}

void drawBox(cv::Mat& image, const Track& track, const Model& model) {
  const cv::RotatedRect box(
      cv::Point2f(static_cast<float>(track.getX(-1)), static_cast<float>(track.getY(-1))),
      cv::Size2f(static_cast<float>(model.width), static_cast<float>(model.height)),
      static_cast<float>(track.getRotationAngle(-1) * 180.0 / 3.1415926));
  cv::Point2f corners[4];
  box.points(corners);
  cv::Point rounded[4];
  for (int j = 0; j < 4; ++j) rounded[j] = cv::Point(cvRound(corners[j].x), cvRound(corners[j].y));
  // Corner 2 to corner 3 is the side the animal faces.
  for (int j = 0; j < 4; ++j)
    cv::line(image, rounded[j], rounded[(j + 1) % 4], j == 2 ? kFrontEdgeColour : kBoxColour, 3,
             cv::LINE_8);
}

cv::Scalar modelPointColour(int lostCount) {
  if (lostCount <= 2) return cv::Scalar(0, 255, 2, 200);
  return cv::Scalar(40 * lostCount, 255 - 40 * lostCount, 2, 200);  // saturated when drawn
}

// Label size follows the animal, so that on a crowded arena the labels of neighbours stay apart
// instead of merging into one band: letters about a fifth of the animal's length, starting
// just beyond its half-length on the right, so that the animal itself stays visible.
int animalLength(const Model& model) {
  return model.maxDimension > 0 ? model.maxDimension : std::max(model.width, model.height);
}

void drawLabel(cv::Mat& image, const char* text, cv::Point position, const Model& model) {
  const double scale = std::clamp(animalLength(model) / 50.0, 0.6, 2.5);
  const int thickness = scale >= 1.5 ? 2 : 1;
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_PLAIN, scale, thickness, &baseline);
  const cv::Point origin(position.x + animalLength(model) / 2, position.y + size.height / 2);
  cv::putText(image, text, origin, cv::FONT_HERSHEY_PLAIN, scale, kLabelColour, thickness,
              cv::LINE_8, false);
}

void drawModelPoints(cv::Mat& image, const Track& track, const Model& model, int separation,
                     bool showSeparation) {
  PointCloudRGB placed = model.cloud;  // only the template is copied, never the model image
  track.getTemplatePoints(placed, -1);
  const cv::Scalar colour = modelPointColour(track.lostCount);
  for (const pcl::PointXYZRGB& p : placed.points) {
    const cv::Point centre(static_cast<int>(p.x), static_cast<int>(p.y));
    if (showSeparation) cv::circle(image, centre, separation, kSeparationColour, 1, cv::LINE_8);
    cv::circle(image, centre, kModelPointRadius, colour, cv::FILLED, cv::LINE_8);
  }
}

void drawTrack(cv::Mat& image, const Track& track, const Model& model, const cv::Scalar& trail,
               const OverlaySettings& settings) {
  const OverlayOptions& layers = settings.layers;
  const cv::Point position(static_cast<int>(track.getX(-1)), static_cast<int>(track.getY(-1)));
  if (layers.showTrails) drawTrail(image, track, trail);
  if (layers.showBox) drawBox(image, track, model);
  if (layers.showTrackDistance)
    cv::circle(image, position, settings.trackDistance, kSearchColour, 3, cv::LINE_8);
  if (layers.showModel)
    drawModelPoints(image, track, model, settings.separation, layers.showSeparation);
  if (layers.showText) {
    const QByteArray label = model.name.toLocal8Bit() + " (" + QByteArray::number(track.id) + ")";
    drawLabel(image, label.constData(), position, model);
  }
}

}  // namespace

cv::Mat drawTrackOverlay(const cv::Mat& base, const std::vector<Track*>& tracks,
                         const std::vector<Model>& models, const OverlaySettings& settings) {
  cv::Mat overlay;
  if (settings.layers.showSubtraction)
    cv::cvtColor(base, overlay, cv::COLOR_BGR2BGRA);
  else
    overlay = cv::Mat(base.size(), CV_8UC4, kTransparentBase);

  const int n = static_cast<int>(tracks.size());
  for (int i = 0; i < n; ++i) {
    const Track& track = *tracks[i];
    // Guarded so that a malformed track costs its own drawing, not the session.
    if (track.poses.empty() || track.modelIndex < 0 ||
        static_cast<std::size_t>(track.modelIndex) >= models.size())
      continue;
    drawTrack(overlay, track, models[track.modelIndex], trailColour(i, n), settings);
  }
  cv::cvtColor(overlay, overlay, cv::COLOR_BGRA2RGBA);
  return overlay;
}
