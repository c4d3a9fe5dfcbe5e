#include "Overlay.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "OverlayStamps.h"

namespace {

// Channel values blue, green, red, alpha. The overlay is stored red first: every colour goes
// through rgba() on its way to the picture, so the picture needs no conversion after drawing
// (drawing treats each channel alike, so the bytes are those of drawing blue first and swapping).
const cv::Vec4b kTransparentBase(255, 0, 0, 0);  // red first
const cv::Scalar kBoxColour(0, 200, 200, 255);
const cv::Scalar kFrontEdgeColour(250, 200, 0, 255);
const cv::Scalar kSearchColour(255, 255, 255, 150);
const cv::Scalar kSeparationColour(70, 70, 70, 100);
const cv::Scalar kOutlineColour(0, 0, 0, 255);
const cv::Scalar kLegendGround(0, 0, 0, 150);

constexpr int kTrailSegments = 299;
// Placed model points are single, half-transparent pixels, so the animal under them stays
// visible.
constexpr int kModelPointAlpha = 120;
constexpr int kLabelFont = cv::FONT_HERSHEY_SIMPLEX;

// Twenty colours (blue, green, red) that stay apart from each other and from a dark outline.
const cv::Scalar kTrackPalette[] = {
    {75, 25, 230},   {75, 180, 60},   {25, 225, 255},  {200, 130, 0},   {48, 130, 245},
    {180, 30, 145},  {240, 240, 70},  {230, 50, 240},  {60, 245, 210},  {212, 190, 250},
    {170, 170, 0},   {255, 190, 220}, {40, 110, 170},  {200, 250, 255}, {255, 144, 30},
    {195, 255, 170}, {0, 170, 170},   {180, 215, 255}, {180, 105, 255}, {255, 255, 255},
};
constexpr int kTrackPaletteSize = sizeof kTrackPalette / sizeof kTrackPalette[0];

// Bright kind colours that read on dark outlines and on pale or dark arenas alike.
const cv::Scalar kKindPalette[] = {
    {0, 235, 255},   {255, 230, 0},   {255, 110, 255}, {0, 150, 255},
    {120, 255, 120}, {255, 170, 120}, {170, 170, 255}, {255, 255, 255},
};
constexpr int kKindPaletteSize = sizeof kKindPalette / sizeof kKindPalette[0];

// Marks area in footprint, when there is one.
void touch(OverlayFootprint* footprint, const cv::Rect& area) {
  if (footprint) footprint->add(area);
}

// Each drawing thread keeps the line shapes it has met: the next frame's trails are mostly the
// same steps.
LineStamps& lineStamps() {
  thread_local LineStamps stamps;
  return stamps;
}

cv::Scalar opaque(const cv::Scalar& colour) { return {colour[0], colour[1], colour[2], 255}; }

// A colour (blue, green, red, alpha) as the overlay stores it.
cv::Scalar rgba(const cv::Scalar& colour) { return {colour[2], colour[1], colour[0], colour[3]}; }

// Segment k of a trail (1 the newest): the line from the pose k frames back to the one after it,
// thinner and fainter the older it is.
struct TrailSegment {
  cv::Point older, newer;
  int thickness = 1;
  int alpha = 0;
  bool sameLine(const TrailSegment& other) const {
    return older == other.older && newer == other.newer && thickness == other.thickness;
  }
};

// The trail and the label follow the reported position; the box, the search circle and the
// template's points show the template where the registration placed it.
void drawTrail(cv::Mat& image, const Track& track, const cv::Scalar& colour,
               OverlayFootprint* footprint) {
  const int oldest = track.startFrame + 1;
  const auto pointAt = [&track](int n) {
    return cv::Point(static_cast<int>(track.reportedX(n)), static_cast<int>(track.reportedY(n)));
  };
  const auto segment = [&](int k, cv::Point newer) {
    TrailSegment s;
    s.newer = newer;
    s.older = pointAt(std::max(track.nextFrame - k, oldest));
    // The thinnest step is thickness 0, which the drawing library now refuses; 1 is the same line.
    s.thickness = std::max((897 - 3 * (k - 1)) / 300, 1);
    s.alpha = (71760 - 240 * (k - 1)) / 300;
    return s;
  };
  TrailSegment current = segment(1, pointAt(-1));
  for (int k = 1; k <= kTrailSegments; ++k) {
    const bool last = k == kTrailSegments;
    const TrailSegment next = last ? TrailSegment() : segment(k + 1, current.older);
    // Older segments are drawn over newer ones, and a line drawn again on the same pixels
    // replaces them all: of a run of equal lines (an animal standing still, a trail longer than
    // the track) only the oldest shows.
    if (last || !next.sameLine(current)) {
      lineStamps().draw(image, current.older, current.newer,
                        rgba(cv::Scalar(colour[0], colour[1], colour[2], current.alpha)),
                        current.thickness);
      touch(footprint, lineReach(current.older, current.newer, current.thickness));
    }
    current = next;
  }
}

void drawBox(cv::Mat& image, const Track& track, const Model& model, OverlayFootprint* footprint) {
  const cv::RotatedRect box(
      cv::Point2f(static_cast<float>(track.getX(-1)), static_cast<float>(track.getY(-1))),
      cv::Size2f(static_cast<float>(model.width), static_cast<float>(model.height)),
      static_cast<float>(track.getRotationAngle(-1) * 180.0 / 3.1415926));
  cv::Point2f corners[4];
  box.points(corners);
  cv::Point rounded[4];
  for (int j = 0; j < 4; ++j) rounded[j] = cv::Point(cvRound(corners[j].x), cvRound(corners[j].y));
  // Corner 2 to corner 3 is the side the animal faces.
  for (int j = 0; j < 4; ++j) {
    lineStamps().draw(image, rounded[j], rounded[(j + 1) % 4],
                      rgba(j == 2 ? kFrontEdgeColour : kBoxColour), 3);
    touch(footprint, lineReach(rounded[j], rounded[(j + 1) % 4], 3));
  }
}

cv::Scalar modelPointColour(int lostCount) {
  if (lostCount <= 2) return cv::Scalar(0, 255, 2, kModelPointAlpha);
  // saturated when drawn
  return cv::Scalar(40 * lostCount, 255 - 40 * lostCount, 2, kModelPointAlpha);
}

int animalLength(const Model& model) {
  return model.maxDimension > 0 ? model.maxDimension : std::max(model.width, model.height);
}

void drawModelPoints(cv::Mat& image, const Track& track, const Model& model, int separation,
                     bool showSeparation, OverlayFootprint* footprint) {
  PointCloudRGB placed = model.cloud;  // only the template is copied, never the model image
  track.getTemplatePoints(placed, -1);
  const cv::Vec4b colour(rgba(modelPointColour(track.lostCount)));
  const cv::Scalar separationColour = rgba(kSeparationColour);
  const cv::Rect frame(0, 0, image.cols, image.rows);
  for (const pcl::PointXYZRGB& p : placed.points) {
    const cv::Point centre(static_cast<int>(p.x), static_cast<int>(p.y));
    if (showSeparation) {
      cv::circle(image, centre, separation, separationColour, 1, cv::LINE_8);
      touch(footprint, cv::Rect(centre.x - separation - 2, centre.y - separation - 2,
                                2 * separation + 5, 2 * separation + 5));
    }
    if (frame.contains(centre)) {
      image.at<cv::Vec4b>(centre) = colour;
      touch(footprint, cv::Rect(centre, cv::Size(1, 1)));
    }
  }
}

constexpr int kSearchThickness = 3;

void drawTrack(cv::Mat& image, const Track& track, int shownId, const Model& model,
               const OverlaySettings& settings, const RingStamp& searchRing,
               OverlayFootprint* footprint) {
  const OverlayOptions& layers = settings.layers;
  const cv::Point position(static_cast<int>(track.getX(-1)), static_cast<int>(track.getY(-1)));
  if (layers.showTrails) drawTrail(image, track, trackColour(shownId), footprint);
  if (layers.showBox) drawBox(image, track, model, footprint);
  if (layers.showTrackDistance) {
    searchRing.draw(image, position, rgba(kSearchColour));
    touch(footprint, searchRing.reach(position));
  }
  if (layers.showModel)
    drawModelPoints(image, track, model, settings.separation, layers.showSeparation, footprint);
}

// -- labels --

struct LabelFont {
  double scale = 1.0;
  int thickness = 1;
  int outline = 3;  // thickness of the dark rim drawn under the letters
};

LabelFont labelFontFor(int frameRows) {
  LabelFont font;
  const int height = labelHeight(frameRows);
  font.thickness = std::max(1, height / 12);
  font.scale = cv::getFontScaleFromHeight(kLabelFont, height, font.thickness);
  font.outline = font.thickness + 2;
  return font;
}

// Outlined letters: a dark rim under the coloured text keeps it readable on any ground.
void drawOutlinedText(cv::Mat& image, const std::string& text, cv::Point origin,
                      const LabelFont& font, const cv::Scalar& colour,
                      OverlayFootprint* footprint) {
  cv::putText(image, text, origin, kLabelFont, font.scale, rgba(kOutlineColour), font.outline,
              cv::LINE_AA);
  cv::putText(image, text, origin, kLabelFont, font.scale, rgba(opaque(colour)), font.thickness,
              cv::LINE_AA);
  if (footprint) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, kLabelFont, font.scale, font.outline, &baseline);
    // The letters' strokes and their smoothed rims stay well within half a letter's height of
    // the text box.
    const int margin = font.outline + size.height / 2 + 2;
    footprint->add(cv::Rect(origin.x - margin, origin.y - size.height - margin,
                            size.width + 2 * margin, size.height + baseline + 2 * margin));
  }
}

