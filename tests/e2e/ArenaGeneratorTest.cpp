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
#include <string>

#include "ArenaGenerator.h"
#include "TempDir.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The tracker's foreground: grey of the per-channel difference, strictly above its default 59.
cv::Mat foregroundOf(const cv::Mat& frame, const cv::Mat& background) {
  cv::Mat diff, grey;
  cv::absdiff(frame, background, diff);
  cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
  return grey > 59;
}

ArenaSettings separatedArena(int ants, int frames, bool withMask = false) {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  settings.frameCount = frames;
  settings.circularMask = withMask;
  settings.plans = separatedPlans(settings, ants, 1.5);
  return settings;
}

double longestBody(const ArenaSettings& settings) {
  double longest = 0;
  for (const AntKind& kind : settings.kinds) longest = std::max(longest, kind.length);
  return longest;
}

// Difference of two headings folded into [0, pi / 2]: the axis of a blob has no direction.
double axisDifference(double a, double b) {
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
  cv::connectedComponentsWithStats(foreground, labels, stats, centroids, 8);
  cv::Mat hsv;
  cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
  const double apart = longestBody(arena.settings()) + 4;
  int checked = 0;
  const auto& ants = arena.truthAt(index);
  for (size_t ant = 0; ant < ants.size(); ++ant) {
    const AntTruth& truth = ants[ant];
    const bool alone = std::none_of(ants.begin(), ants.end(), [&](const AntTruth& other) {
      return &other != &truth && std::hypot(other.x - truth.x, other.y - truth.y) < apart;
    });
    if (!truth.visible || !alone) continue;
    ++checked;
    SCOPED_TRACE("frame " + std::to_string(index) + " ant " + std::to_string(ant));
    const int label = labels.at<int>(cvRound(truth.y), cvRound(truth.x));
    EXPECT_GT(label, 0) << "no foreground at the ant's centre";
    if (label == 0) continue;
    const cv::Point2d centroid(centroids.at<double>(label, 0), centroids.at<double>(label, 1));
    EXPECT_LT(std::hypot(centroid.x - truth.x, centroid.y - truth.y), tolerance);

    const cv::Mat blob = labels == label;
    const cv::Moments m = cv::moments(blob, true);
    const double axis = 0.5 * std::atan2(2 * m.mu11, m.mu20 - m.mu02);
    EXPECT_LT(axisDifference(axis, truth.heading), 0.15);

    const cv::Mat model = arena.modelImage(truth.kind);
    cv::Mat modelHsv;
    cv::cvtColor(model, modelHsv, cv::COLOR_BGRA2BGR);
    cv::cvtColor(modelHsv, modelHsv, cv::COLOR_BGR2HSV);
    const double modelHue = modelHsv.at<cv::Vec3b>(model.rows / 2, model.cols / 2)[0];
    cv::Mat hue;
    cv::extractChannel(hsv, hue, 0);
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
  for (int index : {0, 17, 39}) {
    EXPECT_EQ(cv::norm(first.frame(index), second.frame(index), cv::NORM_INF), 0) << index;
    for (int ant = 0; ant < first.antCount(); ++ant) {
      EXPECT_EQ(first.truthAt(index)[ant].x, second.truthAt(index)[ant].x);
      EXPECT_EQ(first.truthAt(index)[ant].heading, second.truthAt(index)[ant].heading);
    }
  }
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
  const double reach = longestBody(settings) / 2 + 1;
  for (int index : {0, 59}) {
    const cv::Mat frame = arena.frame(index);
    cv::Mat nearAnt = cv::Mat::zeros(frame.size(), CV_8U);
    for (const AntTruth& ant : arena.truthAt(index))
      cv::circle(nearAnt, cv::Point(cvRound(ant.x), cvRound(ant.y)), cvRound(reach), 255, -1);
    cv::Mat diff;
    cv::absdiff(frame, background, diff);
    EXPECT_EQ(cv::norm(diff, cv::NORM_INF, ~nearAnt), 0) << "frame " << index;
    EXPECT_GT(cv::countNonZero(foregroundOf(frame, background)), 20 * 150);
  }
  // A light arena with a smooth texture that never reaches the foreground threshold.
  cv::Mat grey;
  cv::cvtColor(background, grey, cv::COLOR_BGR2GRAY);
  double lo = 0, hi = 0;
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
    EXPECT_EQ(cv::countNonZero(alpha), cv::countNonZero(alpha == 255));

    const cv::Rect box = cv::boundingRect(alpha);
    const double cx = model.cols / 2, cy = model.rows / 2;
    EXPECT_LE(std::abs(box.x + (box.width - 1) / 2.0 - cx), 1.0);
    EXPECT_LE(std::abs(box.y + (box.height - 1) / 2.0 - cy), 1.0);
    EXPECT_NEAR(box.width, settings.kinds[kind].length, 2.0);
    EXPECT_GE(box.x, 2);
    EXPECT_GE(box.y, 2);
    EXPECT_LE(box.br().x, model.cols - 2);
    EXPECT_LE(box.br().y, model.rows - 2);
    const cv::Moments m = cv::moments(alpha, true);
    EXPECT_NEAR(m.m10 / m.m00, cx, 0.5) << "the area centroid is the centre";
    EXPECT_NEAR(m.m01 / m.m00, cy, 0.5);
    areas[kind] = m.m00;

    cv::Mat bgr, hsv, greyDiff;
    cv::cvtColor(model, bgr, cv::COLOR_BGRA2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::absdiff(bgr, cv::Scalar::all(200), greyDiff);
    cv::cvtColor(greyDiff, greyDiff, cv::COLOR_BGR2GRAY);
    for (int r = 0; r < model.rows; ++r)
      for (int c = 0; c < model.cols; ++c) {
        if (alpha.at<uchar>(r, c) == 0) continue;
        const cv::Vec3b p = hsv.at<cv::Vec3b>(r, c);
        ASSERT_GE(p[0], hues[kind][0]) << r << "," << c;
        ASSERT_LE(p[0], hues[kind][1]) << r << "," << c;
        ASSERT_GE(p[1], 150) << "saturated";
        ASSERT_GE(greyDiff.at<uchar>(r, c), 80) << "far from the arena's grey";
      }
  }
  EXPECT_GT(areas[0], 1.5 * areas[1]) << "the blue kind is clearly the larger";
}

TEST(ArenaGenerator, TheVideoDrawsAnAntExactlyAsItsModelImage) {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  settings.frameCount = 1;
  settings.plans = {AntPlan{0, 100, 120, 0}, AntPlan{1, 300, 200, 0}};
  const ArenaGenerator arena(settings);
  const cv::Mat frame = arena.frame(0);
  for (const AntPlan& plan : settings.plans) {
    const cv::Mat model = arena.modelImage(plan.kind);
    const cv::Point corner(cvRound(plan.x) - model.cols / 2, cvRound(plan.y) - model.rows / 2);
    const cv::Mat patch = frame(cv::Rect(corner, model.size()));
    for (int r = 0; r < model.rows; ++r)
      for (int c = 0; c < model.cols; ++c) {
        const cv::Vec4b m = model.at<cv::Vec4b>(r, c);
        if (m[3] == 255) {
          ASSERT_EQ(patch.at<cv::Vec3b>(r, c), cv::Vec3b(m[0], m[1], m[2])) << r << "," << c;
        }
      }
  }
}

TEST(ArenaGenerator, TruthMatchesTheDrawnAnts) {
  const ArenaSettings settings = separatedArena(8, 120);
  const ArenaGenerator arena(settings);
  ASSERT_EQ(arena.antCount(), 8);
  for (int index : {0, 31, 77, 119})
    EXPECT_EQ(expectBlobsMatchTruth(arena, arena.frame(index), index, 1.0), 8);
}

TEST(ArenaGenerator, SeparatedAntsKeepApartAndStayInView) {
  for (const bool withMask : {false, true}) {
    SCOPED_TRACE(withMask ? "masked" : "open");
    const ArenaSettings settings = separatedArena(withMask ? 6 : 12, 300, withMask);
    const ArenaGenerator arena(settings);
    ASSERT_EQ(arena.antCount(), withMask ? 6 : 12);
    const double closest = 60 + longestBody(settings);
    double turned = 0;
    for (int f = 0; f < settings.frameCount; ++f) {
      const auto& ants = arena.truthAt(f);
      for (size_t a = 0; a < ants.size(); ++a) {
        ASSERT_TRUE(ants[a].visible) << "frame " << f << " ant " << a;
        EXPECT_EQ(ants[a].kind, static_cast<int>(a % 2));
        for (size_t b = a + 1; b < ants.size(); ++b)
          ASSERT_GE(std::hypot(ants[a].x - ants[b].x, ants[a].y - ants[b].y), closest)
              << "frame " << f << " ants " << a << ", " << b;
        if (f > 0) {
          const AntTruth& before = arena.truthAt(f - 1)[a];
          EXPECT_NEAR(std::hypot(ants[a].x - before.x, ants[a].y - before.y), 1.5, 1e-6);
          turned += std::abs(std::remainder(ants[a].heading - before.heading, 2 * kPi));
        }
      }
    }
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
    settings.plans = {walker, AntPlan{0, 250, 200, 0}};
    const ArenaGenerator arena(settings);
    for (int f = 0; f < settings.frameCount; ++f) {
      const AntTruth& ant = arena.truthAt(f)[0];
      ASSERT_EQ(ant.visible, f < c.exitFrame) << "frame " << f;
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
  const cv::Point2d centre((settings.width - 1) / 2.0, (settings.height - 1) / 2.0);
  const double radius = std::min(settings.width, settings.height) / 2.0 - 8;
  int pausedFrames = 0;
  double travelled = 0;
  for (int f = 0; f < settings.frameCount; ++f)
    for (int a = 0; a < arena.antCount(); ++a) {
      const AntTruth& ant = arena.truthAt(f)[a];
      const double half = settings.kinds[ant.kind].length / 2;
      ASSERT_LE(std::hypot(ant.x - centre.x, ant.y - centre.y) + half, radius)
          << "frame " << f << " ant " << a << " leaves the dish";
      ASSERT_TRUE(ant.visible);
      if (f == 0) continue;
      const AntTruth& before = arena.truthAt(f - 1)[a];
      const double step = std::hypot(ant.x - before.x, ant.y - before.y);
      ASSERT_LE(step, 1.4 * settings.walkSpeed + 1e-9);
      ASSERT_LE(std::abs(std::remainder(ant.heading - before.heading, 2 * kPi)), 0.15 + 1e-9)
          << "turns smoothly";
      travelled += step;
      if (step == 0) ++pausedFrames;
    }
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
  EXPECT_EQ(written.size(), 6u);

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
      EXPECT_GE(expectBlobsMatchTruth(arena, frame, 10, 1.5), 10);
    }
    ++frames;
  }
  EXPECT_EQ(frames, 24);

  const cv::Mat background = cv::imread(dir.fileStd("out/background.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(background.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(background, arena.background(), cv::NORM_INF), 0);
  const cv::Mat mask = cv::imread(dir.fileStd("out/mask.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(mask.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(mask) + cv::countNonZero(mask == 0), static_cast<int>(mask.total()));
  EXPECT_EQ(mask.at<uchar>(240, 320), 255);
  EXPECT_EQ(mask.at<uchar>(0, 0), 0);
  for (const AntKind& kind : settings.kinds) {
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
  EXPECT_EQ(rows, 24 * 20);
  const AntTruth& ant = arena.truthAt(23)[19];
  std::istringstream fields(last);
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
  EXPECT_NEAR(x, ant.x, 5e-4);
  EXPECT_NEAR(y, ant.y, 5e-4);
  EXPECT_NEAR(heading, ant.heading, 5e-6);
  EXPECT_EQ(visible, 1);
}

TEST(ArenaGenerator, UnwritableFolderIsReportedNotIgnored) {
  TempDir dir;
  std::ofstream(dir.fileStd("occupied")) << "a file, not a folder";
  ArenaSettings settings = separatedArena(2, 3);
  std::string error;
  EXPECT_FALSE(ArenaGenerator(settings).writeFolder(dir.fileStd("occupied/demo"), &error));
  EXPECT_NE(error.find("occupied"), std::string::npos) << error;
}
