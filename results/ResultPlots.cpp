#include "ResultPlots.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "AtomicFileSet.h"
#include "AtomicPng.h"
#include "KrdWriter.h"
#include "Overlay.h"

namespace {

const cv::Scalar kOutline(20, 20, 20);

// The overlay's colour of the id, so an animal has one colour on the display and in the plots.
cv::Scalar colourOf(int id) { return trackColour(id); }

int truncated(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(value, -1e9, 1e9));
}

// The positions the KRD files hold for a track, one per pose.
std::vector<cv::Point> positionsOf(const Track& track) {
  std::vector<cv::Point> points;
  points.reserve(track.poses.size());
  for (std::size_t k = 0; k < track.poses.size(); ++k) {
    const int n = track.startFrame + static_cast<int>(k) + 1;
    points.emplace_back(truncated(track.reportedX(n)), truncated(track.reportedY(n)));
  }
  return points;
}

std::vector<const Track*> writtenTracks(const std::vector<Track*>& deadTracks,
                                        const std::vector<Track*>& tracks) {
  std::vector<const Track*> written;
  for (const std::vector<Track*>* list : {&deadTracks, &tracks})
    for (const Track* track : *list)
      if (isWrittenToKrd(*track)) written.push_back(track);
  return written;
}

cv::Mat asBgr(const cv::Mat& image) {
  cv::Mat bgr;
  if (image.empty()) return bgr;
  cv::Mat eight = image;
  if (image.depth() != CV_8U) image.convertTo(eight, CV_8U);
  switch (eight.channels()) {
    case 1:
      cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
      break;
    case 4:
      cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
      break;
    default:
      bgr = eight.clone();
  }
  return bgr;
}

// Text size that reads at the plot's own size: small on a 640 x 480 arena, larger on HD.
double fontScaleFor(const cv::Mat& image) {
  return std::clamp(std::min(image.cols, image.rows) / 1200.0, 0.35, 0.9);
}

void drawOutlinedText(cv::Mat& image, const std::string& text, cv::Point origin, double scale,
                      const cv::Scalar& colour) {
  cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, kOutline, 3, cv::LINE_AA);
  cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, colour, 1, cv::LINE_AA);
}

int overlapArea(const cv::Rect& box, const std::vector<cv::Rect>& taken) {
  int area = 0;
  for (const cv::Rect& other : taken) area += (box & other).area();
  return area;
}

// Finds a place for a label box near anchor: rings of eight directions at growing distance, the
// first box inside the image that touches no earlier label wins; when every place is taken, the
// least covered one. Labels then spread out instead of piling up where many tracks end.
cv::Rect placeLabel(cv::Size text, cv::Point anchor, int gap, cv::Size image,
                    const std::vector<cv::Rect>& taken) {
  static const int kDirections[8][2] = {{1, -1}, {1, 1},  {-1, -1}, {-1, 1},
                                        {1, 0},  {-1, 0}, {0, -1},  {0, 1}};
  const cv::Rect inside(0, 0, image.width, image.height);
  cv::Rect best;
  int bestOverlap = -1;
  for (int ring = 1; ring <= 40; ++ring) {
    const int d = gap * ring;
    for (const auto& dir : kDirections) {
      // The box's corner (or edge middle) nearest the anchor sits d pixels away from it.
      const int x = dir[0] > 0   ? anchor.x + d
                    : dir[0] < 0 ? anchor.x - d - text.width
                                 : anchor.x - text.width / 2;
      const int y = dir[1] > 0   ? anchor.y + d
                    : dir[1] < 0 ? anchor.y - d - text.height
                                 : anchor.y - text.height / 2;
      const cv::Rect box(x, y, text.width, text.height);
      if ((box & inside) != box) continue;
      const int overlap = overlapArea(box, taken);
      if (overlap == 0) return box;
      if (bestOverlap < 0 || overlap < bestOverlap) {
        best = box;
        bestOverlap = overlap;
      }
    }
  }
  if (bestOverlap >= 0) return best;
  // A label too big for the image: keep it near the anchor, clipped by the drawing.
  return cv::Rect(anchor.x + gap, anchor.y - text.height - gap, text.width, text.height);
}

cv::Point nearestPointOf(const cv::Rect& box, cv::Point p) {
  return cv::Point(std::clamp(p.x, box.x, box.x + box.width - 1),
                   std::clamp(p.y, box.y, box.y + box.height - 1));
}

}  // namespace

