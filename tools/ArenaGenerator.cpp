#include "ArenaGenerator.h"

#include <algorithm>
#include <cmath>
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
double uniform(std::mt19937& rng, double lo, double hi) { return lo + (hi - lo) * uniform(rng); }
double normal(std::mt19937& rng) {
  const double u1 = 1.0 - uniform(rng);
  const double u2 = uniform(rng);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

double wrapAngle(double a) {
  a = std::remainder(a, 2 * kPi);
  return a <= -kPi ? a + 2 * kPi : a;
}

double square(double v) { return v * v; }

cv::Vec3b shade(cv::Vec3b c, double factor) {
  return {cv::saturate_cast<uchar>(c[0] * factor), cv::saturate_cast<uchar>(c[1] * factor),
          cv::saturate_cast<uchar>(c[2] * factor)};
}

cv::Point2d viewCentre(const ArenaSettings& s) {
  return {(s.width - 1) / 2.0, (s.height - 1) / 2.0};
}
double maskRadius(const ArenaSettings& s) { return std::min(s.width, s.height) / 2.0 - 8; }

// Whether the disc of radius `reach` around (x, y) lies inside the frame and, with a mask,
// inside the mask circle. reach 0 is the visibility test of the truth.
bool discInView(const ArenaSettings& s, double x, double y, double reach) {
  if (x - reach < -0.5 || x + reach >= s.width - 0.5 || y - reach < -0.5 ||
      y + reach >= s.height - 0.5)
    return false;
  const cv::Point2d c = viewCentre(s);
  return !s.circularMask || std::hypot(x - c.x, y - c.y) + reach <= maskRadius(s);
}

// Distance from (x, y) along `heading` to the edge of the view.
double exitDistance(const ArenaSettings& s, double x, double y, double heading) {
  const double dx = std::cos(heading), dy = std::sin(heading);
  double t = 1e12;
  if (dx > 1e-12) t = std::min(t, (s.width - 0.5 - x) / dx);
  if (dx < -1e-12) t = std::min(t, (-0.5 - x) / dx);
  if (dy > 1e-12) t = std::min(t, (s.height - 0.5 - y) / dy);
  if (dy < -1e-12) t = std::min(t, (-0.5 - y) / dy);
  if (s.circularMask) {
    const cv::Point2d c = viewCentre(s);
    const double px = x - c.x, py = y - c.y, b = px * dx + py * dy;
    const double disc = b * b - (px * px + py * py - square(maskRadius(s)));
    t = std::min(t, -b + std::sqrt(std::max(disc, 0.0)));
  }
  return std::max(t, 0.0);
}

// Smooth value noise in [-1, 1]: random values on a grid of `cell` pixels, blended with
// smoothstep weights so the texture has no edges that could pass the foreground threshold.
cv::Mat valueNoise(std::mt19937& rng, cv::Size size, int cell) {
  const int gw = size.width / cell + 2, gh = size.height / cell + 2;
  std::vector<double> grid(static_cast<size_t>(gw) * gh);
  for (double& g : grid) g = uniform(rng, -1, 1);
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  cv::Mat out(size, CV_64F);
  for (int r = 0; r < size.height; ++r) {
    const int gy = r / cell;
    const double fy = smooth((r % cell + 0.5) / cell);
    for (int c = 0; c < size.width; ++c) {
      const int gx = c / cell;
      const double fx = smooth((c % cell + 0.5) / cell);
      const double* row0 = &grid[static_cast<size_t>(gy) * gw + gx];
      const double* row1 = row0 + gw;
      const double top = row0[0] + (row0[1] - row0[0]) * fx;
      const double bottom = row1[0] + (row1[1] - row1[0]) * fx;
      out.at<double>(r, c) = top + (bottom - top) * fy;
    }
  }
  return out;
}

}  // namespace

std::vector<AntKind> defaultKinds() {
  return {{"ant_blue.png", cv::Vec3b(200, 90, 30), 40, 15},
          {"ant_orange.png", cv::Vec3b(20, 85, 170), 28, 11}};
}