// The box a label's letters and rim take, for a text box of size at origin (baseline left).
cv::Rect labelBox(cv::Point origin, cv::Size size, const LabelFont& font) {
  const int rim = font.outline / 2 + 1;
  return cv::Rect(origin.x - rim, origin.y - size.height - rim, size.width + 2 * rim,
                  size.height + 2 * rim);
}

// Moves box inside frame (as far as it fits) and returns the shift applied.
cv::Point shiftInside(const cv::Rect& box, const cv::Size& frame) {
  cv::Point shift(0, 0);
  if (box.x + box.width > frame.width) shift.x = frame.width - (box.x + box.width);
  if (box.x + shift.x < 0) shift.x = -box.x;
  if (box.y + box.height > frame.height) shift.y = frame.height - (box.y + box.height);
  if (box.y + shift.y < 0) shift.y = -box.y;
  return shift;
}

bool overlapsAny(const cv::Rect& box, const std::vector<cv::Rect>& taken) {
  return std::any_of(taken.begin(), taken.end(),
                     [&box](const cv::Rect& other) { return (box & other).area() > 0; });
}

// Places one label near the animal: beside it on the right, else on the left, above or below,
// each kept inside the frame; the first place no earlier label covers wins (a greedy nudge).
// When every place is covered the label goes to the right, over the other.
cv::Point placeLabel(cv::Point animal, int reach, cv::Size text, const LabelFont& font,
                     const cv::Size& frame, std::vector<cv::Rect>& taken) {
  const int gap = std::max(2, text.height / 3);
  const cv::Point candidates[] = {
      {animal.x + reach + gap, animal.y + text.height / 2},
      {animal.x - reach - gap - text.width, animal.y + text.height / 2},
      {animal.x - text.width / 2, animal.y - reach - gap},
      {animal.x - text.width / 2, animal.y + reach + gap + text.height},
      {animal.x + reach + gap, animal.y - text.height},
      {animal.x + reach + gap, animal.y + 2 * text.height},
  };
  cv::Point chosen(-1, -1);
  for (const cv::Point& candidate : candidates) {
    const cv::Rect box = labelBox(candidate, text, font);
    const cv::Point inside = candidate + shiftInside(box, frame);
    if (!overlapsAny(labelBox(inside, text, font), taken)) {
      chosen = inside;
      break;
    }
  }
  if (chosen.x < 0)
    chosen = candidates[0] + shiftInside(labelBox(candidates[0], text, font), frame);
  taken.push_back(labelBox(chosen, text, font));
  return chosen;
}