cv::Mat drawTrajectories(const cv::Mat& background, const std::vector<Track*>& deadTracks,
                         const std::vector<Track*>& tracks) {
  cv::Mat plot = asBgr(background);
  if (plot.empty()) return plot;
  const std::vector<const Track*> written = writtenTracks(deadTracks, tracks);
  const double scale = fontScaleFor(plot);
  const int marker = std::max(3, static_cast<int>(std::lround(8 * scale)));

  std::vector<std::vector<cv::Point>> paths;
  for (const Track* track : written) {
    paths.push_back(positionsOf(*track));
    cv::polylines(plot, paths.back(), false, colourOf(track->id), 1, cv::LINE_AA);
  }
  // Markers over every line, so that no later track hides where another one begins or ends.
  for (std::size_t i = 0; i < written.size(); ++i) {
    const cv::Scalar colour = colourOf(written[i]->id);
    const cv::Point start = paths[i].front();
    const cv::Point end = paths[i].back();
    cv::circle(plot, start, marker / 2 + 1, kOutline, cv::FILLED, cv::LINE_AA);
    cv::circle(plot, start, marker / 2, colour, cv::FILLED, cv::LINE_AA);
    const cv::Rect square(end.x - marker / 2, end.y - marker / 2, marker, marker);
    cv::rectangle(plot, square - cv::Point(1, 1) + cv::Size(2, 2), kOutline, cv::FILLED);
    cv::rectangle(plot, square, colour, cv::FILLED);
  }
  // Labels last, each placed clear of the labels before it.
  std::vector<cv::Rect> taken;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string text = std::to_string(written[i]->id);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 3, &baseline);
    const cv::Size box(size.width, size.height + baseline);
    const cv::Point end = paths[i].back();
    const cv::Rect place = placeLabel(box, end, marker, plot.size(), taken);
    taken.push_back(place);
    const cv::Scalar colour = colourOf(written[i]->id);
    // A label pushed away from its square keeps a thin line back to it.
    if (std::abs(place.x + place.width / 2 - end.x) > place.width / 2 + 2 * marker ||
        std::abs(place.y + place.height / 2 - end.y) > place.height / 2 + 2 * marker)
      cv::line(plot, end, nearestPointOf(place, end), colour, 1, cv::LINE_AA);
    drawOutlinedText(plot, text, cv::Point(place.x, place.y + size.height), scale, colour);
  }
  return plot;
}

