// The arena maker's wider scenes: kinds that differ in one respect, pale animals on a dark floor,
// bending bodies, stops and sprints, lighting drift, glitch frames and H.264 video.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "ArenaGenerator.h"
#include "TempDir.h"

namespace {

cv::Mat alphaOf(const cv::Mat& model) {
  cv::Mat alpha;
  cv::extractChannel(model, alpha, 3);
  return alpha;
}

// Averages grey over the opaque pixels alone: alpha serves as the mask, so the colour stored under
// transparent pixels does not shift the result.
double meanLumaOf(const cv::Mat& model) {
  cv::Mat bgr, grey;
  cv::cvtColor(model, bgr, cv::COLOR_BGRA2BGR);
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  return cv::mean(grey, alphaOf(model))[0];
}

// One standing animal of every kind, side by side.
ArenaSettings lineUp(std::vector<AntKind> kinds, int frames = 1) {
  ArenaSettings settings;
  settings.kinds = std::move(kinds);
  settings.frameCount = frames;
  // Centres lie 140 px apart on one row: kinds 0, 1 and 2 stand at x = 90, 230 and 370.
  for (int kind = 0; kind < static_cast<int>(settings.kinds.size()); ++kind)
    settings.plans.push_back(AntPlan{kind, 90.0 + 140 * kind, 240, 0});
  return settings;
}

// Size and type are compared first because cv::norm throws on images that do not match in them;
// the maximum norm is 0 only when no channel of any pixel differs.
bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

TEST(ArenaGeneratorScenes, KindsDifferInTheirOneRespectOnly) {
  {
    SCOPED_TRACE("size");
    const ArenaGenerator arena(lineUp(sizeKinds(3, 0.25)));
    const auto& kinds = arena.settings().kinds;
    for (size_t k = 1; k < kinds.size(); ++k) {
      EXPECT_EQ(kinds[k].colour, kinds[0].colour);
      EXPECT_NEAR(kinds[k].length / kinds[k - 1].length, 0.75, 1e-12);
      // If the width shrinks with the length, the area falls to 0.75 * 0.75 = 0.56 of the kind
      // before. The limit of 0.7 leaves room for pixel rounding.
      EXPECT_LT(cv::countNonZero(alphaOf(arena.modelImage(static_cast<int>(k)))),
                0.7 * cv::countNonZero(alphaOf(arena.modelImage(static_cast<int>(k - 1)))));
    }
  }
  {
    SCOPED_TRACE("brightness");
    const ArenaGenerator arena(lineUp(brightnessKinds(3)));
    for (int k = 1; k < 3; ++k) {
      EXPECT_TRUE(sameImage(alphaOf(arena.modelImage(k)), alphaOf(arena.modelImage(0))))
          << "one shape and size";
      EXPECT_GT(meanLumaOf(arena.modelImage(k)), meanLumaOf(arena.modelImage(k - 1)) + 40);
    }
  }
  {
    SCOPED_TRACE("marks");
    const ArenaGenerator arena(lineUp(markKinds(4)));
    const cv::Mat first = arena.modelImage(0);
    for (int k = 0; k < 4; ++k) {
      const cv::Mat model = arena.modelImage(k);
      EXPECT_TRUE(sameImage(alphaOf(model), alphaOf(first))) << "one body";
      const AntKind& kind = arena.settings().kinds[k];
      const cv::Vec3b paint = kind.markColour;
      cv::Mat painted;
      // Equal lower and upper bounds select exactly the paint colour, and the 255 in the fourth
      // channel keeps transparent pixels out.
      cv::inRange(model, cv::Scalar(paint[0], paint[1], paint[2], 255),
                  cv::Scalar(paint[0], paint[1], paint[2], 255), painted);
      const int dot = cv::countNonZero(painted);
      EXPECT_GT(dot, 10) << kind.name;
      EXPECT_LT(dot, 0.25 * cv::countNonZero(alphaOf(model))) << kind.name;
      // The dot sits behind the body's middle on the abdomen and ahead of it on the thorax.
      const cv::Moments m = cv::moments(painted, true);
      // Signed distance of the dot's centroid from the model's centre column; negative is toward
      // the abdomen, since the model lies along x with its head at the greater x.
      const double along = m.m10 / m.m00 - model.cols / 2;
      if (kind.mark == AntKind::Mark::Abdomen)
        EXPECT_LT(along, -0.15 * kind.length) << kind.name;
      else
        EXPECT_GT(along, -0.1 * kind.length) << kind.name;
    }
    // Outside the dots every mark kind is the same ant.
    const cv::Mat other = arena.modelImage(1);
    int differing = 0;
    for (int r = 0; r < first.rows; ++r)
      for (int c = 0; c < first.cols; ++c)
        differing += first.at<cv::Vec4b>(r, c) != other.at<cv::Vec4b>(r, c);
    EXPECT_GT(differing, 0);
    // Each dot was held below a quarter of the body above, so the pixels of two dots together stay
    // below half of it.
    EXPECT_LT(differing, 0.5 * cv::countNonZero(alphaOf(first)));
  }
  for (const auto& kinds :
       {sizeKinds(3, 0.2), brightnessKinds(3), markKinds(4), paleKinds(3), fishKinds(2)}) {
    // Named as the tracker orders its model library, so that kind index = model index.
    for (size_t k = 1; k < kinds.size(); ++k) EXPECT_LT(kinds[k - 1].name, kinds[k].name);
  }
}

TEST(ArenaGeneratorScenes, PaleAnimalsStandTheAskedGreyLevelsOffADarkFloor) {
  for (const double levels : {25.0, 60.0}) {
    SCOPED_TRACE(levels);
    ArenaSettings settings = lineUp(paleKinds(3));
    settings.floorGrey = 50;
    settings.faintestLevels = levels;
    const ArenaGenerator arena(settings);
    EXPECT_NEAR(cv::mean(arena.background())[0], 50, 3);
    // Starts above any possible distance: the brightest grey is 255, which is only 205 above the
    // floor of 50.
    double faintest = 255;
    for (int k = 0; k < 3; ++k) {
      const double luma = meanLumaOf(arena.modelImage(k));
      EXPECT_GT(luma, 50) << "paler than the floor";
      faintest = std::min(faintest, luma - 50);
    }
    // The abdomen is set to the asked distance; the darker thorax and head come closer.
    EXPECT_LE(faintest, levels + 1);
    // With 25 levels asked, the faintest mean must fall above 15 and at most at 26; with 60, above
    // 36 and at most at 61.
    EXPECT_GT(faintest, 0.6 * levels);
  }
}

TEST(ArenaGeneratorScenes, ABendingBodySwimsWhileItsTruthFollowsTheRoute) {
  ArenaSettings settings;
  settings.kinds = fishKinds(1);
  settings.frameCount = 30;
  settings.plans.push_back(AntPlan{0, 150, 240, 0, 3.0});  // straight along +x
  const ArenaGenerator arena(settings);
  const cv::Mat model = arena.modelImage(0);
  const cv::Mat background = arena.background();

  // The animal's pixels in a window of the model's size centred on its truth.
  auto bodyAt = [&](int f) {
    // The truth is checked here as well, so each sampled frame also proves that the bend moves
    // neither the reported position nor the heading.
    const AntTruth& truth = arena.truthAt(f)[0];
    EXPECT_NEAR(truth.x, 150 + 3.0 * f, 1e-9);
    EXPECT_NEAR(truth.y, 240, 1e-9);
    EXPECT_NEAR(truth.heading, 0, 1e-12);
    cv::Mat diff, grey;
    cv::absdiff(arena.frame(f), background, diff);
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    // Ten extra rows above and below the model's height leave room for the swinging tail. The
    // straight reference below is padded by the same ten rows, so the two images line up pixel by
    // pixel.
    const cv::Rect window(static_cast<int>(truth.x) - model.cols / 2,
                          static_cast<int>(truth.y) - model.rows / 2 - 10, model.cols,
                          model.rows + 20);
    // The explicit cv::Mat makes the lambda return a computed 0/255 image rather than OpenCV's
    // unevaluated matrix expression.
    return cv::Mat(grey(window) > 20);
  };
  const int half = model.cols / 2;
  cv::Mat straight = cv::Mat::zeros(model.rows + 20, model.cols, CV_8U);
  // Opaque alpha is 255, the same value that the threshold in bodyAt writes, so sameImage can
  // compare the two directly.
  alphaOf(model).copyTo(straight(cv::Rect(0, 10, model.cols, model.rows)));
  int bent = 0;
  std::vector<cv::Mat> outlines;
  // Frames 0, 3, ... 27 give ten samples: at least eight must be bent, and at least eight of the
  // nine neighbouring pairs must differ.
  for (int f = 0; f < 30; f += 3) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const cv::Mat body = bodyAt(f);
    // The front half (head and the body's middle) never bends: it is the straight model's.
    EXPECT_TRUE(
        sameImage(body.colRange(half + 1, body.cols), straight.colRange(half + 1, body.cols)));
    bent += !sameImage(body, straight);
    outlines.push_back(body);
  }
  EXPECT_GE(bent, 8) << "the tail bends in nearly every frame";
  int changes = 0;
  for (size_t i = 1; i < outlines.size(); ++i) changes += !sameImage(outlines[i], outlines[i - 1]);
  EXPECT_GE(changes, 8) << "and its bend changes as it swims";
  // The tail swings to both sides of the axis over the swim.
  int above = 0, below = 0;
  for (const cv::Mat& body : outlines) {
    // Takes the rear quarter of the window only, where the bend shows; the front half stays
    // straight and would pull the centroid back to the axis.
    const cv::Moments m = cv::moments(body.colRange(0, half / 2), true);
    // An empty quarter has no centroid, and dividing by its zero area would give NaN.
    if (m.m00 == 0) continue;
    // Rows grow downward, so a negative value means the tail is above the axis. Offsets within one
    // pixel count for neither side.
    const double side = m.m01 / m.m00 - (body.rows / 2);
    above += side<-1, below += side> 1;
  }
  EXPECT_GT(above, 0);
  EXPECT_GT(below, 0);
}

