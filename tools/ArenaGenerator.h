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
  // A paint dot as biologists mark ants: a disc of markColour on the middle of the abdomen or
  // the thorax, 0.56 body widths across.
  enum class Mark { None, Abdomen, Thorax } mark = Mark::None;
  cv::Vec3b markColour = {0, 0, 0};
  // A fish-like body instead of an ant's: a head and a tail drawn as a chain of tapering round
  // segments, whose curvature oscillates with the animal's swimming phase (AntTruth::phase). The
  // model image shows the straight body. The truth's point is the middle of the straight body,
  // on its front half, which never bends; the truth's heading is the head's.
  bool bends = false;
};

// Two kinds that differ clearly in size and hue, ordered by model file name as the tracker
// orders its model library, so that kind index = model index: "ant_blue.png" (blue, hue about
// 109, 40 x 15 px) and "ant_orange.png" (orange-brown, hue about 13, 28 x 11 px).
std::vector<AntKind> defaultKinds();

// Dark, low-saturation kinds as most field ants are, told apart mainly by size, in file-name
// order: "ant_black.png" (40 x 14 px), "ant_brown.png" (32 x 12 px), "ant_chestnut.png"
// (25 x 10 px). `count` (1 to 3) takes the first ones.
std::vector<AntKind> darkKinds(int count = 3);

// Three kinds of clearly different size and colour, in file-name order: "ant_blue.png"
// (40 x 15 px), "ant_green.png" (34 x 13 px), "ant_orange.png" (28 x 11 px).
std::vector<AntKind> colourKinds();

// Kinds that differ in one respect only, in file-name order; `count` takes the first ones.
// Size only: one dark brown, "ant_large.png" 40 x 14 px, "ant_medium.png" and "ant_small.png"
// each shorter and narrower than the one before by the share `step` (0.15 to 0.4). 1 to 3.
std::vector<AntKind> sizeKinds(int count, double step);
// Brightness only: one shape (36 x 13 px), "ant_black.png" near-black, "ant_brown.png" mid-brown,
// "ant_yellow.png" pale yellow. 1 to 3.
std::vector<AntKind> brightnessKinds(int count);
// Paint marks only: one dark body (38 x 14 px) with a dot, "ant_blue_abdomen.png",
// "ant_green_thorax.png", "ant_red_abdomen.png", "ant_white_thorax.png". 1 to 4.
std::vector<AntKind> markKinds(int count);
// Pale ants for a dark floor, told apart mainly by size: "ant_cream.png" (40 x 14 px),
// "ant_ivory.png" (32 x 12 px), "ant_straw.png" (25 x 10 px). 1 to 3.
std::vector<AntKind> paleKinds(int count);
// Bending fish-like bodies: "fish_dark.png" (48 x 11 px, dark grey) and "fish_orange.png"
// (38 x 9 px). 1 to 2.
std::vector<AntKind> fishKinds(int count);
// The kinds scaled in length and width alike so that the longest is `longest` pixels.
std::vector<AntKind> scaledKinds(std::vector<AntKind> kinds, double longest);

// A point of a route: the ant is at (x, y) on `frame`.
struct RoutePoint {
  int frame = 0;
  double x = 0, y = 0;
};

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
  // When not empty, the ant follows this route instead of its speed and turn rate, and does not
  // exit: it stands at the first point until that point's frame, walks straight from point to
  // point at the speed that reaches each on its frame (frames increasing), and stands at the last
  // point after it. It faces the way it walks and keeps its heading while it stands.
  std::vector<RoutePoint> route = {};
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

  // What a real camera and a real colony add. Every one is off by default; the randomness of
  // each comes from its own generator, so switching one on moves nothing else.
  // Random walkers head for a food spot each (chosen at random), feed there standing for
  // 1 to 4 s, wander off for 2 to 6 s, then come back. Spots must lie inside the view.
  std::vector<cv::Point2d> foodSpots;
  double foodRadius = 45;  // pixels from the spot's centre that count as at the food
  // The first blackFrames frames are black (lights off, lens cap): no ant is visible in them.
  int blackFrames = 0;
  double noiseSigma = 0;  // gaussian sensor noise per pixel and channel, grey levels
  double flicker = 0;     // each frame's brightness is scaled by 1 + flicker * u, u in [-1, 1)
  // 1 to 100: every video frame goes through JPEG at this quality before the video writer, as
  // a cheap camera's stream would; 0 writes the frames as drawn.
  int jpegQuality = 0;
  // How far the ants stand out from the floor, in (0, 1]: each colour of a body (in the video
  // and in the model images alike) keeps this share of its distance from the floor's grey, as
  // pale ants or a dark floor would show; 1 draws the kinds' own colours.
  double contrast = 1;
  // FOURCC of the codec video.avi is written with: "MJPG" (every frame compressed on its own),
  // "FFV1" (lossless), "XVID" (MPEG-4, frames predicted from the ones before) or "H264" (written
  // through FFmpeg as avc1, H264 or X264, the first the library can open, at the encoder's own
  // quality: this version of the video library passes no rate setting on to it).
  std::string codec = "MJPG";

  // More of what users film; all off by default, each with its own random stream.
  // Grey of the floor: 200 a light floor; about 50 a dark one, for pale animals.
  double floorGrey = 200;
  // > 0: replaces `contrast` by the share that leaves the faintest kind's abdomen this many grey
  // levels (luma) from the floor; never more than the kinds' own colours.
  double faintestLevels = 0;
  // Random walkers stop now and then for 1 to 3 s, and often sprint off after a stop (and
  // sometimes without one) for 0.5 to 1.5 s at 2.5 to 4 times their speed, at most topSpeed.
  bool pausesAndBursts = false;
  double topSpeed = 8;  // pixels per frame
  // Slow lighting drift: each frame's brightness is scaled by 1 + drift * sin(...), one slow
  // swing over the video from a random starting point.
  double drift = 0;
  // A camera glitch: this many frames (after the black ones), at random, are all black or all
  // white; no animal is visible in them.
  int blankFrames = 0;
};