ArenaSettings demoSettings() {
  ArenaSettings s;
  s.circularMask = true;
  return s;
}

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
      const double cell = std::min(settings.width / double(cols), settings.height / double(rows));
      const double radius = std::min((cell - clearance - longest) / 2, 40.0);
      if (cell <= bestCell || radius < std::max(speed, 0.0)) continue;
      std::vector<cv::Point2d> centres;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          const cv::Point2d p((settings.width - cols * cell) / 2 + (c + 0.5) * cell - 0.5,
                              (settings.height - rows * cell) / 2 + (r + 0.5) * cell - 0.5);
          if (discInView(settings, p.x, p.y, radius + longest / 2 + 2)) centres.push_back(p);
        }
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
    const double radius = speed > 0 ? bestRadius : 0;
    AntPlan p;
    p.kind = i % static_cast<int>(settings.kinds.size());
    p.heading = wrapAngle(uniform(rng, -kPi, kPi));
    p.speed = std::max(speed, 0.0);
    p.turnRate = speed > 0 ? turn * 2 * std::asin(speed / (2 * radius)) : 0;
    // The centre of the turn lies to the right of the heading (image y down) for a positive turn.
    p.x = bestCentres[i].x + turn * radius * std::sin(p.heading);
    p.y = bestCentres[i].y - turn * radius * std::cos(p.heading);
    plans.push_back(p);
  }
  return plans;
}

ArenaGenerator::Body ArenaGenerator::makeBody(const AntKind& kind) {
  const double L = kind.length, W = kind.width;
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
    double sum = 0;
    long n = 0;
    for (double u = -L / 2 + 0.05; u < L / 2; u += 0.1)
      for (double v = -W + 0.05; v < W; v += 0.1)
        if (partAt(body, u, v) >= 0) sum += u, ++n;
    return n ? sum / n : 0;
  };
  double lo = 0.25 * W, hi = 0.75 * W;
  for (int i = 0; i < 25; ++i) {
    body[0].halfWidth = (lo + hi) / 2;
    (centroid() < 0 ? lo : hi) = body[0].halfWidth;
  }
  return body;
}

int ArenaGenerator::partAt(const Body& body, double u, double v) {
  // Points on an outline are outside, with a margin against rounding: otherwise a pixel centre
  // that falls exactly on one tip but not on the other leaves a one-pixel spike on one end.
  for (size_t i = 0; i < body.size(); ++i) {
    const Part& p = body[i];
    if (square((u - p.centre) / p.halfLength) + square(v / p.halfWidth) < 1 - 1e-9)
      return static_cast<int>(i);
  }
  return -1;
}

ArenaGenerator::ArenaGenerator(ArenaSettings settings) : settings_(std::move(settings)) {
  const ArenaSettings& s = settings_;
  if (s.width <= 0 || s.height <= 0 || s.frameCount <= 0)
    throw std::invalid_argument("arena: frame size and frame count must be positive");
  if (s.kinds.empty()) throw std::invalid_argument("arena: at least one ant kind is needed");
  for (const AntKind& k : s.kinds) {
    if (k.length <= 0 || k.width <= 0) throw std::invalid_argument("arena: ant size must be > 0");
    bodies_.push_back(makeBody(k));
  }
  for (const AntPlan& p : s.plans)
    if (p.kind < 0 || p.kind >= static_cast<int>(s.kinds.size()))
      throw std::invalid_argument("arena: a plan names an unknown ant kind");

  std::seed_seq textureSeed{s.seed, 1u};
  std::mt19937 rng(textureSeed);
  const cv::Mat coarse = valueNoise(rng, {s.width, s.height}, 48);
  const cv::Mat fine = valueNoise(rng, {s.width, s.height}, 12);
  const cv::Point2d centre = viewCentre(s);
  if (s.circularMask) mask_ = cv::Mat::zeros(s.height, s.width, CV_8UC1);
  background_.create(s.height, s.width, CV_8UC3);
  for (int r = 0; r < s.height; ++r)
    for (int c = 0; c < s.width; ++c) {
      double grey =
          kArenaGrey + s.textureStrength * (coarse.at<double>(r, c) + 0.4 * fine.at<double>(r, c));
      if (s.circularMask) {
        const bool inside = square(c - centre.x) + square(r - centre.y) <= square(maskRadius(s));
        if (inside) mask_.at<uchar>(r, c) = 255;
        if (!inside) grey *= kRimFactor;
      }
      const uchar g = cv::saturate_cast<uchar>(grey);
      background_.at<cv::Vec3b>(r, c) = {g, g, g};
    }

  truth_.assign(s.frameCount, {});
  if (s.plans.empty())
    planWalkers();
  else
    planScripted();
  for (auto& ants : truth_)
    for (AntTruth& t : ants) {
      t.heading = wrapAngle(t.heading);
      t.visible = inView(t.x, t.y);
    }
}