namespace {

// Frames spent per cell of the plot's grid, smoothed, on a logarithmic scale from 0 (never
// visited) to 1 (the most visited), spread back over the plot's pixels. *logHighest gets the
// logarithm of the highest count (0 when nothing was visited).
cv::Mat occupancyLevels(const cv::Size& plotSize, const std::vector<Track*>& deadTracks,
                        const std::vector<Track*>& tracks, double* logHighest) {
  constexpr int cell = kOccupancyCellPixels;
  const int gridCols = (plotSize.width + cell - 1) / cell;
  const int gridRows = (plotSize.height + cell - 1) / cell;
  cv::Mat grid(gridRows, gridCols, CV_32F, cv::Scalar(0));
  for (const Track* track : writtenTracks(deadTracks, tracks))
    for (const cv::Point& p : positionsOf(*track))
      if (p.x >= 0 && p.y >= 0 && p.x < plotSize.width && p.y < plotSize.height)
        grid.at<float>(p.y / cell, p.x / cell) += 1.0f;

  // A little smoothing joins the cells of one walk into a path instead of a row of dots.
  cv::GaussianBlur(grid, grid, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_CONSTANT);
  double highest = 0.0;
  cv::minMaxLoc(grid, nullptr, &highest);
  *logHighest = std::log1p(highest);

  cv::Mat level(gridRows, gridCols, CV_32F, cv::Scalar(0));
  if (highest > 0.0) {
    cv::log(grid + 1.0f, level);
    level /= *logHighest;
  }
  cv::Mat spread;
  cv::resize(level, spread, cv::Size(gridCols * cell, gridRows * cell), 0, 0, cv::INTER_LINEAR);
  return spread(cv::Rect(0, 0, plotSize.width, plotSize.height));
}

// Blends the heat colours of the levels over the plot; never visited places keep the arena.
void blendHeat(cv::Mat& plot, const cv::Mat& levels) {
  cv::Mat level8;
  levels.convertTo(level8, CV_8U, 255.0);
  cv::Mat heat;
  cv::applyColorMap(level8, heat, cv::COLORMAP_TURBO);
  for (int y = 0; y < plot.rows; ++y) {
    const float* t = levels.ptr<float>(y);
    const cv::Vec3b* h = heat.ptr<cv::Vec3b>(y);
    cv::Vec3b* out = plot.ptr<cv::Vec3b>(y);
    for (int x = 0; x < plot.cols; ++x) {
      if (t[x] <= 0.0f) continue;
      // Faint places fade into the arena instead of ending in a hard edge.
      const float level = std::min(t[x], 1.0f);
      const float alpha = 0.7f * std::min(level / 0.15f, 1.0f) + 0.15f * level;
      for (int c = 0; c < 3; ++c)
        out[x][c] = cv::saturate_cast<uchar>((1.0f - alpha) * out[x][c] + alpha * h[x][c]);
    }
  }
}

constexpr int kScaleTicks = 5;

// The tick labels of the scale bar: time spent per cell at evenly spaced levels.
std::vector<std::string> scaleLabels(double logHighest, float frameRate) {
  std::vector<std::string> labels;
  for (int i = 0; i < kScaleTicks; ++i) {
    const double frames = std::expm1(logHighest * i / (kScaleTicks - 1));
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", frameRate > 0.0f ? frames / frameRate : frames);
    labels.emplace_back(text);
  }
  return labels;
}

// The colour ramp of the scale bar, highest at the top, at the bar's size.
cv::Mat scaleRamp(const cv::Size& size) {
  cv::Mat ramp(size.height, 1, CV_8U);
  for (int y = 0; y < size.height; ++y)
    ramp.at<uchar>(y) = cv::saturate_cast<uchar>(255.0 * (size.height - 1 - y) / (size.height - 1));
  cv::Mat rampColour;
  cv::applyColorMap(ramp, rampColour, cv::COLORMAP_TURBO);
  cv::Mat barImage;
  cv::resize(rampColour, barImage, size, 0, 0, cv::INTER_NEAREST);
  return barImage;
}

// Scale bar at the right edge on a darkened panel, ticks labelled in seconds per cell.
void drawScaleBar(cv::Mat& plot, double logHighest, float frameRate) {
  const double scale = fontScaleFor(plot);
  const int barWidth = std::max(8, plot.cols / 60);
  const int barHeight = std::max(20, plot.rows * 2 / 5);
  const std::vector<std::string> labels = scaleLabels(logHighest, frameRate);
  int labelWidth = 0;
  int textHeight = 0;
  for (const std::string& text : labels) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 3, &baseline);
    labelWidth = std::max(labelWidth, size.width);
    textHeight = std::max(textHeight, size.height);
  }
  char titleText[48];
  std::snprintf(titleText, sizeof titleText, "%s per %dx%d px", frameRate > 0.0f ? "s" : "frames",
                kOccupancyCellPixels, kOccupancyCellPixels);
  int baseline = 0;
  const cv::Size title = cv::getTextSize(titleText, cv::FONT_HERSHEY_SIMPLEX, scale, 3, &baseline);
  const int pad = textHeight;
  const int panelWidth = std::max(barWidth + pad + labelWidth, title.width) + 2 * pad;
  const int panelHeight = barHeight + title.height + 3 * pad;
  const cv::Rect panel = cv::Rect(plot.cols - panelWidth - pad, pad, panelWidth, panelHeight) &
                         cv::Rect(0, 0, plot.cols, plot.rows);
  cv::Mat shade = plot(panel);
  cv::Mat darker;
  shade.convertTo(darker, -1, 0.35);
  darker.copyTo(shade);
  drawOutlinedText(plot, titleText, cv::Point(panel.x + pad, panel.y + pad + title.height), scale,
                   cv::Scalar(255, 255, 255));
  const cv::Rect bar(panel.x + pad, panel.y + 2 * pad + title.height, barWidth, barHeight);
  const cv::Rect visibleBar = bar & cv::Rect(0, 0, plot.cols, plot.rows);
  if (!visibleBar.empty()) scaleRamp(bar.size())(visibleBar - bar.tl()).copyTo(plot(visibleBar));
  for (int i = 0; i < kScaleTicks; ++i) {
    const int y = bar.y + bar.height - 1 - (bar.height - 1) * i / (kScaleTicks - 1);
    cv::line(plot, cv::Point(bar.x + bar.width, y), cv::Point(bar.x + bar.width + pad / 2, y),
             cv::Scalar(255, 255, 255), 1, cv::LINE_8);
    drawOutlinedText(plot, labels[i], cv::Point(bar.x + bar.width + pad, y + textHeight / 2), scale,
                     cv::Scalar(255, 255, 255));
  }
}

}  // namespace

cv::Mat drawOccupancy(const cv::Mat& background, const std::vector<Track*>& deadTracks,
                      const std::vector<Track*>& tracks, float frameRate) {
  cv::Mat plot = asBgr(background);
  if (plot.empty()) return plot;
  double logHighest = 0.0;
  const cv::Mat levels = occupancyLevels(plot.size(), deadTracks, tracks, &logHighest);
  blendHeat(plot, levels);
  drawScaleBar(plot, logHighest, frameRate);
  return plot;
}

bool writePng(const QString& path, const cv::Mat& image, QString* error) {
  const QString failure = pngWriteFailure(path, image);
  if (failure.isEmpty()) return true;
  if (error) *error = QStringLiteral("could not write %1: %2").arg(path, failure);
  return false;
}

bool writeResultPlots(const QString& folder, const cv::Mat& background,
                      const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                      float frameRate, QString* error) {
  if (background.empty()) {
    if (error)
      *error =
          QStringLiteral("could not draw the plots: there is no background image to draw them on");
    return false;
  }
  const std::pair<QString, cv::Mat> plots[] = {
      {kTrajectoriesPlotName, drawTrajectories(background, deadTracks, tracks)},
      {kOccupancyPlotName, drawOccupancy(background, deadTracks, tracks, frameRate)},
  };
  AtomicFileSet set(folder);
  for (const auto& [name, image] : plots) {
    const QString temporary = set.reserve(name);
    if (temporary.isEmpty()) break;
    const QString failure = pngWriteFailure(temporary, image);
    if (!failure.isEmpty()) {
      set.fail(name, failure);
      break;
    }
  }
  if (set.commit()) return true;
  if (error) *error = set.error();
  return false;
}