// A track and the id its label shows.
struct Shown {
  const Track* track;
  int id;
};

void drawLabels(cv::Mat& image, const std::vector<Shown>& labelled,
                const std::vector<Model>& models, std::vector<cv::Rect>& taken,
                OverlayFootprint* footprint) {
  const LabelFont font = labelFontFor(image.rows);
  for (const auto& [track, id] : labelled) {
    const Model& model = models[track->modelIndex];
    const std::string text = std::to_string(id);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, kLabelFont, font.scale, font.thickness, &baseline);
    const cv::Point animal(static_cast<int>(track->reportedX(-1)),
                           static_cast<int>(track->reportedY(-1)));
    const cv::Point origin =
        placeLabel(animal, animalLength(model) / 2, size, font, image.size(), taken);
    drawOutlinedText(image, text, origin, font, kindColour(track->modelIndex), footprint);
  }
}

// The kinds in the top-left corner: a swatch and the model's name without its file ending, on a
// half-dark ground.
class KindLegend {
 public:
  KindLegend(std::vector<std::string> names, int frameRows)
      : names_(std::move(names)), font_(labelFontFor(frameRows)) {
    int widest = 0;
    for (const std::string& name : names_) {
      int baseline = 0;
      const cv::Size size =
          cv::getTextSize(name, kLabelFont, font_.scale, font_.thickness, &baseline);
      widest = std::max(widest, size.width);
      lineHeight_ = std::max(lineHeight_, size.height + baseline);
    }
    pad_ = std::max(3, lineHeight_ / 4);
    ground_ = cv::Rect(0, 0, 3 * pad_ + lineHeight_ + widest + pad_,
                       pad_ + static_cast<int>(names_.size()) * (lineHeight_ + pad_));
  }