TEST(ArenaGeneratorScenes, BlankFramesAreBlankAndLeaveTheOthersAsTheyWere) {
  ArenaSettings settings = demoSettings();
  settings.frameCount = 24;
  settings.noiseSigma = 2;
  settings.blackFrames = 2;
  // The twin is built before blankFrames is set, so blank frames are the only difference between
  // the two arenas.
  const ArenaGenerator plain(settings);
  settings.blankFrames = 5;
  const ArenaGenerator glitching(settings);
  int blank = 0;
  for (int f = 0; f < 24; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const cv::Mat frame = glitching.frame(f);
    if (glitching.isBlank(f)) {
      ++blank;
      // isBlank must not report the two black start frames; those go through the else branch and
      // must equal the twin's.
      EXPECT_GE(f, 2) << "blank frames come after the black start";
      double lo, hi;
      // minMaxLoc takes one channel only. reshape(1) lays the colour channels side by side, so
      // equal extremes mean one value in the whole frame: all black or all white.
      cv::minMaxLoc(frame.reshape(1), &lo, &hi);
      EXPECT_EQ(lo, hi);
      EXPECT_TRUE(lo == 0 || lo == 255);
      for (const AntTruth& ant : glitching.truthAt(f)) EXPECT_FALSE(ant.visible);
    } else {
      EXPECT_TRUE(sameImage(frame, plain.frame(f)));
      for (int a = 0; a < plain.antCount(); ++a)
        EXPECT_EQ(glitching.truthAt(f)[a].visible, plain.truthAt(f)[a].visible);
    }
  }
  EXPECT_EQ(blank, 5);
  // 25 blank frames cannot fit into a video of 24.
  settings.blankFrames = 25;
  EXPECT_THROW(ArenaGenerator{settings}, std::invalid_argument);
}

