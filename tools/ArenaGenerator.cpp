/*
 * Builds synthetic videos of ants or fish moving over a textured floor, together with the exact
 * position, heading and visibility of each animal in each frame. The free functions at the top
 * make lists of animal kinds and movement plans, which go into the settings. The constructor does
 * the planning: it checks the settings, shapes the bodies, paints the background and mask, and
 * fills truth_ from random walkers or from scripted plans. Light, blank frames, visibility and
 * tail phase are then laid over that. Drawing reads this stored state without changing it, so
 * frames can be asked for in any order. Each random purpose has its own generator, seeded with the
 * scene's seed and a number of its own, so one feature's draws do not shift another's.
 */
#include "ArenaGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <locale>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <stdexcept>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kArenaGrey = 200;
constexpr double kRimFactor = 0.7;  // the dish wall beyond the mask is darker than the floor

// The standard distributions are implementation-defined; these conversions are not.
double uniform(std::mt19937& rng) { return rng() / 4294967296.0; }  // [0, 1)
// Since uniform(rng) stays below 1, the result starts at lo and is meant to stop short of hi;
// callers that truncate it to an int count on that.
double uniform(std::mt19937& rng, double lo, double hi) { return lo + (hi - lo) * uniform(rng); }
// Box-Muller transform: two uniform draws become one value with mean 0 and standard deviation 1.
// The second value the method could give is dropped, so each call uses exactly two draws.
double normal(std::mt19937& rng) {
  // Turns [0, 1) into (0, 1], so the logarithm below does not receive 0.
  const double u1 = 1.0 - uniform(rng);
  const double u2 = uniform(rng);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// Brings an angle into (-pi, pi]. For example 1.5 pi becomes -0.5 pi, and -pi itself becomes pi,
// so each direction has one value.
double wrapAngle(double a) {
  a = std::remainder(a, 2 * kPi);
  return a <= -kPi ? a + 2 * kPi : a;
}

double square(double v) { return v * v; }

// Scales a colour channel by channel; saturate_cast rounds and holds the result within 0 to 255.
// With factor 0.75 a channel of 200 becomes 150.
cv::Vec3b shade(cv::Vec3b c, double factor) {
  return {cv::saturate_cast<uchar>(c[0] * factor), cv::saturate_cast<uchar>(c[1] * factor),
          cv::saturate_cast<uchar>(c[2] * factor)};
}

// Pixel centres lie on whole coordinates, so 640 columns run from 0 to 639 and their middle is
// 319.5, not 320.
cv::Point2d viewCentre(const ArenaSettings& s) {
  return {(s.width - 1) / 2.0, (s.height - 1) / 2.0};
}
// Leaves 8 pixels between the circle and the nearer frame edges: a 640 x 480 frame gives 240 - 8 =
// 232.
double maskRadius(const ArenaSettings& s) { return std::min(s.width, s.height) / 2.0 - 8; }

// Whether the disc of radius `reach` around (x, y) lies inside the frame and, with a mask,
// inside the mask circle. reach 0 is the visibility test of the truth.
bool discInView(const ArenaSettings& s, double x, double y, double reach) {
  // Pixel 0 covers -0.5 to 0.5, so the frame spans -0.5 to width - 0.5. With reach 0 and 640
  // columns, x = -0.5 is inside and x = 639.5 is outside.
  if (x - reach < -0.5 || x + reach >= s.width - 0.5 || y - reach < -0.5 ||
      y + reach >= s.height - 0.5)
    return false;
  const cv::Point2d c = viewCentre(s);
  // A disc fits in the mask circle when its farthest point does: distance between the centres plus
  // its own radius must not exceed the mask radius.
  return !s.circularMask || std::hypot(x - c.x, y - c.y) + reach <= maskRadius(s);
}

// Distance from (x, y) along `heading` to the edge of the view.
double exitDistance(const ArenaSettings& s, double x, double y, double heading) {
  const double dx = std::cos(heading), dy = std::sin(heading);
  // Larger than any distance in a frame; each edge the ray runs toward can lower it. The 1e-12
  // tests leave out edges the ray is parallel to, which would otherwise divide by almost zero.
  double t = 1e12;
  if (dx > 1e-12) t = std::min(t, (s.width - 0.5 - x) / dx);
  if (dx < -1e-12) t = std::min(t, (-0.5 - x) / dx);
  if (dy > 1e-12) t = std::min(t, (s.height - 0.5 - y) / dy);
  if (dy < -1e-12) t = std::min(t, (-0.5 - y) / dy);
  if (s.circularMask) {
    const cv::Point2d c = viewCentre(s);
    const double px = x - c.x, py = y - c.y, b = px * dx + py * dy;
    // The point at distance t lies on the circle when t*t + 2*b*t + |p|^2 - R^2 = 0, with p
    // measured from the centre. This is the quarter discriminant, and the larger root, -b +
    // sqrt(disc), is the way out ahead. From the centre b is 0, so t equals R.
    const double disc = b * b - (px * px + py * py - square(maskRadius(s)));
    t = std::min(t, -b + std::sqrt(std::max(disc, 0.0)));
  }
  // A start beyond an edge gives a negative distance, which is reported as 0.
  return std::max(t, 0.0);
}

// Smooth value noise in [-1, 1]: random values on a grid of `cell` pixels, blended with
// smoothstep weights so the texture has no edges that could pass the foreground threshold.
cv::Mat valueNoise(std::mt19937& rng, cv::Size size, int cell) {
  // A pixel reads the grid node of its cell and the next one, so one more node than cells is
  // needed. 640 columns with cell 48 give 13 + 2 = 15 nodes; the last pixel is in cell 13 and
  // reads nodes 13 and 14.
  const int gw = size.width / cell + 2, gh = size.height / cell + 2;
  std::vector<double> grid(static_cast<size_t>(gw) * gh);
  for (double& g : grid) g = uniform(rng, -1, 1);
  // The slope is 0 at both t = 0 and t = 1, so neighbouring cells join without a crease. The
  // weight stays in [0, 1], which keeps the blended value within the range of its four nodes.
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  cv::Mat out(size, CV_64F);
  for (int r = 0; r < size.height; ++r) {
    const int gy = r / cell;
    const double fy = smooth((r % cell + 0.5) / cell);
    for (int c = 0; c < size.width; ++c) {
      const int gx = c / cell;
      const double fx = smooth((c % cell + 0.5) / cell);
      // The grid is stored row by row: row0 points at the node above and left of the pixel, and
      // row1 at the node directly below it, one grid row further on.
      const double* row0 = &grid[static_cast<size_t>(gy) * gw + gx];
      const double* row1 = row0 + gw;
      const double top = row0[0] + (row0[1] - row0[0]) * fx;
      const double bottom = row1[0] + (row1[1] - row1[0]) * fx;
      out.at<double>(r, c) = top + (bottom - top) * fy;
    }
  }
  return out;
}

// H.264 goes by several names; the FFmpeg back end takes the first one its encoder accepts.
void openH264(cv::VideoWriter& writer, const std::string& path, const ArenaSettings& s) {
  // If none of the names opens, the writer is left closed; writeFolder tests isOpened afterwards
  // and reports the failure.
  for (const char* cc : {"avc1", "H264", "X264"}) {
    writer.open(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(cc[0], cc[1], cc[2], cc[3]), s.fps,
                cv::Size(s.width, s.height), true);
    if (writer.isOpened()) return;
  }
}

}  // namespace

// Each entry holds the model image's file name, the colour in BGR order, the length and the width
// in pixels. The position in the list is the kind number used by plans and truth.
std::vector<AntKind> defaultKinds() {
  return {{"ant_blue.png", cv::Vec3b(200, 90, 30), 40, 15},
          {"ant_orange.png", cv::Vec3b(20, 85, 170), 28, 11}};
}

std::vector<AntKind> darkKinds(int count) {
  std::vector<AntKind> kinds{{"ant_black.png", cv::Vec3b(30, 31, 36), 40, 14},
                             {"ant_brown.png", cv::Vec3b(40, 52, 66), 32, 12},
                             {"ant_chestnut.png", cv::Vec3b(42, 52, 70), 25, 10}};
  // The count is held to 1 to 3, so 0 still gives one kind and 7 gives three. Trimming from the
  // end keeps the numbers of the remaining kinds.
  kinds.resize(static_cast<size_t>(std::clamp(count, 1, 3)));
  return kinds;
}