  const std::vector<std::string>& names() const { return names_; }
  const cv::Rect& ground() const { return ground_; }

  // Draws the legend over image; returns the part of the ground inside it.
  cv::Rect draw(cv::Mat& image, OverlayFootprint* footprint) const {
    const cv::Rect inFrame = ground_ & cv::Rect(0, 0, image.cols, image.rows);
    image(inFrame).setTo(rgba(kLegendGround));
    touch(footprint, inFrame);
    const int swatch = lineHeight_;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const int top = pad_ + static_cast<int>(i) * (lineHeight_ + pad_);
      const cv::Scalar colour = opaque(kindColour(static_cast<int>(i)));
      cv::rectangle(image, cv::Rect(pad_, top, swatch, swatch - 2), rgba(colour), cv::FILLED);
      drawOutlinedText(image, names_[i], cv::Point(2 * pad_ + swatch, top + lineHeight_ - pad_),
                       font_, colour, footprint);
    }
    return inFrame;
  }

 private:
  std::vector<std::string> names_;
  LabelFont font_;
  int lineHeight_ = 0;
  int pad_ = 0;
  cv::Rect ground_;
};

bool samePixels(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; }

// The legend's pixels, drawn once: every frame draws the same legend, and its ground covers
// whatever lay beneath, so when nothing of it reaches past the ground (drawn over two different
// grounds, the pixels around it stay as they were and those on it are the same) the ground's
// pixels are all a frame needs.
struct LegendPicture {
  LegendPicture(const KindLegend& legend, cv::Size frame) : frame(frame), ground(legend.ground()) {
    if ((ground & cv::Rect(cv::Point(), frame)) != ground) return;  // cut by the frame: drawn
    const cv::Size around(std::min(frame.width, ground.width + kMargin),
                          std::min(frame.height, ground.height + kMargin));
    const cv::Scalar firstGround(1, 2, 3, 4), secondGround(250, 251, 252, 253);
    cv::Mat first(around, CV_8UC4, firstGround);
    cv::Mat second(around, CV_8UC4, secondGround);
    legend.draw(first, nullptr);
    legend.draw(second, nullptr);
    const cv::Mat onGround = first(ground).clone();
    const bool sameOnGround = samePixels(onGround, second(ground));
    first(ground).setTo(firstGround);
    second(ground).setTo(secondGround);
    if (sameOnGround && samePixels(first, cv::Mat(around, CV_8UC4, firstGround)) &&
        samePixels(second, cv::Mat(around, CV_8UC4, secondGround)))
      pixels = onGround;
  }
  static constexpr int kMargin = 16;
  cv::Size frame;
  cv::Rect ground;
  cv::Mat pixels;  // empty when the legend is drawn each time
};