TEST(ArenaGeneratorScenes, LightingDriftsSlowlyOverTheVideo) {
  ArenaSettings settings = demoSettings();
  settings.frameCount = 60;
  settings.drift = 0.2;
  const ArenaGenerator arena(settings);
  const double floor = cv::mean(arena.background())[0];
  std::vector<double> means;
  for (int f = 0; f < 60; ++f) means.push_back(cv::mean(arena.frame(f))[0]);
  const auto [lo, hi] = std::minmax_element(means.begin(), means.end());
  EXPECT_GT(*hi, 1.15 * floor);
  EXPECT_LT(*lo, 0.85 * floor);
  // Limits the change between neighbouring frames to 3% of the floor's brightness, which tells a
  // slow drift from flicker.
  for (int f = 1; f < 60; ++f) EXPECT_LT(std::abs(means[f] - means[f - 1]), 0.03 * floor) << f;
  // Only the light changes: the animals walk as without drift.
  settings.drift = 0;
  const ArenaGenerator steady(settings);
  // Compared exactly, at the last frame, because a walk that went another way at any earlier time
  // would most likely still be off here.
  EXPECT_EQ(arena.truthAt(59)[3].x, steady.truthAt(59)[3].x);
}

TEST(ArenaGeneratorScenes, WalkersStopThenSprintWithinTheTopSpeed) {
  ArenaSettings settings = demoSettings();
  settings.frameCount = 400;
  settings.walkSpeed = 2;
  settings.pausesAndBursts = true;
  const ArenaGenerator arena(settings);
  int longStops = 0, sprintSteps = 0;
  double fastest = 0;
  for (int a = 0; a < arena.antCount(); ++a) {
    int still = 0;
    for (int f = 1; f < settings.frameCount; ++f) {
      const AntTruth &now = arena.truthAt(f)[a], &before = arena.truthAt(f - 1)[a];
      const double step = std::hypot(now.x - before.x, now.y - before.y);
      fastest = std::max(fastest, step);
      // With a walking speed of 2 the limit is 2 * 1.4 * 2 = 5.6 px in one frame.
      sprintSteps += step > 2 * 1.4 * settings.walkSpeed;  // beyond any walker's own speed
      still = step == 0 ? still + 1 : 0;
      // The equality holds once in each unbroken stop, when it reaches a full second, so a longer
      // stop is not counted again.
      longStops += still == static_cast<int>(settings.fps);  // still for a whole second
    }
  }
  EXPECT_GT(longStops, 5);
  EXPECT_GT(sprintSteps, 100);
  EXPECT_LE(fastest, settings.topSpeed + 1e-9);
}