std::vector<AntKind> colourKinds() {
  std::vector<AntKind> kinds = defaultKinds();
  // Green goes between the other two, so orange moves from kind 1 to kind 2 compared with
  // defaultKinds.
  kinds.insert(kinds.begin() + 1, AntKind{"ant_green.png", cv::Vec3b(60, 160, 40), 34, 13});
  return kinds;
}

namespace {
// Keeps the first `count` kinds, at least one and at most all of them. The list must not be empty,
// because std::clamp needs its lower bound of 1 not to exceed the upper one.
std::vector<AntKind> firstKinds(std::vector<AntKind> kinds, int count) {
  kinds.resize(static_cast<size_t>(std::clamp(count, 1, static_cast<int>(kinds.size()))));
  return kinds;
}
}  // namespace

std::vector<AntKind> sizeKinds(int count, double step) {
  const cv::Vec3b brown(38, 50, 64);
  // The share of its size each kind keeps from the one before. A step of 0.2 gives lengths 40, 32
  // and 25.6 with widths 14, 11.2 and 8.96; limiting the step to 0.9 keeps sizes above zero.
  const double shrink = 1 - std::clamp(step, 0.0, 0.9);
  std::vector<AntKind> kinds;
  double length = 40, width = 14;
  for (const char* name : {"ant_large.png", "ant_medium.png", "ant_small.png"}) {
    kinds.push_back({name, brown, length, width});
    length *= shrink, width *= shrink;
  }
  return firstKinds(kinds, count);
}

// All three share one size, so shade and colour are what tell them apart.
std::vector<AntKind> brightnessKinds(int count) {
  return firstKinds({{"ant_black.png", cv::Vec3b(22, 24, 28), 36, 13},
                     {"ant_brown.png", cv::Vec3b(45, 80, 125), 36, 13},
                     {"ant_yellow.png", cv::Vec3b(110, 195, 225), 36, 13}},
                    count);
}

// The kinds share body colour and size and differ in the paint spot alone, which makeBody lays
// over the thorax or the abdomen.
std::vector<AntKind> markKinds(int count) {
  const cv::Vec3b body(30, 34, 40);
  auto marked = [&](const char* name, AntKind::Mark mark, cv::Vec3b paint) {
    AntKind k{name, body, 38, 14};
    k.mark = mark, k.markColour = paint;
    return k;
  };
  using M = AntKind::Mark;
  return firstKinds({marked("ant_blue_abdomen.png", M::Abdomen, {230, 120, 20}),
                     marked("ant_green_thorax.png", M::Thorax, {60, 210, 40}),
                     marked("ant_red_abdomen.png", M::Abdomen, {40, 40, 230}),
                     marked("ant_white_thorax.png", M::Thorax, {245, 245, 245})},
                    count);
}

std::vector<AntKind> paleKinds(int count) {
  return firstKinds({{"ant_cream.png", cv::Vec3b(180, 215, 230), 40, 14},
                     {"ant_ivory.png", cv::Vec3b(215, 230, 235), 32, 12},
                     {"ant_straw.png", cv::Vec3b(120, 200, 215), 25, 10}},
                    count);
}

std::vector<AntKind> fishKinds(int count) {
  AntKind dark{"fish_dark.png", cv::Vec3b(60, 62, 70), 48, 11};
  AntKind orange{"fish_orange.png", cv::Vec3b(30, 110, 210), 38, 9};
  // This flag selects makeFishBody for the shape, a phase per frame from planSwimming, and
  // bentBody when a frame is drawn.
  dark.bends = orange.bends = true;
  return firstKinds({dark, orange}, count);
}

// Scales all kinds by one factor so that the longest gets the wanted length and the proportions
// between kinds stay. Lengths 40 and 28 with longest = 20 become 20 and 14. A zero or negative
// length on either side returns the list unchanged.
std::vector<AntKind> scaledKinds(std::vector<AntKind> kinds, double longest) {
  double now = 0;
  for (const AntKind& k : kinds) now = std::max(now, k.length);
  if (now <= 0 || longest <= 0) return kinds;
  for (AntKind& k : kinds) k.length *= longest / now, k.width *= longest / now;
  return kinds;
}

ArenaSettings demoSettings() {
  ArenaSettings s;
  s.circularMask = true;
  return s;
}

// Gives each ant a circular lane in its own grid cell. Lane centres are at least a cell apart and
// a cell holds the lane's diameter, the longest body and the clearance, so two bodies stay at
// least `clearance` apart. The result is empty when no grid fits, and a scene with empty plans
// gets random walkers instead.
std::vector<AntPlan> separatedPlans(const ArenaSettings& settings, int count, double speed,
                                    double clearance) {
  if (count <= 0 || settings.kinds.empty()) return {};
  double longest = 0;
  for (const AntKind& k : settings.kinds) longest = std::max(longest, k.length);

  // Try every grid and keep the one with the largest cells that still holds `count` lanes.
  double bestRadius = -1, bestCell = 0;
  std::vector<cv::Point2d> bestCentres;
  for (int cols = 1; cols <= count; ++cols) {
    for (int rows = 1; rows <= count; ++rows) {
      // The largest square that fits the grid: 4 columns by 2 rows on 640 x 480 give min(160, 240)
      // = 160.
      const double cell = std::min(settings.width / double(cols), settings.height / double(rows));
      // What the cell leaves for the lane once body and clearance are taken off, capped at 40. A
      // cell of 160, a clearance of 20 and a body of 40 would leave 50, so 40 is used.
      const double radius = std::min((cell - clearance - longest) / 2, 40.0);
      // A radius of at least `speed` keeps the asin argument below at 0.5 or less. On equal cell
      // sizes the first grid found is kept, so the choice is repeatable.
      if (cell <= bestCell || radius < std::max(speed, 0.0)) continue;
      std::vector<cv::Point2d> centres;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          // Centres the whole grid in the frame; the -0.5 converts from edge to pixel-centre
          // coordinates. Four cells of 160 on 640 columns put the first centre at 79.5.
          const cv::Point2d p((settings.width - cols * cell) / 2 + (c + 0.5) * cell - 0.5,
                              (settings.height - rows * cell) / 2 + (r + 0.5) * cell - 0.5);
          if (discInView(settings, p.x, p.y, radius + longest / 2 + 2)) centres.push_back(p);
        }
      // With a mask the corner cells may fall outside the circle, so a grid needs enough usable
      // cells, not just enough cells.
      if (static_cast<int>(centres.size()) < count) continue;
      bestCell = cell;
      bestRadius = radius;
      bestCentres = centres;
    }
  }
  if (bestRadius < 0) return {};

  std::seed_seq seq{settings.seed, 3u};
  std::mt19937 rng(seq);
  std::vector<AntPlan> plans;
  for (int i = 0; i < count; ++i) {
    const double turn = i % 2 == 0 ? 1 : -1;
    // A standing ant has no lane and is placed on the cell's centre; this also keeps the turn
    // formula from being used with speed 0.
    const double radius = speed > 0 ? bestRadius : 0;
    AntPlan p;
    p.kind = i % static_cast<int>(settings.kinds.size());
    p.heading = wrapAngle(uniform(rng, -kPi, kPi));
    p.speed = std::max(speed, 0.0);
    // planScripted moves in straight steps, which are chords of the lane. A chord of length speed
    // on a circle of this radius turns the heading by 2 * asin(speed / (2 * radius)): speed 1.2 on
    // radius 40 gives about 0.03 radians, or some 209 frames a lap.
    p.turnRate = speed > 0 ? turn * 2 * std::asin(speed / (2 * radius)) : 0;
    // The centre of the turn lies to the right of the heading (image y down) for a positive turn.
    p.x = bestCentres[i].x + turn * radius * std::sin(p.heading);
    p.y = bestCentres[i].y - turn * radius * std::cos(p.heading);
    plans.push_back(p);
  }
  return plans;
}