// Returns the corner the legend covers, which labels then avoid.
cv::Rect drawKindLegend(cv::Mat& image, const std::vector<Model>& models,
                        OverlayFootprint* footprint) {
  if (models.empty()) return cv::Rect();
  std::vector<std::string> names;
  for (const Model& model : models)
    names.push_back(QFileInfo(model.name).completeBaseName().toStdString());
  // Each drawing thread keeps the last legend it drew.
  thread_local std::unique_ptr<KindLegend> legend;
  thread_local std::unique_ptr<LegendPicture> picture;
  if (!legend || legend->names() != names || !picture || picture->frame != image.size()) {
    legend = std::make_unique<KindLegend>(std::move(names), image.rows);
    picture = std::make_unique<LegendPicture>(*legend, image.size());
  }
  if (picture->pixels.empty()) return legend->draw(image, footprint);
  picture->pixels.copyTo(image(picture->ground));
  touch(footprint, picture->ground);
  return picture->ground;
}

// The overlay's ground, mask (when given) or transparent pixels, in overlay's own pixels when it
// has the size and nobody else holds them: a frame's overlay costs no allocation then. With the
// footprint of the last drawing into those pixels, only that is cleared; the footprint is then
// left empty (or whole, over a mask) for this drawing.
void startOverlay(cv::Mat& overlay, cv::Size size, const cv::Mat* mask,
                  OverlayFootprint* footprint) {
  if (overlay.u && overlay.u->refcount > 1) overlay.release();
  if (mask) {
    // The mask is grey, so its channels read the same in either order.
    cv::cvtColor(*mask, overlay, mask->channels() == 1 ? cv::COLOR_GRAY2RGBA : cv::COLOR_BGR2RGBA);
    if (footprint) footprint->reset(size, true);
    return;
  }
  const bool clearOutside =
      footprint && footprint->size() == size && overlay.size() == size && overlay.type() == CV_8UC4;
  // Rows are cleared by copying one transparent row, which is faster than setting each pixel.
  const std::vector<cv::Vec4b> transparentRow(std::max(size.width, 0), kTransparentBase);
  const auto clear = [&overlay, &transparentRow](int y, int xBegin, int xEnd) {
    std::memcpy(overlay.ptr<uchar>(y) + std::size_t(xBegin) * sizeof(cv::Vec4b),
                static_cast<const void*>(transparentRow.data()),
                std::size_t(xEnd - xBegin) * sizeof(cv::Vec4b));
  };
  if (clearOutside) {
    footprint->forEachRun(clear);
  } else {
    overlay.create(size, CV_8UC4);
    for (int y = 0; y < overlay.rows; ++y) clear(y, 0, overlay.cols);
  }
  if (footprint) footprint->reset(size);
}

bool drawable(const Track& track, const std::vector<Model>& models) {
  return !track.poses.empty() && track.modelIndex >= 0 &&
         static_cast<std::size_t>(track.modelIndex) < models.size();
}

}  // namespace

cv::Scalar trackColour(int id) {
  return kTrackPalette[((id % kTrackPaletteSize) + kTrackPaletteSize) % kTrackPaletteSize];
}

cv::Scalar kindColour(int modelIndex) {
  return kKindPalette[((modelIndex % kKindPaletteSize) + kKindPaletteSize) % kKindPaletteSize];
}

int labelHeight(int frameRows) { return std::max(12, frameRows / 60); }

void OverlayFootprint::reset(cv::Size size, bool whole) {
  size_ = size;
  tilesX_ = (size.width + kTile - 1) / kTile;
  tilesY_ = (size.height + kTile - 1) / kTile;
  marked_.assign(std::size_t(tilesX_) * tilesY_, whole ? 1 : 0);
}

void OverlayFootprint::add(const cv::Rect& area) {
  const cv::Rect inside = area & cv::Rect(0, 0, size_.width, size_.height);
  if (inside.empty()) return;
  const int txEnd = (inside.x + inside.width - 1) / kTile;
  const int tyEnd = (inside.y + inside.height - 1) / kTile;
  for (int ty = inside.y / kTile; ty <= tyEnd; ++ty)
    std::fill(marked_.begin() + std::size_t(ty) * tilesX_ + inside.x / kTile,
              marked_.begin() + std::size_t(ty) * tilesX_ + txEnd + 1, 1);
}