// Two scripted ants that meet: a crossing (paths crossing at 70 to 110 degrees, the second ant
// reaching the crossing point at most half a body length after the first) or a meeting (walking
// up to each other on parallel lanes, standing side by side for about a second, then parting).
struct Encounter {
  enum Type { Crossing, Meeting } type = Crossing;
  int antA = 0, antB = 0;
  int frame = 0;        // the first ant is at the crossing point / both have arrived, on this frame
  int until = 0;        // last frame of standing side by side (meetings; = frame for crossings)
  double x = 0, y = 0;  // the crossing point / the middle between the two standing ants
};

// `count` ants (kinds alternating) on routes that stage `crossings` crossings and `meetings`
// meetings, one after another for each ant, walking at `speed` between them and standing
// where they are early. Encounters that no longer fit into the video are left out; the planned
// ones go to *encounters. Routes stay inside the view with the whole body.
std::vector<AntPlan> encounterPlans(const ArenaSettings& settings, int count, int crossings,
                                    int meetings, double speed,
                                    std::vector<Encounter>* encounters = nullptr);

// Named scenes for the accuracy table: separated8, blackstart, kinds3, crossings20, dish60, all
// with noise, JPEG compression and flicker. Returns false for an unknown name.
// seed draws the routes, textures and noise; 11 gives the scenes of the accuracy table.
bool sceneSettings(const std::string& name, ArenaSettings* settings, unsigned seed = 11);
std::vector<std::string> sceneNames();

// What frame k shows of one ant. An ant is visible when its centre lies inside the frame and,
// with a mask, inside the mask circle. Ants outside are still drawn (over the frame edge or on
// the dark rim beyond the mask); random walkers always stay fully inside.
struct AntTruth {
  int kind = 0;
  double x = 0, y = 0;
  double heading = 0;  // in (-pi, pi]
  bool visible = true;
  double phase = 0;  // swimming phase of a bending body, radians; 0 for ants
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
  // kinds, empty frame, a plan with an unknown kind, contrast outside (0, 1], a codec that is
  // not four characters).
  explicit ArenaGenerator(ArenaSettings settings);

  const ArenaSettings& settings() const { return settings_; }
  int antCount() const;

  cv::Mat background() const;  // 8-bit BGR, the arena without ants
  cv::Mat mask() const;        // 8-bit grey, 255 inside the circle, 0 outside; empty without mask
  // 8-bit BGR, 0 <= index < frameCount, as the camera sees it: with black frames, flicker and
  // noise when switched on, before compression.
  cv::Mat frame(int index) const;
  cv::Mat videoFrame(int index) const;  // frame(index) as it goes into the video file
  bool isBlank(int index) const;        // a glitch frame, all black or all white
  const std::vector<AntTruth>& truthAt(int index) const;  // one entry per ant
  cv::Mat modelImage(int kind) const;  // 8-bit BGRA, heading 0, centre at (cols / 2, rows / 2)
  bool inView(double x, double y) const;

  // Writes video.avi (in settings().codec), background.png, models/<kind name>, mask.png (with
  // mask), truth.csv (frame,ant,kind,x,y,heading,visible; kind is the index) and ground_truth.csv
  // (frame_index,id,kind,x,y,heading: the visible ants only, kind the model file name, the table
  // vantrel-eval reads without further input) into folder, creating folders as needed.
  // On failure returns false and says what went wrong in *error. `written` receives the paths.
  bool writeFolder(const std::string& folder, std::string* error,
                   std::vector<std::string>* written = nullptr) const;

 private:
  struct Part {
    double centre, halfLength, halfWidth;  // along the body axis, pixels
    cv::Vec3b colour;
    double lateral = 0;  // across the body axis, pixels; only a bending tail leaves it
  };
  using Body = std::vector<Part>;

  static Body makeBody(const AntKind& kind);
  static Body makeFishBody(const AntKind& kind);
  // The straight fish body with its tail bent for swimming phase `phase`.
  static Body bentBody(const Body& straight, double length, double phase);
  cv::Vec3b paled(cv::Vec3b colour, double share) const;
  double contrastShare() const;
  void planGlitchesAndLight();
  void planSwimming();
  static int partAt(const Body& body, double u, double v);  // index of the part at (u, v) or -1
  static void drawAnt(cv::Mat& image, const Body& body, double x, double y, double heading);
  void planWalkers();
  void planScripted();
  static std::vector<AntTruth> followRoute(const AntPlan& plan, int frameCount);

  ArenaSettings settings_;
  std::vector<Body> bodies_;  // per kind
  cv::Mat background_;
  cv::Mat mask_;
  std::vector<std::vector<AntTruth>> truth_;  // [frame][ant]
  std::vector<double> brightness_;            // per frame, with flicker or drift only
  std::vector<int> blank_;                    // per frame: -1, or the grey of a glitch frame
};