// Places the ants at random, then plans crossings and meetings one after another in shuffled
// order, each adding points to the routes of two ants. An encounter that would not end before the
// clip does is left out, so `encounters` can hold fewer than asked for. Too few ants, no kinds, no
// speed or no valid start gives an empty result.
std::vector<AntPlan> encounterPlans(const ArenaSettings& settings, int count, int crossings,
                                    int meetings, double speed,
                                    std::vector<Encounter>* encounters) {
  // Cleared before the early returns, so the caller does not keep encounters from an earlier call.
  if (encounters) encounters->clear();
  if (count < 2 || settings.kinds.empty() || speed <= 0) return {};
  const ArenaSettings& s = settings;
  const int kinds = static_cast<int>(s.kinds.size());
  double longest = 0, widest = 0;
  for (const AntKind& k : s.kinds) longest = std::max(longest, k.length);
  for (const AntKind& k : s.kinds) widest = std::max(widest, k.width);
  std::seed_seq seq{s.seed, 4u};
  std::mt19937 rng(seq);

  const double leg = 45;  // pixels walked up to an encounter and away from it
  // Rounded up so that a leg is not walked faster than `speed`: 45 / 1.6 = 28.1 becomes 29 frames.
  const int legFrames = static_cast<int>(std::ceil(leg / speed));
  const int stand = std::max(1, static_cast<int>(std::lround(s.fps)));  // about a second
  // Half the longest body and a little more, so an ant whose centre keeps this distance stays
  // wholly in view at any heading.
  const double margin = longest / 2 + 3;
  // An encounter point leaves room for both legs, a meeting's lanes and the whole body.
  const double room = leg + margin + widest;

  struct Walker {
    double x = 0, y = 0;
    int free = 0;  // frame from which it stands at (x, y) with nothing planned
    // Frame numbers must rise strictly from point to point, because followRoute divides by their
    // difference. The helpers below keep this: they add no point for a walk or wait of zero
    // frames, and legs and stands last at least one frame.
    std::vector<RoutePoint> route;
  };
  std::vector<Walker> ants(count);
  for (int i = 0; i < count; ++i) {
    Walker& w = ants[i];
    for (int attempt = 0; attempt < 2000; ++attempt) {
      w.x = uniform(rng, margin, s.width - margin);
      w.y = uniform(rng, margin, s.height - margin);
      if (!discInView(s, w.x, w.y, margin)) continue;
      const bool apart = std::all_of(ants.begin(), ants.begin() + i, [&](const Walker& o) {
        return std::hypot(o.x - w.x, o.y - w.y) > 1.5 * longest;
      });
      if (apart) break;
    }
    // When the attempts run out, the last place drawn is still in w. Being close to another ant is
    // then accepted, but lying outside the view ends the planning.
    if (!discInView(s, w.x, w.y, margin)) return {};
    w.route.push_back({0, w.x, w.y});
  }
  // Walks straight to a point as soon as the ant is free, at no more than `speed`. It uses the
  // same arithmetic as reach, so the arrival is the frame that reach foretold.
  auto walkTo = [&](Walker& w, cv::Point2d to) {
    const int arrive =
        w.free + static_cast<int>(std::ceil(std::hypot(to.x - w.x, to.y - w.y) / speed));
    if (arrive > w.free) w.route.push_back({arrive, to.x, to.y});
    w.x = to.x, w.y = to.y, w.free = arrive;
  };
  auto reach = [&](const Walker& w, cv::Point2d to) {
    return w.free + static_cast<int>(std::ceil(std::hypot(to.x - w.x, to.y - w.y) / speed));
  };
  // Repeats the current position at a later frame; followRoute then interpolates between two equal
  // points, which makes the ant stand.
  auto standUntil = [&](Walker& w, int frame) {
    if (frame > w.free) w.route.push_back({frame, w.x, w.y}), w.free = frame;
  };
  // Fixes the ant at a point on a frame the caller has chosen, so the caller must allow enough
  // frames for the distance.
  auto pass = [&](Walker& w, int frame, cv::Point2d at) {
    w.route.push_back({frame, at.x, at.y});
    w.x = at.x, w.y = at.y, w.free = frame;
  };

  std::vector<Encounter::Type> order(static_cast<size_t>(std::max(crossings, 0)),
                                     Encounter::Crossing);
  order.insert(order.end(), static_cast<size_t>(std::max(meetings, 0)), Encounter::Meeting);
  // A Fisher-Yates shuffle written out, because std::shuffle may give different orders with
  // different standard libraries. The index drawn lies in 0 to i - 1.
  for (size_t i = order.size(); i > 1; --i)
    std::swap(order[i - 1], order[static_cast<size_t>(uniform(rng) * i)]);

  const cv::Point2d centre = viewCentre(s);
  for (const Encounter::Type type : order) {
    // The ant free first meets the nearest of the next ones free.
    std::vector<int> byFree(count);
    for (int i = 0; i < count; ++i) byFree[i] = i;
    // A stable sort leaves ants with equal `free` in index order, so the same seed gives the same
    // pairs everywhere.
    std::stable_sort(byFree.begin(), byFree.end(),
                     [&](int i, int j) { return ants[i].free < ants[j].free; });
    const int a = byFree[0];
    int b = byFree[1];
    // Looks at the second to fifth ant in order of becoming free and takes the one nearest to ant
    // a, which keeps the walk to the encounter short.
    for (int k = 2; k < std::min(count, 5); ++k) {
      const int j = byFree[k];
      if (std::hypot(ants[j].x - ants[a].x, ants[j].y - ants[a].y) <
          std::hypot(ants[b].x - ants[a].x, ants[b].y - ants[a].y))
        b = j;
    }
    Walker &A = ants[a], &B = ants[b];
    cv::Point2d c((A.x + B.x) / 2 + uniform(rng, -20, 20), (A.y + B.y) / 2 + uniform(rng, -20, 20));
    // Pulls the point 5% of the remaining way toward the centre each time until the legs fit: from
    // 200 pixels away it goes to 190, then 180.5. If no place along the way fits, the centre
    // itself is used.
    for (int k = 0; k < 200 && !discInView(s, c.x, c.y, room); ++k) c += (centre - c) * 0.05;
    if (!discInView(s, c.x, c.y, room)) c = centre;
    // Ant a arrives along the line it is already on. Within 5 pixels that line says little about
    // direction, so a random one is drawn.
    const double phi = std::hypot(c.x - A.x, c.y - A.y) > 5 ? std::atan2(c.y - A.y, c.x - A.x)
                                                            : uniform(rng, -kPi, kPi);
    const cv::Point2d dA(std::cos(phi), std::sin(phi));

    Encounter e;
    e.type = type, e.antA = a, e.antB = b, e.x = c.x, e.y = c.y;
    if (type == Encounter::Crossing) {
      const double side = uniform(rng) < 0.5 ? 1 : -1;
      // The second ant's path meets the first at 70 to 110 degrees, from either side.
      const double theta = phi + side * uniform(rng, 70, 110) * kPi / 180;
      const cv::Point2d dB(std::cos(theta), std::sin(theta));
      const double shorter = std::min(s.kinds[a % kinds].length, s.kinds[b % kinds].length);
      // Ant b reaches the point slightly later, by less than the time to walk half the shorter
      // body. With a length of 32 and speed 2 the lag is 0 to 7 frames.
      const int lag = static_cast<int>(uniform(rng) * shorter / 2 / speed);
      // The first frame both can keep: each must get to the start of its leg and then walk it. Ant
      // b is due `lag` frames later, so its own time counts for that much less.
      const int at = std::max(reach(A, c - leg * dA), reach(B, c - leg * dB) - lag) + legFrames;
      // Tested before either route is touched, so an encounter that is dropped leaves both ants
      // where and when they were.
      if (at + lag + legFrames > s.frameCount - 1) continue;
      // Each ant walks to the start of its leg, waits there for the agreed frame, then crosses the
      // point and walks on. The waiting absorbs the difference in distance between the two.
      walkTo(A, c - leg * dA);
      standUntil(A, at - legFrames);
      pass(A, at, c);
      pass(A, at + legFrames, c + leg * dA);
      walkTo(B, c - leg * dB);
      standUntil(B, at + lag - legFrames);
      pass(B, at + lag, c);
      pass(B, at + lag + legFrames, c + leg * dB);
      // The frame recorded is the one with ant a on the point; ant b passes it `lag` frames later.
      e.frame = e.until = at;
    } else {
      // Antiparallel lanes, one body width apart plus a small gap, so they stop side by side.
      const double apart = (s.kinds[a % kinds].width + s.kinds[b % kinds].width) / 2 + 3;
      const cv::Point2d normal(-dA.y, dA.x);
      // Each ant stops half the lane distance to its side of c. Widths 14 and 12 give 13 + 3 = 16,
      // so the stops lie 8 pixels either way.
      const cv::Point2d stopA = c + normal * (apart / 2), stopB = c - normal * (apart / 2);
      const int at = std::max(reach(A, stopA - leg * dA), reach(B, stopB + leg * dA)) + legFrames;
      const int until = at + stand;
      if (until + legFrames > s.frameCount - 1) continue;
      walkTo(A, stopA - leg * dA);
      standUntil(A, at - legFrames);
      pass(A, at, stopA);
      // The same point at a later frame holds the ant in place for `stand` frames; the next point
      // sends it on in the direction it came from.
      pass(A, until, stopA);
      pass(A, until + legFrames, stopA + leg * dA);
      // Ant b walks against ant a's direction, so its leg starts on the +dA side and ends on the
      // -dA side.
      walkTo(B, stopB + leg * dA);
      standUntil(B, at - legFrames);
      pass(B, at, stopB);
      pass(B, until, stopB);
      pass(B, until + legFrames, stopB - leg * dA);
      e.frame = at, e.until = until;
    }
    if (encounters) encounters->push_back(e);
  }

  std::vector<AntPlan> plans;
  for (int i = 0; i < count; ++i) {
    AntPlan p;
    // The same rule as `a % kinds` and `b % kinds` above; if the two differed, lags and lane
    // distances would be worked out for the wrong bodies.
    p.kind = i % kinds;
    p.x = ants[i].route[0].x;
    p.y = ants[i].route[0].y;
    p.heading = uniform(rng, -kPi, kPi);  // for an ant that never moves
    p.route = ants[i].route;
    plans.push_back(p);
  }
  return plans;
}

