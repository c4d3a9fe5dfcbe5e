// The demo arena maker: the contracts that the fixtures of the other tests rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ArenaGenerator.h"
#include "TempDir.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The tracker's foreground: grey of the per-channel difference, strictly above its default 59.
cv::Mat foregroundOf(const cv::Mat& frame, const cv::Mat& background) {
  cv::Mat diff, grey;
  // The difference is taken per channel before the grey conversion, so an ant whose grey equals
  // the floor's still stands out by its colour. A result of 59 is background, 60 is foreground.
  cv::absdiff(frame, background, diff);
  cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
  return grey > 59;
}

ArenaSettings separatedArena(int ants, int frames, bool withMask = false) {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  settings.frameCount = frames;
  settings.circularMask = withMask;
  // Must come last: separatedPlans is handed these settings to lay out the lanes, so kinds, length
  // and mask have to be in place. Each ant walks 1.5 px per frame, which the separation test
  // measures.
  settings.plans = separatedPlans(settings, ants, 1.5);
  return settings;
}

// Used as the reach of any ant, whatever its kind or heading. Returns 0 when there are no kinds.
double longestBody(const ArenaSettings& settings) {
  double longest = 0;
  for (const AntKind& kind : settings.kinds) longest = std::max(longest, kind.length);
  return longest;
}

// Difference of two headings folded into [0, pi / 2]: the axis of a blob has no direction.
double axisDifference(double a, double b) {
  // remainder brings the difference to the nearest multiple of pi. Headings 0.1 and 3.1 differ by
  // -3.0, which becomes 0.14: nearly the same axis, though the ants face opposite ways.
  const double d = std::abs(std::remainder(a - b, kPi));
  return std::min(d, kPi - d);
}

// Checks that every visible ant of frame `index` that no other ant touches is one foreground
// blob centred on its truth, lying along its heading and showing its kind's hue. Returns the
// number of ants checked.
int expectBlobsMatchTruth(const ArenaGenerator& arena, const cv::Mat& frame, int index,
                          double tolerance) {
  const cv::Mat foreground = foregroundOf(frame, arena.background());
  cv::Mat labels, stats, centroids;
  // With 8-connectivity, pixels that touch only at a corner belong to one blob, so a thin slanted
  // part does not split off. Label 0 is the background.
  cv::connectedComponentsWithStats(foreground, labels, stats, centroids, 8);
  cv::Mat hsv;
  cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
  // Each body reaches at most half its length from its centre, so two ants further apart than the
  // longest body cannot touch; 4 px more allow for rounding and blurred edges.
  const double apart = longestBody(arena.settings()) + 4;
  int checked = 0;
  const auto& ants = arena.truthAt(index);
  for (size_t ant = 0; ant < ants.size(); ++ant) {
    const AntTruth& truth = ants[ant];
    // The ant is told from itself by address, not by position, so two ants on the same spot still
    // count as touching. Hidden ants count as neighbours too, which can only lower the number
    // checked.
    const bool alone = std::none_of(ants.begin(), ants.end(), [&](const AntTruth& other) {
      return &other != &truth && std::hypot(other.x - truth.x, other.y - truth.y) < apart;
    });
    if (!truth.visible || !alone) continue;
    // Counted before the checks, so an ant without foreground still adds to the result; its fault
    // shows as a failed expectation, not as a smaller count.
    ++checked;
    SCOPED_TRACE("frame " + std::to_string(index) + " ant " + std::to_string(ant));
    // Matrices are indexed by row and then column, so y comes first.
    const int label = labels.at<int>(cvRound(truth.y), cvRound(truth.x));
    EXPECT_GT(label, 0) << "no foreground at the ant's centre";
    // Going on would measure the background component as if it were the ant.
    if (label == 0) continue;
    const cv::Point2d centroid(centroids.at<double>(label, 0), centroids.at<double>(label, 1));
    EXPECT_LT(std::hypot(centroid.x - truth.x, centroid.y - truth.y), tolerance);

    const cv::Mat blob = labels == label;
    const cv::Moments m = cv::moments(blob, true);
    // Principal axis from the central second moments: a blob lying along x has mu11 = 0 and mu20 >
    // mu02, which gives 0. It cannot tell head from tail, so it is compared through
    // axisDifference; 0.15 rad is about 8.6 degrees.
    const double axis = 0.5 * std::atan2(2 * m.mu11, m.mu20 - m.mu02);
    EXPECT_LT(axisDifference(axis, truth.heading), 0.15);

    const cv::Mat model = arena.modelImage(truth.kind);
    cv::Mat modelHsv;
    cv::cvtColor(model, modelHsv, cv::COLOR_BGRA2BGR);
    cv::cvtColor(modelHsv, modelHsv, cv::COLOR_BGR2HSV);
    // The centre pixel of the model gives the reference hue, so this pixel must be opaque and
    // carry the kind's own colour.
    const double modelHue = modelHsv.at<cv::Vec3b>(model.rows / 2, model.cols / 2)[0];
    cv::Mat hue;
    cv::extractChannel(hsv, hue, 0);
    // A plain mean of hue works only away from red, where the 8-bit scale wraps from 179 to 0. A
    // reddish kind would need a circular mean here.
    EXPECT_NEAR(cv::mean(hue, blob)[0], modelHue, 5);
  }
  return checked;
}

}  // namespace

