#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// Deterministic arenas with walking ants, for the demo folder and for test fixtures.
//
// Frames are numbered from 0: frame(0) and truthAt(0) are the first frame of the video. (The
// tracker numbers the same frame 1, because it counts the capture position after the read.)
// Positions are full-resolution pixel coordinates in which pixel (column c, row r) has its centre
// at (c, r). Headings are radians in image convention, atan2(dy, dx) with y pointing down, so a
// positive turn rate turns clockwise on screen; a heading of 0 faces +x.
//
// The same settings give byte-identical images and truth on the same platform: all randomness
// comes from std::mt19937 seeded with ArenaSettings::seed, converted by our own formulas.

// One kind of ant, drawn as abdomen, thorax and head (filled ellipses in three shades of one hue).
struct AntKind {
  std::string name;   // model file name, e.g. "ant_blue.png"
  cv::Vec3b colour;   // BGR of the abdomen; thorax and head are darker shades of the same hue
  double length = 0;  // pixels, abdomen tip to head tip
  double width = 0;   // pixels, across the body
};

// Two kinds that differ clearly in size and hue, ordered by model file name as the tracker
// orders its model library, so that kind index = model index: "ant_blue.png" (blue, hue about
// 109, 40 x 15 px) and "ant_orange.png" (orange-brown, hue about 13, 28 x 11 px).
std::vector<AntKind> defaultKinds();

// A scripted ant. Each frame it moves `speed` pixels along the chord of a turn of `turnRate`,
// so a constant turn rate walks a circle of radius speed / (2 sin(turnRate / 2)).
struct AntPlan {
  int kind = 0;
  double x = 0, y = 0;  // centre in frame 0
  double heading = 0;   // heading in frame 0
  double speed = 0;     // pixels per frame; 0 stands still
  double turnRate = 0;  // radians per frame
  // exitFrame >= 1: the ant leaves the view in a straight line along the heading it has when it
  // sets off, and is invisible from this frame on (visible on the frame before). It sets off as
  // late as exitSpeed allows; when even frame 0 is too late, it walks faster to keep the frame.
  int exitFrame = -1;
  double exitSpeed = 3;  // pixels per frame
};

struct ArenaSettings {
  int width = 640;
  int height = 480;
  int frameCount = 300;
  double fps = 25;
  unsigned seed = 1;
  // Kind indices refer to this order.
  std::vector<AntKind> kinds = defaultKinds();
  // Random walkers; used only when plans is empty.
  int antCount = 20;
  // Scripted ants; when given, they are the only ants.
  std::vector<AntPlan> plans;
  double walkSpeed = 1.5;      // mean speed of the random walkers, pixels per frame
  bool circularMask = false;   // a centred circle of radius min(width, height) / 2 - 8
  double textureStrength = 6;  // amplitude of the arena's smooth texture, grey levels
};

// What frame k shows of one ant. An ant is visible when its centre lies inside the frame and,
// with a mask, inside the mask circle. Ants outside are still drawn (over the frame edge or on
// the dark rim beyond the mask); random walkers always stay fully inside.
struct AntTruth {
  int kind = 0;
  double x = 0, y = 0;
  double heading = 0;  // in (-pi, pi]
  bool visible = true;
};

// The demo: 20 random walkers of the default kinds, 640 x 480, 300 frames at 25 fps, with mask.
ArenaSettings demoSettings();

// Ants that keep apart: each walks its own circle (radius at most 40 px, turning alternately
// clockwise and anticlockwise) at `speed`, lanes on a grid far enough apart that two ants'
// centres never come closer than `clearance` plus the longest body. Kinds alternate 0, 1, ...
// Lanes fit the view of `settings` (its mask circle when enabled). Returns an empty list when
// `count` lanes do not fit.
std::vector<AntPlan> separatedPlans(const ArenaSettings& settings, int count, double speed = 1.0,
                                    double clearance = 60);

class ArenaGenerator {
 public:
  // Plans the whole walk at once. Throws std::invalid_argument for impossible settings (no
  // kinds, empty frame, a plan with an unknown kind).
  explicit ArenaGenerator(ArenaSettings settings);

  const ArenaSettings& settings() const { return settings_; }
  int antCount() const;

  cv::Mat background() const;  // 8-bit BGR, the arena without ants
  cv::Mat mask() const;        // 8-bit grey, 255 inside the circle, 0 outside; empty without mask
  cv::Mat frame(int index) const;                         // 8-bit BGR, 0 <= index < frameCount
  const std::vector<AntTruth>& truthAt(int index) const;  // one entry per ant
  cv::Mat modelImage(int kind) const;  // 8-bit BGRA, heading 0, centre at (cols / 2, rows / 2)
  bool inView(double x, double y) const;

  // Writes video.avi (MJPG), background.png, models/<kind name>, mask.png (with mask) and
  // truth.csv (frame,ant,kind,x,y,heading,visible) into folder, creating folders as needed.
  // On failure returns false and says what went wrong in *error. `written` receives the paths.
  bool writeFolder(const std::string& folder, std::string* error,
                   std::vector<std::string>* written = nullptr) const;

 private:
  struct Part {
    double centre, halfLength, halfWidth;  // along the body axis, pixels
    cv::Vec3b colour;
  };
  using Body = std::vector<Part>;

  static Body makeBody(const AntKind& kind);
  static int partAt(const Body& body, double u, double v);  // index of the part at (u, v) or -1
  static void drawAnt(cv::Mat& image, const Body& body, double x, double y, double heading);
  void planWalkers();
  void planScripted();

  ArenaSettings settings_;
  std::vector<Body> bodies_;  // per kind
  cv::Mat background_;
  cv::Mat mask_;
  std::vector<std::vector<AntTruth>> truth_;  // [frame][ant]
};