// Each name needs a branch in sceneSettings, which returns false for names it does not know.
std::vector<std::string> sceneNames() {
  return {"separated8", "blackstart", "kinds3", "crossings20", "dish60"};
}

// Fills *settings for a named scene. The scene is built in a local copy, so an unknown name leaves
// the caller's settings as they were.
bool sceneSettings(const std::string& name, ArenaSettings* settings, unsigned seed) {
  ArenaSettings s;
  s.seed = seed;
  s.noiseSigma = 3;
  s.jpegQuality = 75;
  s.flicker = 0.02;
  if (name == "separated8") {
    // Frame count and kinds must be set before the plans are made, because the plan functions read
    // them from s, along with the seed.
    s.frameCount = 250;
    s.kinds = darkKinds(2);
    s.plans = separatedPlans(s, 8, 1.2);
  } else if (name == "blackstart") {
    s.frameCount = 200;
    s.kinds = darkKinds(2);
    s.blackFrames = 10;
    s.plans = separatedPlans(s, 4, 1.2);
  } else if (name == "kinds3") {
    s.frameCount = 300;
    s.kinds = colourKinds();
    s.plans = encounterPlans(s, 24, 12, 4, 1.6);
  } else if (name == "crossings20") {
    s.frameCount = 300;
    s.kinds = darkKinds(2);
    s.plans = encounterPlans(s, 20, 24, 5, 2.0);
  } else if (name == "dish60") {
    s.frameCount = 300;
    s.kinds = darkKinds(3);
    s.circularMask = true;
    // No plans are given here, so the constructor lets this many random walkers loose, drawn to
    // the three food spots.
    s.antCount = 60;
    const cv::Point2d c = viewCentre(s);
    // Spots 120 degrees apart on a circle of 110 pixels around the centre. Image y points down, so
    // 90 degrees is the spot straight below the centre.
    for (double degrees : {90.0, 210.0, 330.0})
      s.foodSpots.emplace_back(c.x + 110 * std::cos(degrees * kPi / 180),
                               c.y + 110 * std::sin(degrees * kPi / 180));
  } else {
    return false;
  }
  *settings = std::move(s);
  return true;
}

// Describes an ant as overlapping ellipses in body coordinates: u runs along the axis with the
// head at +length / 2, v runs across it, and the origin is the body's midpoint.
ArenaGenerator::Body ArenaGenerator::makeBody(const AntKind& kind) {
  if (kind.bends) return makeFishBody(kind);
  const double L = kind.length, W = kind.width;
  // Start and end are given as shares of the length. With a length of 40 the head, 0.12 to 0.5,
  // gets centre 12.4 and half length 7.6.
  auto part = [&](double from, double to, double halfWidth, double shadeFactor) {
    return Part{(from + to) / 2 * L, (to - from) / 2 * L, halfWidth * W,
                shade(kind.colour, shadeFactor)};
  };
  // Head first: where parts overlap, the first listed colours the pixel.
  Body body{part(0.12, 0.5, 0.45, 0.75), part(-0.22, 0.18, 0.36, 0.87), part(-0.5, -0.1, 0.5, 1)};

  // The abdomen outweighs the head, so the head is widened until the area centroid lies at the
  // body's midpoint. Then the centre of the model image, the centre the truth reports and the
  // centroid of the ant's pixels are one point.
  auto centroid = [&]() {
    // Samples the outline every 0.1 pixel and averages u. The v average need not be taken, since
    // the parts are symmetric about the axis.
    double sum = 0;
    long n = 0;
    for (double u = -L / 2 + 0.05; u < L / 2; u += 0.1)
      for (double v = -W + 0.05; v < W; v += 0.1)
        if (partAt(body, u, v) >= 0) sum += u, ++n;
    return n ? sum / n : 0;
  };
  // Halves the interval 25 times: a wider head moves the centroid forward, so a negative centroid
  // raises the lower bound and any other lowers the upper one.
  double lo = 0.25 * W, hi = 0.75 * W;
  for (int i = 0; i < 25; ++i) {
    body[0].halfWidth = (lo + hi) / 2;
    (centroid() < 0 ? lo : hi) = body[0].halfWidth;
  }
  // The paint lies on top, so it goes first; it stays inside the body, so the outline and the
  // centroid keep what the balance above gave them.
  if (kind.mark != AntKind::Mark::None) {
    // Positions 1 and 2 are thorax and abdomen only until the insert below, which moves the parts
    // back by one.
    const Part& under = body[kind.mark == AntKind::Mark::Abdomen ? 2 : 1];
    const double radius = 0.28 * W;
    body.insert(body.begin(), Part{under.centre, radius, radius, kind.markColour});
  }
  return body;
}

// Builds the straight shape; bentBody curves a copy of it for each frame. Segments must stay
// listed from front to back, because bentBody adds up its steps in list order.
ArenaGenerator::Body ArenaGenerator::makeFishBody(const AntKind& kind) {
  const double L = kind.length, W = kind.width;
  // Head first (it colours where it overlaps the trunk), then the trunk and tail from front to
  // back as round segments that taper to the tail tip.
  Body body{Part{0.3 * L, 0.2 * L, 0.42 * W, shade(kind.colour, 0.8)}};
  const int segments = 12;
  const double front = 0.18 * L, back = -0.5 * L;
  for (int j = 0; j < segments; ++j) {
    const double t = double(j) / (segments - 1);
    // The radius falls from 0.5 W at the front to 0.12 W at the tail.
    const double radius = W * (0.5 - 0.38 * t);
    // Placing the last centre one radius short of `back` makes the tail end exactly at -0.5 L.
    // With length 48 and width 11 the last radius is 1.32 and its centre -22.68.
    const double centre = front + t * (back + radius - front);
    body.push_back(Part{centre, radius, radius, kind.colour});
  }
  return body;
}

ArenaGenerator::Body ArenaGenerator::bentBody(const Body& straight, double length, double phase) {
  // Behind the body's middle each segment turns away from the axis by an angle that grows
  // toward the tail and travels back along it as the phase advances: a swimming wave. Segments
  // keep their spacing along the chain, so the tail bends rather than stretches.
  constexpr double kTipAngle = 0.9;  // radians at the tail tip at the wave's crest
  Body bent = straight;
  // The chain starts at the body's midpoint; u and v follow its current end, and previousCentre
  // remembers the straight position of the segment before.
  double previousCentre = 0, u = 0, v = 0;
  for (Part& part : bent) {
    // The head and front trunk stay on the axis. This keeps the heading in the truth the direction
    // of the front half.
    if (part.centre >= 0) continue;
    const double along = -part.centre / (length / 2);  // 0 at the middle, 1 at the tail tip
    // The factor `along` makes the swing 0 at the middle and largest at the tail, and the -4 *
    // along term delays it toward the tail, which makes the wave run backward.
    const double angle = kTipAngle * along * std::sin(phase - 4 * along);
    const double step = previousCentre - part.centre;
    u -= step * std::cos(angle);
    v += step * std::sin(angle);
    // Must be saved before part.centre is overwritten with the bent position, or the next step
    // would be measured from the wrong place.
    previousCentre = part.centre;
    part.centre = u;
    part.lateral = v;
  }
  return bent;
}