TEST(ArenaGeneratorScenes, H264VideoHoldsEveryFrameCloseToTheDrawing) {
  TempDir dir;
  ArenaSettings settings = demoSettings();
  settings.frameCount = 10;
  settings.noiseSigma = 3;
  settings.codec = "H264";
  const ArenaGenerator arena(settings);
  std::string error;
  // H.264 encoding depends on the codecs installed with the video library, so a failed write skips
  // the test instead of failing it.
  if (!arena.writeFolder(dir.fileStd("out"), &error))
    GTEST_SKIP() << "this machine's video library cannot write H.264: " << error;
  cv::VideoCapture video(dir.fileStd("out/video.avi"));
  ASSERT_TRUE(video.isOpened());
  const int fourcc = static_cast<int>(video.get(cv::CAP_PROP_FOURCC));
  // A FOURCC packs its first character into the lowest byte. Readers name this codec differently,
  // hence the three accepted tags.
  const std::string tag{char(fourcc & 255), char(fourcc >> 8 & 255), char(fourcc >> 16 & 255),
                        char(fourcc >> 24 & 255)};
  EXPECT_TRUE(tag == "avc1" || tag == "H264" || tag == "X264") << tag;
  int frames = 0;
  cv::Mat frame;
  while (video.read(frame)) {
    cv::Mat diff;
    cv::absdiff(frame, arena.frame(frames), diff);
    // A difference of zero would mean that a lossless codec had been used in place of the one
    // asked for.
    EXPECT_GT(cv::norm(diff, cv::NORM_INF), 0) << "lossy, frame " << frames;
    EXPECT_LT(cv::mean(diff)[0], 6) << "frame " << frames;
    ++frames;
  }
  EXPECT_EQ(frames, 10);
}