TEST(ArenaGenerator, SameSettingsGiveIdenticalImagesAndTruth) {
  ArenaSettings settings = demoSettings();
  settings.frameCount = 40;
  const ArenaGenerator first(settings), second(settings);
  ASSERT_EQ(first.antCount(), 20);
  EXPECT_EQ(cv::norm(first.background(), second.background(), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(first.mask(), second.mask(), cv::NORM_INF), 0);
  // Frames are asked for out of sequence, first in one arena and then in the other, so equality
  // also covers random access.
  for (int index : {0, 17, 39}) {
    EXPECT_EQ(cv::norm(first.frame(index), second.frame(index), cv::NORM_INF), 0) << index;
    for (int ant = 0; ant < first.antCount(); ++ant) {
      EXPECT_EQ(first.truthAt(index)[ant].x, second.truthAt(index)[ant].x);
      EXPECT_EQ(first.truthAt(index)[ant].heading, second.truthAt(index)[ant].heading);
    }
  }
  // A different seed must change both the floor's texture and where the ants start.
  settings.seed = 2;
  const ArenaGenerator other(settings);
  EXPECT_GT(cv::norm(first.background(), other.background(), cv::NORM_INF), 0);
  EXPECT_NE(first.truthAt(0)[0].x, other.truthAt(0)[0].x);
}

TEST(ArenaGenerator, FramesDifferFromTheBackgroundOnlyWhereAntsAre) {
  ArenaSettings settings = demoSettings();
  settings.frameCount = 60;
  const ArenaGenerator arena(settings);
  const cv::Mat background = arena.background();
  // A disc of half the longest body covers an ant at any heading; one more pixel allows for
  // rounding its centre.
  const double reach = longestBody(settings) / 2 + 1;
  for (int index : {0, 59}) {
    const cv::Mat frame = arena.frame(index);
    cv::Mat nearAnt = cv::Mat::zeros(frame.size(), CV_8U);
    for (const AntTruth& ant : arena.truthAt(index))
      cv::circle(nearAnt, cv::Point(cvRound(ant.x), cvRound(ant.y)), cvRound(reach), 255, -1);
    cv::Mat diff;
    cv::absdiff(frame, background, diff);
    // The inverted mask limits the norm to pixels outside the discs. Zero there means that not a
    // single value changed, so this check holds only for settings without noise, flicker or drift.
    EXPECT_EQ(cv::norm(diff, cv::NORM_INF, ~nearAnt), 0) << "frame " << index;
    // At least 150 foreground pixels per ant on average, 3000 in all; without this, a frame with
    // no ants drawn would pass the check above.
    EXPECT_GT(cv::countNonZero(foregroundOf(frame, background)), 20 * 150);
  }
  // A light arena with a smooth texture that never reaches the foreground threshold.
  cv::Mat grey;
  cv::cvtColor(background, grey, cv::COLOR_BGR2GRAY);
  double lo = 0, hi = 0;
  // Only the area inside the mask is measured. Greys from 185 to 215 lie at most 30 apart, about
  // half of the foreground threshold of 59.
  cv::minMaxLoc(grey, &lo, &hi, nullptr, nullptr, arena.mask());
  EXPECT_GE(lo, 185);
  EXPECT_LE(hi, 215);
}

TEST(ArenaGenerator, ModelImagesAreCentredOpaqueAntsOnTransparency) {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  const ArenaGenerator arena(settings);
  ASSERT_EQ(settings.kinds.size(), 2u);
  const double hues[2][2] = {{100, 120}, {8, 20}};  // blue, orange-brown; both far from red
  double areas[2] = {0, 0};
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(settings.kinds[kind].name);
    const cv::Mat model = arena.modelImage(kind);
    ASSERT_EQ(model.type(), CV_8UC4);
    std::vector<cv::Mat> channels;
    cv::split(model, channels);
    const cv::Mat& alpha = channels[3];
    EXPECT_EQ(cv::countNonZero(alpha) + cv::countNonZero(alpha == 0),
              static_cast<int>(alpha.total()));
    // Alpha is either 0 or 255, never between, so the outline is hard and later tests can treat it
    // as a mask.
    EXPECT_EQ(cv::countNonZero(alpha), cv::countNonZero(alpha == 255));

    const cv::Rect box = cv::boundingRect(alpha);
    // Integer division picks the centre pixel: a width of 41 gives column 20.
    const double cx = model.cols / 2, cy = model.rows / 2;
    // A box of n pixels has its middle at x + (n - 1) / 2: one starting at 3 and 35 wide is
    // centred on 3 + 17 = 20.
    EXPECT_LE(std::abs(box.x + (box.width - 1) / 2.0 - cx), 1.0);
    EXPECT_LE(std::abs(box.y + (box.height - 1) / 2.0 - cy), 1.0);
    // The model lies along x, so the width of its box is the body length.
    EXPECT_NEAR(box.width, settings.kinds[kind].length, 2.0);
    // Two transparent pixels must remain on each side. br() is one past the last opaque pixel,
    // which is why the far side is compared with cols - 2 and rows - 2.
    EXPECT_GE(box.x, 2);
    EXPECT_GE(box.y, 2);
    EXPECT_LE(box.br().x, model.cols - 2);
    EXPECT_LE(box.br().y, model.rows - 2);
    const cv::Moments m = cv::moments(alpha, true);
    // expectBlobsMatchTruth compares blob centroids with the true positions, which works only if
    // the body's area is balanced about the model's centre.
    EXPECT_NEAR(m.m10 / m.m00, cx, 0.5) << "the area centroid is the centre";
    EXPECT_NEAR(m.m01 / m.m00, cy, 0.5);
    areas[kind] = m.m00;

    cv::Mat bgr, hsv, greyDiff;
    cv::cvtColor(model, bgr, cv::COLOR_BGRA2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    // 200 is the middle of the floor's grey range.
    cv::absdiff(bgr, cv::Scalar::all(200), greyDiff);
    cv::cvtColor(greyDiff, greyDiff, cv::COLOR_BGR2GRAY);
    for (int r = 0; r < model.rows; ++r)
      for (int c = 0; c < model.cols; ++c) {
        // The colour under transparent pixels is never drawn and may be anything.
        if (alpha.at<uchar>(r, c) == 0) continue;
        const cv::Vec3b p = hsv.at<cv::Vec3b>(r, c);
        // ASSERT ends the test at the first wrong pixel, so one bad colour does not print
        // thousands of failures.
        ASSERT_GE(p[0], hues[kind][0]) << r << "," << c;
        ASSERT_LE(p[0], hues[kind][1]) << r << "," << c;
        ASSERT_GE(p[1], 150) << "saturated";
        // The floor strays up to 15 levels from 200, so a distance of 80 leaves about 65, still
        // above the threshold of 59.
        ASSERT_GE(greyDiff.at<uchar>(r, c), 80) << "far from the arena's grey";
      }
  }
  EXPECT_GT(areas[0], 1.5 * areas[1]) << "the blue kind is clearly the larger";
}

TEST(ArenaGenerator, TheVideoDrawsAnAntExactlyAsItsModelImage) {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  settings.frameCount = 1;
  // Whole-number centres and heading 0 mean that the ants need no rotation or subpixel shift, so
  // an exact comparison with the model is possible.
  settings.plans = {AntPlan{0, 100, 120, 0}, AntPlan{1, 300, 200, 0}};
  const ArenaGenerator arena(settings);
  const cv::Mat frame = arena.frame(0);
  for (const AntPlan& plan : settings.plans) {
    const cv::Mat model = arena.modelImage(plan.kind);
    // Puts the model's centre pixel, cols / 2 and rows / 2, on the planned position.
    const cv::Point corner(cvRound(plan.x) - model.cols / 2, cvRound(plan.y) - model.rows / 2);
    const cv::Mat patch = frame(cv::Rect(corner, model.size()));
    for (int r = 0; r < model.rows; ++r)
      for (int c = 0; c < model.cols; ++c) {
        const cv::Vec4b m = model.at<cv::Vec4b>(r, c);
        // Around the body the frame shows the floor, so only opaque pixels can be compared.
        if (m[3] == 255) {
          ASSERT_EQ(patch.at<cv::Vec3b>(r, c), cv::Vec3b(m[0], m[1], m[2])) << r << "," << c;
        }
      }
  }
}

TEST(ArenaGenerator, ContrastPalesTheAntsTowardTheFloorInVideoAndModels) {
  const struct {
    const char* name;
    std::vector<AntKind> kinds;
    double contrast;
  } cases[] = {{"default", defaultKinds(), 0.5},
               {"dark", darkKinds(3), 0.75},
               {"colour", colourKinds(), 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaSettings settings;
    settings.kinds = c.kinds;
    settings.frameCount = 1;
    for (int kind = 0; kind < static_cast<int>(c.kinds.size()); ++kind)
      settings.plans.push_back(AntPlan{kind, 100.0 + 150 * kind, 200, 0});
    // Built before the contrast is changed, as the full-strength reference for shapes, colours and
    // floor.
    const ArenaGenerator full(settings);
    settings.contrast = c.contrast;
    const ArenaGenerator pale(settings);
    // Contrast must leave the floor alone, or the ants' distance from it would not shrink by the
    // asked factor.
    EXPECT_EQ(cv::norm(pale.background(), full.background(), cv::NORM_INF), 0);

    const cv::Mat frame = pale.frame(0);
    for (const AntPlan& plan : settings.plans) {
      const cv::Mat fullModel = full.modelImage(plan.kind), model = pale.modelImage(plan.kind);
      ASSERT_EQ(model.size(), fullModel.size());
      const cv::Point corner(cvRound(plan.x) - model.cols / 2, cvRound(plan.y) - model.rows / 2);
      const cv::Mat patch = frame(cv::Rect(corner, model.size()));
      for (int r = 0; r < model.rows; ++r)
        for (int col = 0; col < model.cols; ++col) {
          const cv::Vec4b was = fullModel.at<cv::Vec4b>(r, col), is = model.at<cv::Vec4b>(r, col);
          ASSERT_EQ(is[3], was[3]) << "the same shape";
          if (is[3] == 0) continue;
          // Each channel is pulled toward the floor's 200: at contrast 0.5 a value of 40 becomes
          // 200 + 0.5 * (40 - 200) = 120.
          for (int ch = 0; ch < 3; ++ch)
            ASSERT_EQ(is[ch], cvRound(200 + c.contrast * (was[ch] - 200)))
                << r << "," << col << " channel " << ch;
          ASSERT_EQ(patch.at<cv::Vec3b>(r, col), cv::Vec3b(is[0], is[1], is[2]))
              << "the video draws the pale model";
        }
    }
  }

  // Contrast must lie above 0 and at most at 1. NaN is listed because it fails every ordinary
  // comparison, so a test for values that are too low or too high would let it through.
  for (double contrast : {0.0, -0.2, 1.01, std::nan("")}) {
    ArenaSettings settings = separatedArena(1, 1);
    settings.contrast = contrast;
    EXPECT_THROW(ArenaGenerator{settings}, std::invalid_argument) << contrast;
  }
}

TEST(ArenaGenerator, TruthMatchesTheDrawnAnts) {
  const ArenaSettings settings = separatedArena(8, 120);
  const ArenaGenerator arena(settings);
  ASSERT_EQ(arena.antCount(), 8);
  // The result of 8 shows that no ant was passed over as hidden or too close; without it, a frame
  // in which nothing was checked would pass.
  for (int index : {0, 31, 77, 119})
    EXPECT_EQ(expectBlobsMatchTruth(arena, arena.frame(index), index, 1.0), 8);
}

TEST(ArenaGenerator, SeparatedAntsKeepApartAndStayInView) {
  for (const bool withMask : {false, true}) {
    SCOPED_TRACE(withMask ? "masked" : "open");
    const ArenaSettings settings = separatedArena(withMask ? 6 : 12, 300, withMask);
    const ArenaGenerator arena(settings);
    // separatedPlans gives no plans at all when the lanes do not fit, and the loops below would
    // then pass without checking anything.
    ASSERT_EQ(arena.antCount(), withMask ? 6 : 12);
    // Centres this far apart leave at least 60 px between two bodies, even when they point
    // straight at each other.
    const double closest = 60 + longestBody(settings);
    double turned = 0;
    for (int f = 0; f < settings.frameCount; ++f) {
      const auto& ants = arena.truthAt(f);
      for (size_t a = 0; a < ants.size(); ++a) {
        ASSERT_TRUE(ants[a].visible) << "frame " << f << " ant " << a;
        // The plans alternate between the two kinds by ant index.
        EXPECT_EQ(ants[a].kind, static_cast<int>(a % 2));
        for (size_t b = a + 1; b < ants.size(); ++b)
          ASSERT_GE(std::hypot(ants[a].x - ants[b].x, ants[a].y - ants[b].y), closest)
              << "frame " << f << " ants " << a << ", " << b;
        if (f > 0) {
          const AntTruth& before = arena.truthAt(f - 1)[a];
          // Steps are measured as straight lines between frames, and each must be the 1.5 px given
          // to separatedPlans.
          EXPECT_NEAR(std::hypot(ants[a].x - before.x, ants[a].y - before.y), 1.5, 1e-6);
          // remainder keeps a turn across the +-pi seam small: from 3.1 to -3.1 it counts 0.08
          // rather than 6.2.
          turned += std::abs(std::remainder(ants[a].heading - before.heading, 2 * kPi));
        }
      }
    }
    // More than half a turn on average, which ants shuttling along a straight line without turning
    // would not reach.
    EXPECT_GT(turned / arena.antCount(), kPi) << "the ants walk round their lanes";
  }
  // More lanes than the arena holds: none rather than lanes that touch.
  EXPECT_TRUE(separatedPlans(separatedArena(1, 1), 200).empty());
}

TEST(ArenaGenerator, ScriptedExitHidesTheAntFromTheGivenFrame) {
  // The last case cannot reach the edge at the exit speed by frame 1 and has to hurry.
  const struct {
    bool withMask;
    double x, y, heading;
    int exitFrame;
    // Longest allowed step in pixels. It equals exitSpeed where the edge can be reached in time.
    // In the last case the edge of a dish of radius 232 lies near x = 551, over 16 px from the
    // start at 535, and one frame is all there is.
    double greatestStep;
  } cases[] = {{false, 560, 240, 0.3, 30, 6},
               {false, 100, 80, -2.0, 25, 6},
               {true, 320, 240, 1.2, 45, 6},
               {true, 320, 240, 3.0, 70, 6},
               {true, 535, 240, 0.0, 1, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.withMask) + " exit " + std::to_string(c.exitFrame));
    ArenaSettings settings;
    settings.kinds = defaultKinds();
    settings.frameCount = 80;
    settings.circularMask = c.withMask;
    AntPlan walker{1, c.x, c.y, c.heading, 1.0, 0.02};
    walker.exitFrame = c.exitFrame;
    walker.exitSpeed = 6;
    // The second ant stands still well inside both views; it shows that one ant's exit does not
    // hide the others.
    settings.plans = {walker, AntPlan{0, 250, 200, 0}};
    const ArenaGenerator arena(settings);
    for (int f = 0; f < settings.frameCount; ++f) {
      const AntTruth& ant = arena.truthAt(f)[0];
      // Checked in both directions: the ant must not leave early, must be gone exactly at
      // exitFrame and must not come back later.
      ASSERT_EQ(ant.visible, f < c.exitFrame) << "frame " << f;
      // The flag has to agree with the position, so an ant may not simply be marked hidden while
      // it still stands in view.
      ASSERT_EQ(ant.visible, arena.inView(ant.x, ant.y));
      ASSERT_TRUE(arena.truthAt(f)[1].visible);
      if (f > 0) {
        const AntTruth& before = arena.truthAt(f - 1)[0];
        ASSERT_LE(std::hypot(ant.x - before.x, ant.y - before.y), c.greatestStep + 1e-9)
            << "frame " << f;
      }
    }
  }
}

TEST(ArenaGenerator, RandomWalkersWanderPauseAndStayInside) {
  ArenaSettings settings = demoSettings();
  const ArenaGenerator arena(settings);
  // Coordinates refer to pixel centres, so the middle of 640 columns is 319.5.
  const cv::Point2d centre((settings.width - 1) / 2.0, (settings.height - 1) / 2.0);
  // For 640 by 480 the dish has a radius of 240 - 8 = 232.
  const double radius = std::min(settings.width, settings.height) / 2.0 - 8;
  int pausedFrames = 0;
  double travelled = 0;
  for (int f = 0; f < settings.frameCount; ++f)
    for (int a = 0; a < arena.antCount(); ++a) {
      const AntTruth& ant = arena.truthAt(f)[a];
      // Half the body is added to the centre's distance, so neither end can cross the rim whatever
      // the heading.
      const double half = settings.kinds[ant.kind].length / 2;
      ASSERT_LE(std::hypot(ant.x - centre.x, ant.y - centre.y) + half, radius)
          << "frame " << f << " ant " << a << " leaves the dish";
      ASSERT_TRUE(ant.visible);
      if (f == 0) continue;
      const AntTruth& before = arena.truthAt(f - 1)[a];
      const double step = std::hypot(ant.x - before.x, ant.y - before.y);
      // A walker's own speed may exceed the nominal one by up to 40%.
      ASSERT_LE(step, 1.4 * settings.walkSpeed + 1e-9);
      ASSERT_LE(std::abs(std::remainder(ant.heading - before.heading, 2 * kPi)), 0.15 + 1e-9)
          << "turns smoothly";
      travelled += step;
      // A pausing ant keeps its position exactly, so comparing with 0 needs no tolerance.
      if (step == 0) ++pausedFrames;
    }
  // Guards against walkers that satisfy the limits above by hardly moving: on average they must
  // cover half the distance of an unbroken walk.
  EXPECT_GT(travelled / arena.antCount(), 0.5 * settings.walkSpeed * settings.frameCount);
  EXPECT_GT(pausedFrames, 50);
}

TEST(ArenaGenerator, WrittenFolderReopensAsTheTrackerReadsIt) {
  TempDir dir;
  ArenaSettings settings = demoSettings();
  settings.frameCount = 24;
  const ArenaGenerator arena(settings);
  std::string error;
  std::vector<std::string> written;
  ASSERT_TRUE(arena.writeFolder(dir.fileStd("out"), &error, &written)) << error;
  // The video, background, mask, truth.csv and ground_truth.csv make five files; one model image
  // for each of two kinds makes seven.
  EXPECT_EQ(written.size(), 7u);

  cv::VideoCapture video(dir.fileStd("out/video.avi"));
  ASSERT_TRUE(video.isOpened());
  EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_COUNT), 24);
  EXPECT_EQ(video.get(cv::CAP_PROP_FPS), 25);
  int frames = 0;
  cv::Mat frame;
  while (video.read(frame)) {
    ASSERT_EQ(frame.size(), cv::Size(640, 480));
    // What the tracker sees after compression still matches the truth.
    if (frames == 10) {
      // Ants near another one are left out by the helper, so at least 10 of the 20 must really
      // have been checked. The tolerance is 1.5 px instead of 1 because compression shifts the
      // blob edges.
      EXPECT_GE(expectBlobsMatchTruth(arena, frame, 10, 1.5), 10);
    }
    ++frames;
  }
  EXPECT_EQ(frames, 24);

  const cv::Mat background = cv::imread(dir.fileStd("out/background.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(background.type(), CV_8UC3);
  // PNG is lossless, so the image must come back without any change.
  EXPECT_EQ(cv::norm(background, arena.background(), cv::NORM_INF), 0);
  const cv::Mat mask = cv::imread(dir.fileStd("out/mask.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(mask.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(mask) + cv::countNonZero(mask == 0), static_cast<int>(mask.total()));
  // Row 240, column 320 is the middle of the dish; the corner lies outside it.
  EXPECT_EQ(mask.at<uchar>(240, 320), 255);
  EXPECT_EQ(mask.at<uchar>(0, 0), 0);
  for (const AntKind& kind : settings.kinds) {
    // Without IMREAD_UNCHANGED, imread would return three channels and drop the alpha.
    const cv::Mat model = cv::imread(dir.fileStd("out/models/" + QString::fromStdString(kind.name)),
                                     cv::IMREAD_UNCHANGED);
    EXPECT_EQ(model.type(), CV_8UC4) << kind.name;
  }

  std::ifstream csv(dir.fileStd("out/truth.csv"));
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  EXPECT_EQ(line, "frame,ant,kind,x,y,heading,visible");
  int rows = 0;
  std::string last;
  while (std::getline(csv, line)) ++rows, last = line;
  // One row for each ant in each frame: 24 * 20 = 480, with the header already read.
  EXPECT_EQ(rows, 24 * 20);
  // Rows run by frame and then by ant, so the last one belongs to frame 23, ant 19.
  const AntTruth& ant = arena.truthAt(23)[19];
  std::istringstream fields(last);
  // The classic locale reads a point as the decimal sign whatever the machine's own setting.
  fields.imbue(std::locale::classic());
  int frameIndex = 0, antIndex = 0, kind = 0, visible = 0;
  double x = 0, y = 0, heading = 0;
  char comma = 0;
  fields >> frameIndex >> comma >> antIndex >> comma >> kind >> comma >> x >> comma >> y >> comma >>
      heading >> comma >> visible;
  ASSERT_TRUE(fields) << last;
  EXPECT_EQ(frameIndex, 23);
  EXPECT_EQ(antIndex, 19);
  EXPECT_EQ(kind, ant.kind);
  // Half a unit in the third decimal place, the rounding error of a position written with three
  // decimals; 5e-6 is the same for a heading with five.
  EXPECT_NEAR(x, ant.x, 5e-4);
  EXPECT_NEAR(y, ant.y, 5e-4);
  EXPECT_NEAR(heading, ant.heading, 5e-6);
  EXPECT_EQ(visible, 1);
}

TEST(ArenaGenerator, TheVideoIsWrittenWithTheChosenCodec) {
  const struct {
    const char* codec;
    bool lossless;
  } cases[] = {{"MJPG", false}, {"FFV1", true}, {"XVID", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    TempDir dir;
    ArenaSettings settings = separatedArena(4, 6);
    settings.noiseSigma = 2;
    settings.codec = c.codec;
    const ArenaGenerator arena(settings);
    std::string error;
    ASSERT_TRUE(arena.writeFolder(dir.fileStd("out"), &error)) << error;
    cv::VideoCapture video(dir.fileStd("out/video.avi"));
    ASSERT_TRUE(video.isOpened());
    const int fourcc = static_cast<int>(video.get(cv::CAP_PROP_FOURCC));
    // The tag is unpacked from the lowest byte upward and must be the very codec asked for, so a
    // silent fallback to another one fails.
    EXPECT_EQ(std::string({char(fourcc & 255), char(fourcc >> 8 & 255), char(fourcc >> 16 & 255),
                           char(fourcc >> 24 & 255)}),
              c.codec);
    int frames = 0;
    cv::Mat frame;
    while (video.read(frame)) {
      // Compared with videoFrame rather than frame, because videoFrame is the picture handed to
      // the encoder, after any JPEG step.
      const double off = cv::norm(frame, arena.videoFrame(frames), cv::NORM_INF);
      if (c.lossless) {
        EXPECT_EQ(off, 0) << "frame " << frames;
      } else {
        // Zero would mean that the encoder was not the lossy one named. The positions of all four
        // ants must survive the loss.
        EXPECT_GT(off, 0) << "frame " << frames;
        EXPECT_EQ(expectBlobsMatchTruth(arena, frame, frames, 1.5), 4);
      }
      ++frames;
    }
    EXPECT_EQ(frames, 6);
  }
  ArenaSettings settings = separatedArena(1, 1);
  // A codec name must have exactly four characters, and this one has five. It is refused on
  // construction, before any file is written.
  settings.codec = "MJPEG";
  EXPECT_THROW(ArenaGenerator{settings}, std::invalid_argument);
}

TEST(ArenaGenerator, UnwritableFolderIsReportedNotIgnored) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the file exists before
  // writeFolder tries to make a folder beneath it.
  std::ofstream(dir.fileStd("occupied")) << "a file, not a folder";
  ArenaSettings settings = separatedArena(2, 3);
  std::string error;
  EXPECT_FALSE(ArenaGenerator(settings).writeFolder(dir.fileStd("occupied/demo"), &error));
  // The message has to name the path, so that the user can see which folder failed.
  EXPECT_NE(error.find("occupied"), std::string::npos) << error;
}

namespace {

// Pixels of the model image with alpha, in HSV.
cv::Mat opaqueHsv(const cv::Mat& model, cv::Mat* alpha) {
  // The returned image still holds colours for transparent pixels, so callers must pass alpha as
  // the mask when they measure it. The alpha pointer must not be null.
  cv::Mat bgr, hsv;
  cv::extractChannel(model, *alpha, 3);
  cv::cvtColor(model, bgr, cv::COLOR_BGRA2BGR);
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  return hsv;
}

// Whether the whole body of every ant lies inside the view in every frame.
void expectBodiesInView(const ArenaGenerator& arena) {
  const ArenaSettings& s = arena.settings();
  const cv::Point2d centre((s.width - 1) / 2.0, (s.height - 1) / 2.0);
  const double radius = std::min(s.width, s.height) / 2.0 - 8;
  // The ASSERTs leave only this helper at the first failure; the calling test goes on.
  for (int f = 0; f < s.frameCount; ++f)
    for (int a = 0; a < arena.antCount(); ++a) {
      const AntTruth& ant = arena.truthAt(f)[a];
      // Half the length is used in both directions whatever the heading, which is stricter than
      // the body's real extent.
      const double half = s.kinds[ant.kind].length / 2;
      // Pixel 0 covers -0.5 to 0.5 and the last one ends at width - 0.5, so these are the outer
      // borders of the image.
      ASSERT_GE(ant.x - half, -0.5) << "frame " << f << " ant " << a;
      ASSERT_LE(ant.x + half, s.width - 0.5) << "frame " << f << " ant " << a;
      ASSERT_GE(ant.y - half, -0.5) << "frame " << f << " ant " << a;
      ASSERT_LE(ant.y + half, s.height - 0.5) << "frame " << f << " ant " << a;
      if (s.circularMask) {
        ASSERT_LE(std::hypot(ant.x - centre.x, ant.y - centre.y) + half, radius)
            << "frame " << f << " ant " << a << " leaves the dish";
      }
    }
}

}  // namespace

TEST(ArenaGenerator, DarkAndThreeKindsDifferInSizeAndFollowTheModelOrder) {
  for (int count = 1; count <= 3; ++count) EXPECT_EQ(darkKinds(count).size(), size_t(count));
  for (const auto& kinds : {darkKinds(3), colourKinds()}) {
    ArenaSettings settings;
    settings.kinds = kinds;
    const ArenaGenerator arena(settings);
    for (size_t k = 1; k < kinds.size(); ++k) {
      // The names must sort strictly in index order, because the model library is ordered by name
      // and a kind's index has to find its own model.
      EXPECT_LT(kinds[k - 1].name, kinds[k].name) << "kind index = model index";
      EXPECT_GT(kinds[k - 1].length, kinds[k].length + 5) << "clearly different sizes";
    }
    const bool dark = kinds[0].name == "ant_black.png";
    for (size_t k = 0; k < kinds.size(); ++k) {
      SCOPED_TRACE(kinds[k].name);
      cv::Mat alpha;
      const cv::Mat hsv = opaqueHsv(arena.modelImage(static_cast<int>(k)), &alpha);
      // Means over the body only: hue in [0], saturation in [1], value in [2].
      const cv::Scalar mean = cv::mean(hsv, alpha);
      if (dark) {
        EXPECT_LT(mean[1], 110) << "low saturation";
        EXPECT_LT(mean[2], 90) << "dark";
      } else {
        EXPECT_GT(mean[1], 150) << "saturated colour";
      }
    }
  }
  // The three coloured kinds are told apart by hue as well.
  ArenaSettings settings;
  settings.kinds = colourKinds();
  const ArenaGenerator arena(settings);
  std::vector<double> hues;
  for (int k = 0; k < 3; ++k) {
    cv::Mat alpha;
    // cv::mean takes alpha by reference and reads it only once it runs, so it sees the mask that
    // opaqueHsv fills while the arguments are evaluated.
    hues.push_back(cv::mean(opaqueHsv(arena.modelImage(k), &alpha), alpha)[0]);
  }
  // 8-bit hue counts in steps of two degrees, so 30 means 60 degrees on the colour circle.
  EXPECT_GT(std::abs(hues[0] - hues[1]), 30);
  EXPECT_GT(std::abs(hues[1] - hues[2]), 30);
}

TEST(ArenaGenerator, BlackFramesAreBlackAndHideEveryAnt) {
  ArenaSettings settings = separatedArena(4, 12);
  settings.blackFrames = 5;
  // Noise and flicker are on to show that black frames get neither: they must stay exactly zero.
  settings.noiseSigma = 3;
  settings.flicker = 0.02;
  const ArenaGenerator arena(settings);
  for (int f = 0; f < 5; ++f) {
    // countNonZero accepts one channel only, so the three are laid out as one.
    EXPECT_EQ(cv::countNonZero(arena.frame(f).reshape(1)), 0) << "frame " << f;
    for (const AntTruth& ant : arena.truthAt(f)) EXPECT_FALSE(ant.visible) << "frame " << f;
  }
  // From the first lit frame on, the ants are where the truth says, as without the black start.
  const ArenaGenerator lit(separatedArena(4, 12));
  // The first lit frame and the last one of the video.
  for (const int f : {5, 11}) {
    EXPECT_EQ(expectBlobsMatchTruth(arena, arena.frame(f), f, 1.0), 4) << "frame " << f;
    // Equal positions show that the ants keep walking in the dark; the black start hides them but
    // does not delay their paths.
    for (int a = 0; a < 4; ++a) EXPECT_EQ(arena.truthAt(f)[a].x, lit.truthAt(f)[a].x);
  }
}

TEST(ArenaGenerator, NoiseFlickerAndCompressionLeaveTheAntsWhereTheTruthSays) {
  const ArenaSettings plain = separatedArena(6, 10);
  // The same arena without disturbances, as the reference for floor, brightness and noise.
  const ArenaGenerator clean(plain);
  const struct {
    const char* name;
    double noise, flicker;
    int jpeg;
  } cases[] = {
      {"noise", 4, 0, 0}, {"flicker", 0, 0.05, 0}, {"jpeg", 0, 0, 50}, {"all", 3, 0.02, 75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaSettings settings = plain;
    settings.noiseSigma = c.noise;
    settings.flicker = c.flicker;
    settings.jpegQuality = c.jpeg;
    const ArenaGenerator arena(settings);
    EXPECT_EQ(cv::norm(arena.background(), clean.background(), cv::NORM_INF), 0)
        << "the background image is the clean arena";
    std::vector<double> ratios;
    for (int f = 0; f < settings.frameCount; ++f) {
      // frame holds the noise and flicker; videoFrame adds the JPEG loss on top.
      const cv::Mat frame = arena.frame(f), video = arena.videoFrame(f);
      EXPECT_EQ(expectBlobsMatchTruth(arena, video, f, 1.5), 6) << "frame " << f;
      cv::Mat drawn, shown, diff;
      // Floating point is needed because noise also lowers values, and 8-bit subtraction would cut
      // those differences off at 0.
      clean.frame(f).convertTo(drawn, CV_64F);
      frame.convertTo(shown, CV_64F);
      ratios.push_back(cv::mean(shown)[0] / cv::mean(drawn)[0]);
      cv::Scalar mean, deviation;
      const cv::Mat added = shown - drawn;
      cv::meanStdDev(added.reshape(1), mean, deviation);
      // Flicker scales the whole picture and would shift both figures, so noise is measured only
      // without it. In the jpeg case both must be near 0, since frame comes before compression.
      if (c.flicker == 0) {
        EXPECT_NEAR(mean[0], 0, 0.2);
        EXPECT_NEAR(deviation[0], c.noise, 0.3);
      }
      if (c.jpeg > 0) {
        cv::absdiff(video, frame, diff);
        EXPECT_GT(cv::norm(diff, cv::NORM_INF), 0) << "compressed";
        EXPECT_LT(cv::mean(diff.reshape(1))[0], 3) << "only slightly";
      } else {
        EXPECT_EQ(cv::norm(video, frame, cv::NORM_INF), 0);
      }
    }
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    // A flicker of 0.05 allows brightness ratios from 0.94 to 1.06, the last 0.01 on each side
    // being tolerance.
    EXPECT_GE(*lo, 1 - c.flicker - 0.01);
    EXPECT_LE(*hi, 1 + c.flicker + 0.01);
    if (c.flicker > 0) {
      // For a flicker of 0.05 the ten frames must spread over more than 0.025, so a setting
      // without effect fails.
      EXPECT_GT(*hi - *lo, c.flicker / 2) << "the brightness changes";
    }
    // A frame does not depend on which frames were drawn before it.
    EXPECT_EQ(cv::norm(arena.frame(3), arena.frame(3), cv::NORM_INF), 0);
  }
}

TEST(ArenaGenerator, EncounterPlansCrossAndMeetAsPlanned) {
  ArenaSettings settings;
  settings.kinds = darkKinds(2);
  settings.frameCount = 300;
  std::vector<Encounter> encounters;
  // Asks for 20 ants, 24 crossings and 5 meetings at 2 px per frame. The list of encounters it
  // fills says which ants meet, where and when, and the drawn truth is checked against it.
  settings.plans = encounterPlans(settings, 20, 24, 5, 2.0, &encounters);
  ASSERT_EQ(settings.plans.size(), 20u);
  const ArenaGenerator arena(settings);
  const auto crossings =
      std::count_if(encounters.begin(), encounters.end(),
                    [](const Encounter& e) { return e.type == Encounter::Crossing; });
  EXPECT_EQ(crossings, 24);
  EXPECT_EQ(encounters.size() - crossings, 5u);
  expectBodiesInView(arena);

  for (const Encounter& e : encounters) {
    SCOPED_TRACE("ants " + std::to_string(e.antA) + ", " + std::to_string(e.antB) + " frame " +
                 std::to_string(e.frame));
    const AntTruth& a = arena.truthAt(e.frame)[e.antA];
    const AntTruth& b = arena.truthAt(e.frame)[e.antB];
    const double shorter = std::min(settings.kinds[a.kind].length, settings.kinds[b.kind].length);
    if (e.type == Encounter::Crossing) {
      // The first ant passes exactly through the planned point; the second may be off by up to
      // half the shorter body, which still makes the two overlap.
      EXPECT_NEAR(a.x, e.x, 1e-9);
      EXPECT_NEAR(a.y, e.y, 1e-9);
      EXPECT_LE(std::hypot(a.x - b.x, a.y - b.y), shorter / 2 + 1e-9);
      // Folded to at most 90 degrees, so ants coming from opposite directions along one line count
      // as 0 and fail.
      const double angle = axisDifference(a.heading, b.heading);
      EXPECT_GE(angle, 70 * kPi / 180 - 1e-9) << "the paths cross, not run along each other";
      // Both walk through the crossing.
      const AntTruth& before = arena.truthAt(e.frame - 1)[e.antA];
      EXPECT_GT(std::hypot(a.x - before.x, a.y - before.y), 1.0);
    } else {
      // Both ends are included: at 25 frames per second a difference of 24 covers 25 frames, one
      // full second.
      EXPECT_GE(e.until - e.frame, settings.fps - 1) << "about a second";
      for (int f = e.frame; f <= e.until; ++f) {
        const AntTruth& sa = arena.truthAt(f)[e.antA];
        const AntTruth& sb = arena.truthAt(f)[e.antB];
        EXPECT_EQ(sa.x, a.x) << "stands, frame " << f;
        EXPECT_EQ(sb.y, b.y) << "stands, frame " << f;
        // Half of each body's width plus 3 px: the ants stand flank to flank with a narrow gap.
        const double sideBySide =
            (settings.kinds[sa.kind].width + settings.kinds[sb.kind].width) / 2 + 3;
        EXPECT_NEAR(std::hypot(sa.x - sb.x, sa.y - sb.y), sideBySide, 1e-9);
        // Opposite headings may differ by pi or -pi, and rounding can flip the sign, so the
        // absolute value is compared.
        EXPECT_NEAR(std::abs(std::remainder(sa.heading - sb.heading, 2 * kPi)), kPi, 1e-9)
            << "facing opposite ways";
      }
      // At no more than 2 px per frame an ant covers at most 20 px in these ten frames; it must
      // have got over 10 px away.
      const AntTruth& later = arena.truthAt(e.until + 10)[e.antA];
      EXPECT_GT(std::hypot(later.x - a.x, later.y - a.y), 10) << "they part";
    }
  }
  // Between encounters they walk at most at their speed and face the way they walk.
  for (int f = 1; f < settings.frameCount; ++f)
    for (int i = 0; i < arena.antCount(); ++i) {
      const AntTruth& now = arena.truthAt(f)[i];
      const AntTruth& before = arena.truthAt(f - 1)[i];
      const double step = std::hypot(now.x - before.x, now.y - before.y);
      ASSERT_LE(step, 2.0 + 1e-9) << "frame " << f << " ant " << i;
      // The direction of a very short step is mostly rounding error, so standing or barely moving
      // ants are left out.
      if (step > 0.1) {
        ASSERT_LT(std::abs(std::remainder(
                      std::atan2(now.y - before.y, now.x - before.x) - now.heading, 2 * kPi)),
                  1e-6)
            << "frame " << f << " ant " << i;
      }
    }
  EXPECT_GE(expectBlobsMatchTruth(arena, arena.frame(150), 150, 1.0), 5);
}

TEST(ArenaGenerator, WalkersGatherAtFoodSpotsAndStayInTheDish) {
  ArenaSettings settings;
  ASSERT_TRUE(sceneSettings("dish60", &settings));
  ASSERT_EQ(settings.foodSpots.size(), 3u);
  settings.noiseSigma = 0;
  // The same scene without food, as the measure of how often wanderers come near the spots by
  // chance.
  ArenaSettings hungerless = settings;
  hungerless.foodSpots.clear();
  const ArenaGenerator fed(settings), wandering(hungerless);
  expectBodiesInView(fed);
  auto shareAtFood = [&](const ArenaGenerator& arena) {
    long near = 0, all = 0;
    // Only the second half counts, which gives the walkers time to find the food.
    for (int f = settings.frameCount / 2; f < settings.frameCount; ++f)
      for (const AntTruth& ant : arena.truthAt(f)) {
        ++all;
        for (const cv::Point2d& spot : settings.foodSpots)
          if (std::hypot(ant.x - spot.x, ant.y - spot.y) <= settings.foodRadius) {
            ++near;
            // An ant within reach of two spots is counted once, so the share cannot exceed 1.
            break;
          }
      }
    return double(near) / all;
  };
  const double fedShare = shareAtFood(fed), wanderingShare = shareAtFood(wandering);
  EXPECT_GT(fedShare, 0.3);
  // The share must clearly beat chance; the fixed limit above alone could be met by large food
  // areas.
  EXPECT_GT(fedShare, 2.5 * wanderingShare);
  // Few ants stand alone in a crowded dish; those that do are drawn where the truth says.
  int alone = 0;
  // Frame 299 is the last of a 300-frame scene, so a shorter scene would need other indices.
  for (int f : {100, 150, 200, 250, 299}) alone += expectBlobsMatchTruth(fed, fed.frame(f), f, 1.0);
  EXPECT_GE(alone, 10);
}

TEST(ArenaGenerator, ScenesAreTheAdvertisedArenas) {
  const struct {
    const char* name;
    int ants, kinds, blackFrames;
    bool mask;
  } cases[] = {{"separated8", 8, 2, 0, false},
               {"blackstart", 4, 2, 10, false},
               {"kinds3", 24, 3, 0, false},
               {"crossings20", 20, 2, 0, false},
               {"dish60", 60, 3, 0, true}};
  // A scene added to the list without a row in the table above fails here.
  ASSERT_EQ(sceneNames().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaSettings settings;
    ASSERT_TRUE(sceneSettings(c.name, &settings));
    const ArenaGenerator arena(settings);
    EXPECT_EQ(arena.antCount(), c.ants);
    EXPECT_EQ(settings.kinds.size(), size_t(c.kinds));
    EXPECT_EQ(settings.blackFrames, c.blackFrames);
    EXPECT_EQ(settings.circularMask, c.mask);
    EXPECT_GT(settings.noiseSigma, 0);
    EXPECT_GT(settings.flicker, 0);
    EXPECT_GT(settings.jpegQuality, 0);
    // Keeps the scenes short enough to generate in tests.
    EXPECT_LE(settings.frameCount, 300);
    expectBodiesInView(arena);
  }
  ArenaSettings unknown;
  EXPECT_FALSE(sceneSettings("nowhere", &unknown));
}

TEST(ArenaGenerator, GroundTruthTableNamesTheKindsOfTheVisibleAnts) {
  TempDir dir;
  ArenaSettings settings = separatedArena(3, 8);
  settings.blackFrames = 2;
  settings.plans[2].exitFrame = 5;
  // A high exit speed lets the ant reach the edge by frame 5 from wherever its lane has taken it.
  settings.plans[2].exitSpeed = 40;
  const ArenaGenerator arena(settings);
  std::string error;
  ASSERT_TRUE(arena.writeFolder(dir.fileStd("out"), &error)) << error;
  std::ifstream csv(dir.fileStd("out/ground_truth.csv"));
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  EXPECT_EQ(line, "frame_index,id,kind,x,y,heading");
  std::vector<std::string> rows;
  while (std::getline(csv, line)) rows.push_back(line);
  // Frames 2 to 7 show ants 0 and 1, frames 2 to 4 ant 2 as well.
  ASSERT_EQ(rows.size(), 6u * 2 + 3);
  // rfind with start 0 can match only at the beginning, so this tests the prefix. Frames 0 and 1
  // are black and leave no rows, which is why the table starts at frame 2.
  EXPECT_EQ(rows[0].rfind("2,0,ant_blue.png,", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("2,1,ant_orange.png,", 0), 0u) << rows[1];
  // Ant 2 has left by then, so ant 1 ends the table.
  EXPECT_EQ(rows.back().rfind("7,1,ant_orange.png,", 0), 0u) << rows.back();
  const AntTruth& ant = arena.truthAt(2)[1];
  double x = 0, y = 0, heading = 0;
  // Cuts off the fields already checked by name, leaving x, y and heading for the number parser.
  std::istringstream fields(rows[1].substr(std::string("2,1,ant_orange.png,").size()));
  fields.imbue(std::locale::classic());
  char comma = 0;
  fields >> x >> comma >> y >> comma >> heading;
  EXPECT_NEAR(x, ant.x, 5e-4);
  EXPECT_NEAR(y, ant.y, 5e-4);
  EXPECT_NEAR(heading, ant.heading, 5e-6);
}