// Returns the first listed part whose ellipse holds the point, or -1 outside the body, so list
// order decides which colour is on top.
int ArenaGenerator::partAt(const Body& body, double u, double v) {
  // Points on an outline are outside, with a margin against rounding: otherwise a pixel centre
  // that falls exactly on one tip but not on the other leaves a one-pixel spike on one end.
  for (size_t i = 0; i < body.size(); ++i) {
    const Part& p = body[i];
    if (square((u - p.centre) / p.halfLength) + square((v - p.lateral) / p.halfWidth) < 1 - 1e-9)
      return static_cast<int>(i);
  }
  return -1;
}

// Takes the settings, rejects unusable ones with std::invalid_argument, and then plans the whole
// clip, so drawing later needs no further choices about movement.
ArenaGenerator::ArenaGenerator(ArenaSettings settings) : settings_(std::move(settings)) {
  const ArenaSettings& s = settings_;
  if (s.width <= 0 || s.height <= 0 || s.frameCount <= 0)
    throw std::invalid_argument("arena: frame size and frame count must be positive");
  if (s.kinds.empty()) throw std::invalid_argument("arena: at least one ant kind is needed");
  // Written as the negation of the allowed range so that NaN, which fails every comparison, is
  // refused too.
  if (!(s.contrast > 0 && s.contrast <= 1))
    throw std::invalid_argument("arena: contrast must lie in (0, 1]");
  // Writing the video reads exactly four characters of the codec by index.
  if (s.codec.size() != 4) throw std::invalid_argument("arena: a codec is four characters");
  if (!(s.floorGrey >= 0 && s.floorGrey <= 255))
    throw std::invalid_argument("arena: the floor's grey must lie in [0, 255]");
  if (!(s.faintestLevels >= 0 && s.faintestLevels <= 255))
    throw std::invalid_argument("arena: the faintest kind's grey levels must lie in [0, 255]");
  if (!(s.drift >= 0 && s.drift < 1))
    throw std::invalid_argument("arena: drift must lie in [0, 1)");
  if (s.blankFrames < 0 || s.blankFrames > s.frameCount)
    throw std::invalid_argument("arena: blank frames must lie between 0 and the frame count");
  if (s.pausesAndBursts && !(s.topSpeed > 0))
    throw std::invalid_argument("arena: the top speed must be positive");
  for (const AntKind& k : s.kinds) {
    if (k.length <= 0 || k.width <= 0) throw std::invalid_argument("arena: ant size must be > 0");
    // bodies_ is filled in the order of s.kinds, so one kind number serves both lists.
    bodies_.push_back(makeBody(k));
  }
  // Paler ants: every shade moves toward the floor by the same share. Skipped at 1, where the
  // kinds' own colours are drawn untouched.
  const double share = contrastShare();
  if (share != 1)
    for (Body& body : bodies_)
      for (Part& part : body) part.colour = paled(part.colour, share);
  for (const AntPlan& p : s.plans)
    if (p.kind < 0 || p.kind >= static_cast<int>(s.kinds.size()))
      throw std::invalid_argument("arena: a plan names an unknown ant kind");

  std::seed_seq textureSeed{s.seed, 1u};
  std::mt19937 rng(textureSeed);
  // Both textures draw from the same generator, so swapping these two lines would change the
  // background for every seed.
  const cv::Mat coarse = valueNoise(rng, {s.width, s.height}, 48);
  const cv::Mat fine = valueNoise(rng, {s.width, s.height}, 12);
  const cv::Point2d centre = viewCentre(s);
  if (s.circularMask) mask_ = cv::Mat::zeros(s.height, s.width, CV_8UC1);
  background_.create(s.height, s.width, CV_8UC3);
  for (int r = 0; r < s.height; ++r)
    for (int c = 0; c < s.width; ++c) {
      double grey =
          s.floorGrey + s.textureStrength * (coarse.at<double>(r, c) + 0.4 * fine.at<double>(r, c));
      if (s.circularMask) {
        // The same circle test as discInView with reach 0, so an ant's centre counts as visible
        // exactly where the mask is white.
        const bool inside = square(c - centre.x) + square(r - centre.y) <= square(maskRadius(s));
        if (inside) mask_.at<uchar>(r, c) = 255;
        // Applied to the floor after its texture: a grey of 200 becomes 140 on the rim.
        if (!inside) grey *= kRimFactor;
      }
      const uchar g = cv::saturate_cast<uchar>(grey);
      background_.at<cv::Vec3b>(r, c) = {g, g, g};
    }

  // One list per frame must exist before planning, since both planners append to truth_[f]. An ant
  // keeps its position in these lists throughout the clip, which serves as its identity.
  truth_.assign(s.frameCount, {});
  if (s.plans.empty())
    planWalkers();
  else
    planScripted();
  // Must come before the visibility loop, because isBlank reads the blank frames chosen here.
  planGlitchesAndLight();
  for (int f = 0; f < s.frameCount; ++f)
    for (AntTruth& t : truth_[f]) {
      // The planners add turns without wrapping, so headings are brought into (-pi, pi] here, once
      // for all.
      t.heading = wrapAngle(t.heading);
      t.visible = f >= s.blackFrames && !isBlank(f) && inView(t.x, t.y);
    }
  planSwimming();
}

// Moves each channel toward the floor's grey, keeping `share` of the distance. On a floor of 200 a
// share of 0.5 turns 30 into 115.
cv::Vec3b ArenaGenerator::paled(cv::Vec3b colour, double share) const {
  const double floor = settings_.floorGrey;
  for (int ch = 0; ch < 3; ++ch)
    colour[ch] = cv::saturate_cast<uchar>(floor + share * (colour[ch] - floor));
  return colour;
}

// A positive faintestLevels takes the place of contrast. The share is then chosen so that the kind
// closest to the floor differs from it by that many grey levels: a smallest difference of 100 and
// a target of 20 give 0.2.
double ArenaGenerator::contrastShare() const {
  const ArenaSettings& s = settings_;
  if (s.faintestLevels <= 0) return s.contrast;
  double faintest = 255;
  for (const AntKind& k : s.kinds) {
    const double luma = 0.114 * k.colour[0] + 0.587 * k.colour[1] + 0.299 * k.colour[2];
    faintest = std::min(faintest, std::abs(luma - s.floorGrey));
  }
  // The limit of 1 means colours are not pushed away from the floor. A kind whose grey equals the
  // floor's has no difference to scale, so all colours are left as they are instead of dividing by
  // 0.
  return faintest > 0 ? std::min(1.0, s.faintestLevels / faintest) : 1.0;
}