namespace {
void drawOverlay(cv::Mat& overlay, cv::Size size, const cv::Mat* mask,
                 const std::vector<Track*>& tracks, const std::vector<Model>& models,
                 const OverlaySettings& settings, const std::map<int, int>* labelIds,
                 OverlayFootprint* footprint = nullptr);
}  // namespace

cv::Mat drawTrackOverlay(const cv::Mat& base, const std::vector<Track*>& tracks,
                         const std::vector<Model>& models, const OverlaySettings& settings,
                         const std::map<int, int>* labelIds) {
  cv::Mat overlay;
  drawTrackOverlayInto(overlay, base, tracks, models, settings, labelIds);
  return overlay;
}

void drawTrackOverlayInto(cv::Mat& overlay, const cv::Mat& base, const std::vector<Track*>& tracks,
                          const std::vector<Model>& models, const OverlaySettings& settings,
                          const std::map<int, int>* labelIds) {
  drawOverlay(overlay, base.size(), settings.layers.showSubtraction ? &base : nullptr, tracks,
              models, settings, labelIds);
}

OverlaySnapshot::OverlaySnapshot(const std::vector<Track*>& tracks, const cv::Mat& foreground,
                                 const OverlayOptions& layers)
    : size_(foreground.size()) {
  if (layers.showSubtraction) foreground.copyTo(mask_);
  for (const Track* track : tracks) {
    if (track->poses.empty()) continue;  // not drawn
    // The trail reaches kTrailSegments frames back from nextFrame: older poses are left out, and
    // the copy starts that much later, so that every frame the trail reads keeps its pose.
    const int size = static_cast<int>(track->poses.size());
    const int dropped =
        std::clamp(track->nextFrame - track->startFrame - kTrailSegments - 1, 0, size - 1);
    auto copy = std::make_unique<Track>(track->startFrame + dropped, track->seedPoint, track->id);
    copy->modelIndex = track->modelIndex;
    copy->nextFrame = track->nextFrame;
    copy->lostCount = track->lostCount;
    copy->poses.assign(track->poses.begin() + dropped, track->poses.end());
    view_.push_back(copy.get());
    tracks_.push_back(std::move(copy));
  }
}

void OverlaySnapshot::drawInto(cv::Mat& overlay, const std::vector<Model>& models,
                               const OverlaySettings& settings, OverlayFootprint* footprint) const {
  drawOverlay(overlay, size_, mask_.empty() ? nullptr : &mask_, view_, models, settings, nullptr,
              footprint);
}

namespace {

void drawOverlay(cv::Mat& overlay, cv::Size size, const cv::Mat* mask,
                 const std::vector<Track*>& tracks, const std::vector<Model>& models,
                 const OverlaySettings& settings, const std::map<int, int>* labelIds,
                 OverlayFootprint* footprint) {
  startOverlay(overlay, size, mask, footprint);
  const RingStamp searchRing(settings.layers.showTrackDistance ? settings.trackDistance : -1,
                             kSearchThickness, size);

  bool anyShown = false;
  std::vector<Shown> labelled;
  for (const Track* track : tracks) {
    // Guarded so that a malformed track costs its own drawing, not the session.
    if (!drawable(*track, models)) continue;
    int shownId = track->id;
    if (labelIds) {
      const auto found = labelIds->find(track->id);
      shownId = found == labelIds->end() ? -1 : found->second;
    }
    drawTrack(overlay, *track, shownId < 0 ? track->id : shownId, models[track->modelIndex],
              settings, searchRing, footprint);
    anyShown = true;
    if (shownId >= 0) labelled.push_back({track, shownId});
  }
  // Labels last, above every track's drawing, so none is hidden under a neighbour's trail.
  if (settings.layers.showText && anyShown) {
    std::vector<cv::Rect> taken{drawKindLegend(overlay, models, footprint)};
    drawLabels(overlay, labelled, models, taken, footprint);
  }
}

}  // namespace