void ArenaGenerator::planWalkers() {
  const ArenaSettings& s = settings_;
  struct Walker {
    AntTruth now;
    double reach, speed, turn = 0;
    int pause = 0;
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
      if (apart || attempt > 900) break;
    }
    if (!discInView(s, w.now.x, w.now.y, w.reach))
      w.now.x = viewCentre(s).x, w.now.y = viewCentre(s).y;
    walkers.push_back(w);
  }

  const cv::Point2d centre = viewCentre(s);
  for (int f = 0; f < s.frameCount; ++f) {
    for (Walker& w : walkers) {
      if (f > 0) {
        AntTruth& a = w.now;
        w.turn = 0.9 * w.turn + 0.02 * normal(rng);
        const double aheadX = a.x + 25 * std::cos(a.heading),
                     aheadY = a.y + 25 * std::sin(a.heading);
        if (!discInView(s, aheadX, aheadY, w.reach)) {
          const double toCentre = std::atan2(centre.y - a.y, centre.x - a.x);
          w.turn = std::copysign(0.12, wrapAngle(toCentre - a.heading));
        }
        w.turn = std::clamp(w.turn, -0.15, 0.15);
        if (w.pause > 0)
          --w.pause;
        else if (uniform(rng) < 1.0 / 200)
          w.pause = 10 + static_cast<int>(uniform(rng) * 40);
        if (w.pause == 0) {
          const double chord = a.heading + w.turn / 2;
          const double x = a.x + w.speed * std::cos(chord), y = a.y + w.speed * std::sin(chord);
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
    std::vector<AntTruth> path(s.frameCount);
    AntTruth a{p.kind, p.x, p.y, p.heading, true};
    for (int f = 0; f < s.frameCount; ++f) {
      if (f > 0) {
        const double chord = a.heading + p.turnRate / 2;
        a.x += p.speed * std::cos(chord);
        a.y += p.speed * std::sin(chord);
        a.heading += p.turnRate;
      }
      path[f] = a;
    }
    const int exit = p.exitFrame;
    if (exit >= 1 && exit < s.frameCount) {
      // Leave from the latest frame `start` from which the edge is reachable at exitSpeed, at
      // the speed that puts the centre inside on frame exit - 1 and beyond the edge on frame exit.
      int start = exit - 1;
      double speed = 0;
      for (; start >= 0; --start) {
        const AntTruth& from = path[start];
        speed = exitDistance(s, from.x, from.y, from.heading) / (exit - start - 0.5);
        if (speed <= p.exitSpeed) break;
      }
      start = std::max(start, 0);
      const AntTruth from = path[start];
      for (int f = start + 1; f < s.frameCount; ++f) {
        path[f] = from;
        path[f].x += speed * (f - start) * std::cos(from.heading);
        path[f].y += speed * (f - start) * std::sin(from.heading);
      }
    }
    for (int f = 0; f < s.frameCount; ++f) truth_[f].push_back(path[f]);
  }
}

int ArenaGenerator::antCount() const {
  return truth_.empty() ? 0 : static_cast<int>(truth_[0].size());
}

cv::Mat ArenaGenerator::background() const { return background_.clone(); }

cv::Mat ArenaGenerator::mask() const { return mask_.clone(); }

bool ArenaGenerator::inView(double x, double y) const { return discInView(settings_, x, y, 0); }

const std::vector<AntTruth>& ArenaGenerator::truthAt(int index) const { return truth_.at(index); }

cv::Mat ArenaGenerator::frame(int index) const {
  cv::Mat image = background_.clone();
  for (const AntTruth& a : truth_.at(index)) drawAnt(image, bodies_[a.kind], a.x, a.y, a.heading);
  return image;
}

cv::Mat ArenaGenerator::modelImage(int kind) const {
  const Body& body = bodies_.at(kind);
  double halfLength = 0, halfWidth = 0;
  for (const Part& p : body) {
    halfLength = std::max(halfLength, std::abs(p.centre) + p.halfLength);
    halfWidth = std::max(halfWidth, p.halfWidth);
  }
  const int margin = 3;
  const int cols = 2 * static_cast<int>(std::ceil(halfLength + margin)) + 1;
  const int rows = 2 * static_cast<int>(std::ceil(halfWidth + margin)) + 1;
  cv::Mat image = cv::Mat::zeros(rows, cols, CV_8UC4);
  drawAnt(image, body, cols / 2, rows / 2, 0);
  return image;
}

// Pixel by pixel, without anti-aliasing, so the ant's colours stay pure and the same drawing
// serves the video (BGR) and the model image (BGRA, alpha 255 on the ant).
void ArenaGenerator::drawAnt(cv::Mat& image, const Body& body, double x, double y, double heading) {
  double reach = 0;
  for (const Part& p : body)
    reach = std::max(reach, std::abs(p.centre) + std::max(p.halfLength, p.halfWidth));
  const int c0 = std::max(0, static_cast<int>(std::floor(x - reach)));
  const int c1 = std::min(image.cols - 1, static_cast<int>(std::ceil(x + reach)));
  const int r0 = std::max(0, static_cast<int>(std::floor(y - reach)));
  const int r1 = std::min(image.rows - 1, static_cast<int>(std::ceil(y + reach)));
  const double cosH = std::cos(heading), sinH = std::sin(heading);
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) {
      const double dx = c - x, dy = r - y;
      const int part = partAt(body, dx * cosH + dy * sinH, -dx * sinH + dy * cosH);
      if (part < 0) continue;
      const cv::Vec3b colour = body[part].colour;
      if (image.channels() == 4)
        image.at<cv::Vec4b>(r, c) = {colour[0], colour[1], colour[2], 255};
      else
        image.at<cv::Vec3b>(r, c) = colour;
    }
}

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
    out.imbue(std::locale::classic());
    out << "frame,ant,kind,x,y,heading,visible\n" << std::fixed;
    for (size_t f = 0; f < truth_.size(); ++f)
      for (size_t i = 0; i < truth_[f].size(); ++i) {
        const AntTruth& a = truth_[f][i];
        out << f << ',' << i << ',' << a.kind << ',' << std::setprecision(3) << a.x << ',' << a.y
            << ',' << std::setprecision(5) << a.heading << ',' << (a.visible ? 1 : 0) << '\n';
      }
    out.close();
    if (!out)
      return fail("Cannot write " + csv.string() +
                  "; check the folder's permissions and free space.");
    wrote(csv);

    const fs::path video = root / "video.avi";
    cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           settings_.fps, cv::Size(settings_.width, settings_.height), true);
    if (!writer.isOpened())
      return fail("Cannot open " + video.string() +
                  " for writing as MJPG video; check the folder's permissions and that OpenCV "
                  "was built with a video writer.");
    for (int f = 0; f < settings_.frameCount; ++f) writer.write(frame(f));
    writer.release();
    wrote(video);
  } catch (const cv::Exception& e) {
    return fail("Writing the arena into " + folder + " failed: " + e.what());
  }
  return true;
}