void ArenaGenerator::planGlitchesAndLight() {
  const ArenaSettings& s = settings_;
  // With neither flicker nor drift brightness_ stays empty, and frame() skips the light step.
  if (s.flicker > 0) {
    std::seed_seq flickerSeed{s.seed, 7u};
    std::mt19937 flickerRng(flickerSeed);
    for (int f = 0; f < s.frameCount; ++f)
      brightness_.push_back(1 + s.flicker * uniform(flickerRng, -1, 1));
  }
  if (s.drift > 0) {
    std::seed_seq driftSeed{s.seed, 8u};
    std::mt19937 driftRng(driftSeed);
    const double start = uniform(driftRng, -kPi, kPi);
    // Drift multiplies what flicker left; without flicker it needs a neutral 1.0 per frame to
    // start from.
    if (brightness_.empty()) brightness_.assign(s.frameCount, 1.0);
    // One full sine wave over the clip, starting at a random point. A drift of 0.2 moves the
    // factor between 0.8 and 1.2.
    for (int f = 0; f < s.frameCount; ++f)
      brightness_[f] *= 1 + s.drift * std::sin(start + 2 * kPi * f / s.frameCount);
  }
  if (s.blankFrames > 0) {
    std::seed_seq blankSeed{s.seed, 9u};
    std::mt19937 blankRng(blankSeed);
    // -1 marks a normal frame; 0 or 255 is the grey that fills a blank one.
    blank_.assign(s.frameCount, -1);
    std::vector<int> candidates;
    // Frames of the black start are not candidates, so the blanks come after it. If fewer frames
    // remain than were asked for, all of them go blank.
    for (int f = std::max(s.blackFrames, 0); f < s.frameCount; ++f) candidates.push_back(f);
    const int count = std::min(s.blankFrames, static_cast<int>(candidates.size()));
    for (int i = 0; i < count; ++i) {
      // Picks among the candidates not yet used and swaps the choice to the front, so no frame is
      // drawn twice.
      const size_t pick = i + static_cast<size_t>(uniform(blankRng) * (candidates.size() - i));
      std::swap(candidates[i], candidates[pick]);
      blank_[candidates[i]] = uniform(blankRng) < 0.5 ? 0 : 255;
    }
  }
}

// Gives each bending animal a tail phase per frame, worked out from the distance it covers between
// frames, so it needs the finished positions in truth_.
void ArenaGenerator::planSwimming() {
  const ArenaSettings& s = settings_;
  std::seed_seq swimSeed{s.seed, 10u};
  std::mt19937 swimRng(swimSeed);
  for (int ant = 0; ant < antCount(); ++ant) {
    const AntKind& kind = s.kinds[truth_[0][ant].kind];
    if (!kind.bends) continue;
    // The tail beats slowly while the animal hovers and faster as it swims: one beat for every
    // 0.7 body lengths travelled.
    double phase = uniform(swimRng, -kPi, kPi);
    for (int f = 0; f < s.frameCount; ++f) {
      if (f > 0) {
        const AntTruth &now = truth_[f][ant], &before = truth_[f - 1][ant];
        const double step = std::hypot(now.x - before.x, now.y - before.y);
        // With length 48 one beat takes 33.6 pixels; a step of 1.2 then adds about 0.22 to the
        // resting 0.15 radians.
        phase += 0.15 + 2 * kPi * step / (0.7 * kind.length);
      }
      truth_[f][ant].phase = std::remainder(phase, 2 * kPi);
    }
  }
}

bool ArenaGenerator::isBlank(int index) const { return !blank_.empty() && blank_.at(index) >= 0; }

// Moves all walkers one frame at a time and records each after its step. They share the generator
// frame by frame, so adding a walker changes the paths of the others as well.
void ArenaGenerator::planWalkers() {
  const ArenaSettings& s = settings_;
  struct Walker {
    AntTruth now;
    double reach, speed, turn = 0;
    int pause = 0;
    bool hungry = true;  // heading for its food spot rather than wandering
    int wander = 0;      // frames left before it turns back to its food spot
    size_t spot = 0;
    int stop = 0;    // frames left standing still (pauses and bursts)
    // The value -1 means a sprint is due and starts at the next mood change.
    int sprint = 0;  // frames left sprinting
    double sprintFactor = 1;
  };
  std::seed_seq walkSeed{s.seed, 2u};
  std::mt19937 rng(walkSeed);
  double longest = 0;
  for (const AntKind& k : s.kinds) longest = std::max(longest, k.length);

  std::vector<Walker> walkers;
  for (int i = 0; i < s.antCount; ++i) {
    Walker w;
    w.now.kind = i % static_cast<int>(s.kinds.size());
    w.reach = s.kinds[w.now.kind].length / 2 + 3;
    w.speed = s.walkSpeed * uniform(rng, 0.6, 1.4);
    w.now.heading = uniform(rng, -kPi, kPi);
    // Start apart where there is room; in a crowded arena settle for any free-ish place.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      w.now.x = uniform(rng, w.reach, s.width - w.reach);
      w.now.y = uniform(rng, w.reach, s.height - w.reach);
      if (!discInView(s, w.now.x, w.now.y, w.reach)) continue;
      const bool apart = std::all_of(walkers.begin(), walkers.end(), [&](const Walker& o) {
        return std::hypot(o.now.x - w.now.x, o.now.y - w.now.y) > 1.2 * longest;
      });
      // Keeps its distance from the ants placed so far; once attempt exceeds 900, any place in
      // view will do.
      if (apart || attempt > 900) break;
    }
    // If no draw fell inside the view, the ant starts at the centre.
    if (!discInView(s, w.now.x, w.now.y, w.reach))
      w.now.x = viewCentre(s).x, w.now.y = viewCentre(s).y;
    walkers.push_back(w);
  }

  // Food has its own random stream, so that the walk without food stays what it always was.
  std::seed_seq foodSeed{s.seed, 5u};
  std::mt19937 foodRng(foodSeed);
  for (Walker& w : walkers) {
    if (s.foodSpots.empty()) break;
    // Each ant is tied to one food spot for the whole clip. About 40% begin by wandering for 10 to
    // 99 frames before they head there.
    w.spot = static_cast<size_t>(uniform(foodRng) * s.foodSpots.size());
    if (uniform(foodRng) < 0.4)
      w.hungry = false, w.wander = static_cast<int>(uniform(foodRng, 10, 100));
  }

  // Stops and sprints have their own stream too, drawn only when they are switched on.
  std::seed_seq moodSeed{s.seed, 11u};
  std::mt19937 moodRng(moodSeed);
  // Updates one ant's stop and sprint counters, once per frame. A stop runs out before anything
  // else is considered, a due or new sprint comes next, and a fresh stop can begin only when
  // neither is under way.
  auto changeMood = [&](Walker& w) {
    if (w.stop > 0) {
      if (--w.stop == 0 && uniform(moodRng) < 0.7) w.sprint = -1;  // sprints off after a stop
      return;
    }
    if (w.sprint == -1 || (w.sprint == 0 && uniform(moodRng) < 1.0 / 250)) {
      // Half a second to one and a half: at 25 frames per second this gives 13 to 38 frames.
      w.sprint = static_cast<int>(uniform(moodRng, 0.5, 1.5) * s.fps) + 1;
      // The cap keeps a sprint at or below topSpeed, so speed 2 with a top speed of 5 gets at most
      // 2.5. The floor of 1 matters for an ant whose walk is already faster than that: it is not
      // slowed down.
      w.sprintFactor = std::max(1.0, std::min(uniform(moodRng, 2.5, 4), s.topSpeed / w.speed));
    } else if (w.sprint > 0) {
      --w.sprint;
    } else if (uniform(moodRng) < 1.0 / 120) {
      w.stop = static_cast<int>(uniform(moodRng, 1, 3) * s.fps) + 1;
    }
  };

  const cv::Point2d centre = viewCentre(s);
  for (int f = 0; f < s.frameCount; ++f) {
    for (Walker& w : walkers) {
      if (f > 0 && s.pausesAndBursts) changeMood(w);
      // Frame 0 records the starting place without a step.
      if (f > 0) {
        AntTruth& a = w.now;
        // Keeps 90% of the last turn and adds a small random part, so paths curve smoothly instead
        // of jittering. Left alone, the turn varies with a standard deviation of about 0.046
        // radians.
        w.turn = 0.9 * w.turn + 0.02 * normal(rng);
        if (!s.foodSpots.empty()) {
          const cv::Point2d spot = s.foodSpots[w.spot];
          const double toSpot = std::hypot(spot.x - a.x, spot.y - a.y);
          if (w.hungry && toSpot > s.foodRadius / 3)
            w.turn += 0.1 * wrapAngle(std::atan2(spot.y - a.y, spot.x - a.x) - a.heading);
          // Inside the food radius an ant has an 8% chance per frame to stop and feed, about 12
          // frames on average. It then wanders for a time that starts to count once the pause is
          // over.
          if (w.hungry && toSpot <= s.foodRadius && w.pause == 0 && uniform(foodRng) < 0.08) {
            w.pause = static_cast<int>(uniform(foodRng, 1, 4) * s.fps);
            w.hungry = false;
            w.wander = static_cast<int>(uniform(foodRng, 2, 6) * s.fps);
          } else if (!w.hungry && w.pause == 0 && --w.wander <= 0) {
            w.hungry = true;
          }
        }
        // Looks 25 pixels ahead, several steps early, so the ant can turn before it reaches the
        // wall.
        const double aheadX = a.x + 25 * std::cos(a.heading),
                     aheadY = a.y + 25 * std::sin(a.heading);
        if (!discInView(s, aheadX, aheadY, w.reach)) {
          const double toCentre = std::atan2(centre.y - a.y, centre.x - a.x);
          // Replaces the turn found so far, food included, so the wall has the last word. Only the
          // side comes from the angle; the rate is fixed.
          w.turn = std::copysign(0.12, wrapAngle(toCentre - a.heading));
        }
        // The pull toward food can be large when the spot lies behind, so the turn is limited
        // after all contributions.
        w.turn = std::clamp(w.turn, -0.15, 0.15);
        if (w.pause > 0)
          --w.pause;
        else if (uniform(rng) < 1.0 / 200)
          w.pause = 10 + static_cast<int>(uniform(rng) * 40);
        if (w.pause == 0 && w.stop == 0) {
          const double speed = w.sprint > 0 ? w.speed * w.sprintFactor : w.speed;
          // A step goes along the mean of the old and new heading, as a chord of the curve does.
          const double chord = a.heading + w.turn / 2;
          const double x = a.x + speed * std::cos(chord), y = a.y + speed * std::sin(chord);
          // The heading changes even when the step below is refused; otherwise an ant facing the
          // wall would be stuck there.
          a.heading += w.turn;
          // Never step out: an ant at the wall turns on the spot instead.
          if (discInView(s, x, y, w.reach)) a.x = x, a.y = y;
        }
      }
      truth_[f].push_back(w.now);
    }
  }
}

void ArenaGenerator::planScripted() {
  const ArenaSettings& s = settings_;
  for (const AntPlan& p : s.plans) {
    // Routes set their own positions and times, so speed, turn rate and exit frame of the plan do
    // not apply to them.
    if (!p.route.empty()) {
      const std::vector<AntTruth> path = followRoute(p, s.frameCount);
      for (int f = 0; f < s.frameCount; ++f) truth_[f].push_back(path[f]);
      continue;
    }
    std::vector<AntTruth> path(s.frameCount);
    AntTruth a{p.kind, p.x, p.y, p.heading, true};
    for (int f = 0; f < s.frameCount; ++f) {
      if (f > 0) {
        // Halfway between the old and new heading, as separatedPlans assumes; stepping along
        // either heading would shift the circle away from its lane centre.
        const double chord = a.heading + p.turnRate / 2;
        a.x += p.speed * std::cos(chord);
        a.y += p.speed * std::sin(chord);
        a.heading += p.turnRate;
      }
      path[f] = a;
    }
    const int exit = p.exitFrame;
    // An exit frame outside 1 to frameCount - 1 means the ant is not made to leave.
    if (exit >= 1 && exit < s.frameCount) {
      // Leave from the latest frame `start` from which the edge is reachable at exitSpeed, at
      // the speed that puts the centre inside on frame exit - 1 and beyond the edge on frame exit.
      int start = exit - 1;
      double speed = 0;
      for (; start >= 0; --start) {
        const AntTruth& from = path[start];
        // Spreads the distance so the edge is crossed half a frame before `exit`. With 19 pixels
        // to go, exit 100 and start 90 the speed is 19 / 9.5 = 2: 18 pixels are covered on frame
        // 99 and 20 on frame 100.
        speed = exitDistance(s, from.x, from.y, from.heading) / (exit - start - 0.5);
        if (speed <= p.exitSpeed) break;
      }
      // If even frame 0 is too late for exitSpeed, the ant leaves from there at the higher speed
      // found last.
      start = std::max(start, 0);
      const AntTruth from = path[start];
      // Replaces the rest of the path with a straight line that runs on beyond the edge, where the
      // constructor marks the ant as not visible.
      for (int f = start + 1; f < s.frameCount; ++f) {
        path[f] = from;
        path[f].x += speed * (f - start) * std::cos(from.heading);
        path[f].y += speed * (f - start) * std::sin(from.heading);
      }
    }
    for (int f = 0; f < s.frameCount; ++f) truth_[f].push_back(path[f]);
  }
}

// Turns route points into one position and heading per frame by linear interpolation. The route
// must hold at least one point, with frames rising from point to point.
std::vector<AntTruth> ArenaGenerator::followRoute(const AntPlan& plan, int frameCount) {
  const std::vector<RoutePoint>& route = plan.route;
  // The heading of each leg that moves; standing legs keep the heading walked before them (or,
  // before the first step, the one walked after).
  std::vector<double> legHeading(route.size(), plan.heading);
  std::vector<bool> moves(route.size(), false);
  for (size_t k = 0; k + 1 < route.size(); ++k) {
    const double dx = route[k + 1].x - route[k].x, dy = route[k + 1].y - route[k].y;
    moves[k] = std::hypot(dx, dy) > 1e-9;
    if (moves[k]) legHeading[k] = std::atan2(dy, dx);
  }
  int firstMove = -1;
  for (size_t k = 0; k < route.size() && firstMove < 0; ++k)
    if (moves[k]) firstMove = static_cast<int>(k);
  // Starts from the first real movement, so an ant that waits at the beginning already faces the
  // way it will go. Without any movement the plan's own heading stands.
  double held = firstMove >= 0 ? legHeading[firstMove] : plan.heading;
  for (size_t k = 0; k < route.size(); ++k) {
    if (moves[k]) held = legHeading[k];
    legHeading[k] = held;
  }

  std::vector<AntTruth> path(frameCount);
  size_t leg = 0;
  for (int f = 0; f < frameCount; ++f) {
    while (leg + 1 < route.size() && route[leg + 1].frame <= f) ++leg;
    AntTruth& a = path[f];
    a.kind = plan.kind;
    const RoutePoint& from = route[leg];
    if (leg + 1 < route.size() && f > from.frame) {
      const RoutePoint& to = route[leg + 1];
      // The share of the leg covered: between points on frames 10 and 20, frame 15 gives 0.5. This
      // branch runs strictly between two points, so the divisor is positive.
      const double t = double(f - from.frame) / (to.frame - from.frame);
      a.x = from.x + t * (to.x - from.x);
      a.y = from.y + t * (to.y - from.y);
      a.heading = legHeading[leg];
    } else {
      // Reached on a point itself, before the first one or after the last, so the ant stays at the
      // last point once its route has ended.
      a.x = from.x;
      a.y = from.y;
      // Standing on a point: the heading it arrived with, or the one it will leave with.
      a.heading = leg > 0 ? legHeading[leg - 1] : legHeading[0];
    }
  }
  return path;
}

// Each ant has an entry in each frame, visible or not, so frame 0 gives the number for the whole
// clip.
int ArenaGenerator::antCount() const {
  return truth_.empty() ? 0 : static_cast<int>(truth_[0].size());
}

// Copies of a cv::Mat share their pixels, so a clone is handed out to keep a caller's changes away
// from the stored image.
cv::Mat ArenaGenerator::background() const { return background_.clone(); }

// Empty when the scene has no circular mask.
cv::Mat ArenaGenerator::mask() const { return mask_.clone(); }

bool ArenaGenerator::inView(double x, double y) const { return discInView(settings_, x, y, 0); }

const std::vector<AntTruth>& ArenaGenerator::truthAt(int index) const { return truth_.at(index); }

// Draws one frame from the stored plan: black and blank frames return at once, then come the ants,
// the light and the noise, in that order. An index outside the clip throws std::out_of_range.
cv::Mat ArenaGenerator::frame(int index) const {
  const ArenaSettings& s = settings_;
  const std::vector<AntTruth>& ants = truth_.at(index);
  if (index < s.blackFrames) return cv::Mat::zeros(s.height, s.width, CV_8UC3);
  if (isBlank(index)) return cv::Mat(s.height, s.width, CV_8UC3, cv::Scalar::all(blank_[index]));
  cv::Mat image = background_.clone();
  // Ants are drawn in list order, so where two overlap the later one covers the earlier.
  for (const AntTruth& a : ants) {
    const AntKind& kind = s.kinds[a.kind];
    if (kind.bends)
      drawAnt(image, bentBody(bodies_[a.kind], kind.length, a.phase), a.x, a.y, a.heading);
    else
      drawAnt(image, bodies_[a.kind], a.x, a.y, a.heading);
  }
  // Scales floor and ants together and saturates at 255; -1 keeps the 8-bit type. Noise is added
  // afterwards, so its strength does not follow the light.
  if (!brightness_.empty()) image.convertTo(image, -1, brightness_[index]);
  if (s.noiseSigma > 0) {
    // Seeded by the frame, so that a frame is the same whichever frames were drawn before.
    std::seed_seq noiseSeed{s.seed, 6u, static_cast<unsigned>(index)};
    std::mt19937 noiseRng(noiseSeed);
    for (int r = 0; r < image.rows; ++r) {
      uchar* p = image.ptr<uchar>(r);
      // Walks the row byte by byte, so blue, green and red each get noise of their own.
      for (int c = 0; c < image.cols * 3; ++c)
        p[c] = cv::saturate_cast<uchar>(p[c] + s.noiseSigma * normal(noiseRng));
    }
  }
  return image;
}

// Sends the frame through JPEG and back, so it carries that compression's losses before the video
// codec sees it. A quality of 0 or less skips this.
cv::Mat ArenaGenerator::videoFrame(int index) const {
  cv::Mat image = frame(index);
  if (settings_.jpegQuality <= 0) return image;
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", image, jpeg,
               {cv::IMWRITE_JPEG_QUALITY, std::clamp(settings_.jpegQuality, 1, 100)});
  return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

// Draws one kind at heading 0 on a transparent ground, using the same body as the video. A bending
// kind appears straight.
cv::Mat ArenaGenerator::modelImage(int kind) const {
  const Body& body = bodies_.at(kind);
  double halfLength = 0, halfWidth = 0;
  for (const Part& p : body) {
    halfLength = std::max(halfLength, std::abs(p.centre) + p.halfLength);
    halfWidth = std::max(halfWidth, p.halfWidth);
  }
  const int margin = 3;
  // An odd size has a true middle pixel, so cols / 2 is exactly where the body's midpoint goes. A
  // half length of 19.5 gives 2 * 23 + 1 = 47 columns with the middle at 23.
  const int cols = 2 * static_cast<int>(std::ceil(halfLength + margin)) + 1;
  const int rows = 2 * static_cast<int>(std::ceil(halfWidth + margin)) + 1;
  cv::Mat image = cv::Mat::zeros(rows, cols, CV_8UC4);
  drawAnt(image, body, cols / 2, rows / 2, 0);
  return image;
}

// Pixel by pixel, without anti-aliasing, so the ant's colours stay pure and the same drawing
// serves the video (BGR) and the model image (BGRA, alpha 255 on the ant).
void ArenaGenerator::drawAnt(cv::Mat& image, const Body& body, double x, double y, double heading) {
  // A radius that holds the body at any heading, so the square searched below does not cut off a
  // part.
  double reach = 0;
  for (const Part& p : body)
    reach = std::max(
        reach, std::abs(p.centre) + std::abs(p.lateral) + std::max(p.halfLength, p.halfWidth));
  // Limits the search to pixels that exist, so an ant partly outside the frame is drawn as far as
  // it shows.
  const int c0 = std::max(0, static_cast<int>(std::floor(x - reach)));
  const int c1 = std::min(image.cols - 1, static_cast<int>(std::ceil(x + reach)));
  const int r0 = std::max(0, static_cast<int>(std::floor(y - reach)));
  const int r1 = std::min(image.rows - 1, static_cast<int>(std::ceil(y + reach)));
  const double cosH = std::cos(heading), sinH = std::sin(heading);
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) {
      const double dx = c - x, dy = r - y;
      // Rotates the pixel's offset into body coordinates. With heading pi / 2, which is down in
      // the image, a pixel 5 below the centre gives u = 5 and v = 0, on the head side.
      const int part = partAt(body, dx * cosH + dy * sinH, -dx * sinH + dy * cosH);
      if (part < 0) continue;
      const cv::Vec3b colour = body[part].colour;
      if (image.channels() == 4)
        image.at<cv::Vec4b>(r, c) = {colour[0], colour[1], colour[2], 255};
      else
        image.at<cv::Vec3b>(r, c) = colour;
    }
}

// Writes the images, both tables and the video, and stops at the first failure with a message in
// *error. *written then still lists the files finished before it.
bool ArenaGenerator::writeFolder(const std::string& folder, std::string* error,
                                 std::vector<std::string>* written) const {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  auto wrote = [&](const fs::path& path) {
    if (written) written->push_back(path.string());
  };
  const fs::path root(folder);
  std::error_code ec;
  // The form with an error code reports failure without throwing; it stands outside the try block,
  // which catches OpenCV's exceptions alone.
  fs::create_directories(root / "models", ec);
  if (ec)
    return fail("Cannot create the folder " + (root / "models").string() + " (" + ec.message() +
                "); choose a folder you can write to.");

  try {
    std::vector<std::pair<fs::path, cv::Mat>> images{{root / "background.png", background_}};
    if (!mask_.empty()) images.emplace_back(root / "mask.png", mask_);
    for (size_t k = 0; k < bodies_.size(); ++k)
      images.emplace_back(root / "models" / settings_.kinds[k].name,
                          modelImage(static_cast<int>(k)));
    for (const auto& [path, image] : images) {
      if (!cv::imwrite(path.string(), image))
        return fail("Cannot write the image " + path.string() +
                    "; check the folder's permissions.");
      wrote(path);
    }

    const fs::path csv = root / "truth.csv";
    std::ofstream out(csv);
    // The classic locale keeps a point as the decimal sign; a comma from the user's locale would
    // break the columns.
    out.imbue(std::locale::classic());
    out << "frame,ant,kind,x,y,heading,visible\n" << std::fixed;
    for (size_t f = 0; f < truth_.size(); ++f)
      for (size_t i = 0; i < truth_[f].size(); ++i) {
        const AntTruth& a = truth_[f][i];
        out << f << ',' << i << ',' << a.kind << ',' << std::setprecision(3) << a.x << ',' << a.y
            << ',' << std::setprecision(5) << a.heading << ',' << (a.visible ? 1 : 0) << '\n';
      }
    // Closing flushes what is still buffered, so a full disk shows up in the stream's state before
    // it is tested.
    out.close();
    if (!out)
      return fail("Cannot write " + csv.string() +
                  "; check the folder's permissions and free space.");
    wrote(csv);

    // The second table leaves out ants that are not visible and names the kind by its image file,
    // while truth.csv keeps a row for each ant in each frame.
    const fs::path named = root / "ground_truth.csv";
    std::ofstream table(named);
    table.imbue(std::locale::classic());
    table << "frame_index,id,kind,x,y,heading\n" << std::fixed;
    for (size_t f = 0; f < truth_.size(); ++f)
      for (size_t i = 0; i < truth_[f].size(); ++i) {
        const AntTruth& a = truth_[f][i];
        if (!a.visible) continue;
        table << f << ',' << i << ',' << settings_.kinds[a.kind].name << ',' << std::setprecision(3)
              << a.x << ',' << a.y << ',' << std::setprecision(5) << a.heading << '\n';
      }
    table.close();
    if (!table)
      return fail("Cannot write " + named.string() +
                  "; check the folder's permissions and free space.");
    wrote(named);

    const fs::path video = root / "video.avi";
    const std::string& cc = settings_.codec;
    cv::VideoWriter writer;
    if (cc == "H264")
      openH264(writer, video.string(), settings_);
    else
      writer.open(video.string(), cv::VideoWriter::fourcc(cc[0], cc[1], cc[2], cc[3]),
                  settings_.fps, cv::Size(settings_.width, settings_.height), true);
    if (!writer.isOpened())
      return fail("Cannot open " + video.string() + " for writing as " + cc + " video; check " +
                  "the folder's permissions and that OpenCV can write " + cc + " video.");
    // Frames are written in order from 0, so a frame's number in the video matches the frame
    // column of the tables.
    for (int f = 0; f < settings_.frameCount; ++f) writer.write(videoFrame(f));
    // Finishes the file before it is listed as written.
    writer.release();
    wrote(video);
  } catch (const cv::Exception& e) {
    return fail("Writing the arena into " + folder + " failed: " + e.what());
  }
  return true;
}
