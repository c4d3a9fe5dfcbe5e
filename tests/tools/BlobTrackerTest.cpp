// The reference blob tracker: frames drawn in memory with dark ellipses on a light arena, so that
// every position, identity and heading is known.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "BlobTracker.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Width first, then height: x runs to 240 and y to 160.
const cv::Size kArena(240, 160);
const cv::Scalar kFloor(200, 210, 220);

struct Body {
  double halfLength, halfWidth;
};
const Body kLarge{12, 5}, kSmall{7, 3};

// A model image: the body facing +x, opaque on a transparent ground.
BlobModel model(const std::string& name, Body body) {
  // All four channels start at zero, so the ground is transparent, and the ellipse's fourth value,
  // 255, makes just the body opaque.
  cv::Mat image = cv::Mat::zeros(40, 40, CV_8UC4);
  cv::ellipse(image,
              cv::RotatedRect({20, 20}, cv::Size2f(2 * body.halfLength, 2 * body.halfWidth), 0),
              cv::Scalar(30, 30, 30, 255), cv::FILLED);
  BlobModel m;
  m.name = name;
  std::string why;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(measureModel(image, &m, &why)) << why;
  return m;
}

std::vector<BlobModel> twoModels() {
  return {model("big.png", kLarge), model("small.png", kSmall)};
}

// Centre in pixels and heading in radians, with y pointing down as in the image.
struct Animal {
  double x, y, heading;
  Body body;
};

// Draws the animals on the plain floor. An ellipse looks the same from both ends, so a single
// frame shows the body's axis but not which end is the head. The smoothed edges let fractional
// centres such as 100.3 show in the pixels.
cv::Mat frameWith(const std::vector<Animal>& animals) {
  cv::Mat frame(kArena, CV_8UC3, kFloor);
  for (const Animal& a : animals)
    cv::ellipse(frame,
                cv::RotatedRect(cv::Point2f(static_cast<float>(a.x), static_cast<float>(a.y)),
                                cv::Size2f(static_cast<float>(2 * a.body.halfLength),
                                           static_cast<float>(2 * a.body.halfWidth)),
                                static_cast<float>(a.heading * 180 / kPi)),
                cv::Scalar(40, 35, 30), cv::FILLED, cv::LINE_AA);
  return frame;
}

// The background is the same plain floor that frameWith paints, so only what a test draws differs
// from it.
BlobTracker trackerWith(const BlobSettings& settings, const cv::Mat& mask = {}) {
  return BlobTracker(cv::Mat(kArena, CV_8UC3, kFloor), mask, twoModels(), settings);
}

// The pointer leads into the given rows and is valid only as long as they are; null means that the
// id has no row.
const BlobTrackRow* rowOf(const std::vector<BlobTrackRow>& rows, int id) {
  for (const BlobTrackRow& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

// The remainder wraps the difference into -pi to pi, so headings 3.1 and -3.1 are about 0.08 apart
// and not 6.2.
double angleBetween(double a, double b) { return std::abs(std::remainder(a - b, 2 * kPi)); }

}  // namespace

TEST(BlobTracker, TwoAnimalsMovingApartKeepTheirIdsPositionsHeadingsAndKinds) {
  BlobTracker tracker = trackerWith(BlobSettings{});
  EXPECT_DOUBLE_EQ(tracker.gate(), std::max(model("a", kLarge).length, model("b", kSmall).length));
  // The second animal's body points along (2, 1), about 26.6 degrees, while it walks along (2,
  // 0.5), about 14 degrees. The gap of 0.22 rad exceeds the tolerance of 0.1 below, so the heading
  // must come from the body's axis, with the motion only choosing its end.
  const double headingA = std::atan2(-1.0, -2.0), headingB = std::atan2(1.0, 2.0);
  int idA = -1, idB = -1;
  for (int f = 0; f < 25; ++f) {
    const Animal a{100.3 - 2 * f, 80.6 - f, headingA, kLarge};
    const Animal b{140.2 + 2 * f, 80.1 + 0.5 * f, headingB, kSmall};
    const std::vector<BlobTrackRow> rows = tracker.track(frameWith({a, b}), f);
    ASSERT_EQ(rows.size(), 2u) << "frame " << f;
    for (const BlobTrackRow& row : rows) EXPECT_EQ(row.frame, f);
    if (f == 0) {
      // The tracks are born in the frame they are first seen; which is A is read off the place.
      idA = std::hypot(rows[0].x - a.x, rows[0].y - a.y) < 1 ? rows[0].id : rows[1].id;
      idB = idA == rows[0].id ? rows[1].id : rows[0].id;
    }
    const BlobTrackRow* ra = rowOf(rows, idA);
    const BlobTrackRow* rb = rowOf(rows, idB);
    ASSERT_TRUE(ra && rb) << "an id changed in frame " << f;
    EXPECT_NEAR(ra->x, a.x, 1);
    EXPECT_NEAR(ra->y, a.y, 1);
    EXPECT_NEAR(rb->x, b.x, 1);
    EXPECT_NEAR(rb->y, b.y, 1);
    EXPECT_EQ(ra->kind, "big.png");
    EXPECT_EQ(rb->kind, "small.png");
    // Frame 0 is left out because there is no motion yet to tell head from tail.
    if (f >= 1) {
      // Once moving, the axis faces the way the animal walks, not its tail.
      EXPECT_LT(angleBetween(ra->heading, headingA), 0.1) << "frame " << f;
      EXPECT_LT(angleBetween(rb->heading, headingB), 0.1) << "frame " << f;
    }
  }
}

TEST(BlobTracker, AStandingAnimalKeepsTheHeadingItWalkedWith) {
  // The axis of a blob facing -x is ambiguous (0 or pi); walking left then standing still must
  // keep pi through the stand.
  BlobTracker tracker = trackerWith(BlobSettings{});
  double x = 150;
  for (int f = 0; f < 16; ++f) {
    // Frames 0 to 5 walk from x = 147 to 132, and the ten frames after that stand still.
    if (f < 6) x -= 3;
    const std::vector<BlobTrackRow> rows = tracker.track(frameWith({{x, 70, kPi, kLarge}}), f);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 0);
    if (f >= 1) {
      EXPECT_LT(angleBetween(rows[0].heading, kPi), 0.1) << "frame " << f;
    }
  }
}

TEST(BlobTracker, AHiddenTrackCoastsOnItsVelocityForItsLostLife) {
  // Walking right at 7 px per frame and hidden for `gap` frames: where it reappears lies beyond
  // the gate (the large model's length) from where it was last seen, within it from the
  // prediction, unless it reappears `jump` px further on.
  const struct {
    // A track survives when its lost life is at least the gap: 4 and 4 keep the id, 3 and 4 do
    // not, and with 0 a single hidden frame ends it. The last case has life to spare but reappears
    // 30 px beyond the prediction, outside the gate.
    int lostLife, gap;
    double jump;
    bool sameId;
  } cases[] = {{10, 4, 0, true}, {4, 4, 0, true}, {3, 4, 0, false},
               {0, 1, 0, false}, {1, 1, 0, true}, {10, 1, 30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("lost life " + std::to_string(c.lostLife) + ", gap " + std::to_string(c.gap) +
                 ", jump " + std::to_string(c.jump));
    BlobSettings settings;
    settings.lostLife = c.lostLife;
    BlobTracker tracker = trackerWith(settings);
    // With gap 4, frames 5 to 8 are empty. The animal is last seen at x = 48 and returns in frame
    // 9 at x = 83, 35 px away, which is more than the large body's length of about 24.
    const int hideFrom = 5, reappear = hideFrom + c.gap;
    std::vector<int> ids;
    for (int f = 0; f < reappear + 3; ++f) {
      const bool hidden = f >= hideFrom && f < reappear;
      const std::vector<Animal> animals = {
          {20.0 + 7 * f + (f >= reappear ? c.jump : 0), 60, 0, kLarge}};
      const std::vector<BlobTrackRow> rows =
          tracker.track(frameWith(hidden ? std::vector<Animal>{} : animals), f);
      ASSERT_EQ(rows.size(), hidden ? 0u : 1u)
          << "frame " << f << ": a coasting track is not written";
      // Only visible frames add an id, so entries 0 to 4 come from before the gap and
      // ids[hideFrom] is the first one after it, whatever the gap.
      if (!hidden) ids.push_back(rows[0].id);
    }
    EXPECT_EQ(ids.front(), ids[hideFrom - 1]);
    EXPECT_EQ(ids[hideFrom] == ids.front(), c.sameId);
    // Kept or new, the id must hold for the three frames after the return.
    EXPECT_EQ(ids[hideFrom], ids.back());
  }
}

TEST(BlobTracker, DetectionLeavesOutSpecksAndTheMaskedArea) {
  // A speck below half the smaller model's area and an animal outside the mask are no blobs;
  // the threshold decides whether a faint animal is one.
  cv::Mat mask = cv::Mat::zeros(kArena, CV_8UC1);
  // Only x below 160 is open, which shuts out the animal at x = 200.
  mask(cv::Rect(0, 0, 160, kArena.height)).setTo(255);
  cv::Mat frame = frameWith({{40, 40, 0, kLarge}, {200, 40, 0, kLarge}});
  // By its radius the speck covers about 13 px, against roughly 33 for half of the small body (pi
  // * 7 * 3 / 2).
  cv::circle(frame, {100, 100}, 2, cv::Scalar(0, 0, 0), cv::FILLED);
  // This animal is 50 levels darker than the floor in each colour channel, so threshold 40 finds
  // it and 59 does not.
  cv::ellipse(frame, cv::RotatedRect({80, 120}, cv::Size2f(24, 10), 0),
              kFloor - cv::Scalar::all(50), cv::FILLED);
  const struct {
    int threshold;
    size_t blobs;
  } cases[] = {{59, 1}, {40, 2}};
  for (const auto& c : cases) {
    BlobSettings settings;
    settings.threshold = c.threshold;
    BlobTracker tracker = trackerWith(settings, mask);
    const std::vector<Blob> blobs = tracker.detect(frame);
    ASSERT_EQ(blobs.size(), c.blobs) << "threshold " << c.threshold;
    EXPECT_NEAR(blobs[0].x, 40, 0.5);
    EXPECT_NEAR(blobs[0].area, model("", kLarge).area, 0.2 * model("", kLarge).area);
  }
}

TEST(BlobTracker, MinimumCostAssignmentMatchesExhaustiveSearch) {
  std::mt19937 rng(5);
  // Whole numbers add up exactly in a double, so the totals can be compared with ASSERT_EQ. The
  // small range makes ties common, which is why the costs are compared and not the assignments.
  std::uniform_int_distribution<int> value(0, 30);
  for (const auto& [rows, cols] : {std::pair{1, 1}, {3, 3}, {2, 5}, {5, 2}, {6, 6}}) {
    for (int trial = 0; trial < 15; ++trial) {
      std::vector<std::vector<double>> cost(rows, std::vector<double>(cols));
      for (auto& row : cost)
        for (double& v : row) v = value(rng);
      const std::vector<int> assigned = minimumCostAssignment(cost);
      ASSERT_EQ(static_cast<int>(assigned.size()), rows);
      double total = 0;
      std::vector<int> taken;
      for (int r = 0; r < rows; ++r)
        if (assigned[r] >= 0) {
          total += cost[r][assigned[r]];
          taken.push_back(assigned[r]);
        }
      std::sort(taken.begin(), taken.end());
      // The smaller side must be fully paired. With 5 rows and 2 columns, three rows stay
      // unassigned and carry a negative entry.
      ASSERT_EQ(static_cast<int>(taken.size()), std::min(rows, cols));
      // In the sorted list a column used twice would stand next to itself.
      ASSERT_TRUE(std::adjacent_find(taken.begin(), taken.end()) == taken.end());
      // Exhaustive: every ordering of the larger side, the first min(rows, cols) paired.
      std::vector<int> order(std::max(rows, cols));
      // next_permutation visits every ordering only when it starts from the sorted one; for 6x6
      // that is 720 orderings a trial.
      std::iota(order.begin(), order.end(), 0);
      double best = 1e300;
      do {
        double sum = 0;
        for (int k = 0; k < std::min(rows, cols); ++k)
          sum += rows <= cols ? cost[k][order[k]] : cost[order[k]][k];
        best = std::min(best, sum);
      } while (std::next_permutation(order.begin(), order.end()));
      ASSERT_EQ(total, best) << rows << "x" << cols << " trial " << trial;
    }
  }
}

TEST(BlobTracker, ReadsModelFoldersAndSettingsFiles) {
  // mkdtemp writes the final name into this buffer, so it has to be a writable array.
  char pattern[] = "/tmp/blobref_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::filesystem::path models = dir / "models";
  // A folder whose name ends like an image must be neither read nor reported as left out.
  std::filesystem::create_directories(models / "d_folder.png");
  cv::Mat body = cv::Mat::zeros(10, 30, CV_8UC4);
  body(cv::Rect(2, 2, 20, 6)).setTo(cv::Scalar(10, 10, 10, 255));
  ASSERT_TRUE(cv::imwrite((models / "b_ant.PNG").string(), body));
  // The crop keeps columns 0 to 14, of which 2 to 14 are opaque: 13 columns by 6 rows give the
  // area of 78 expected below.
  ASSERT_TRUE(cv::imwrite((models / "A_ant.png").string(), body(cv::Rect(0, 0, 15, 10))));
  ASSERT_TRUE(cv::imwrite((models / ".hidden.png").string(), body));
  // Three channels carry no transparency to cut the body out with, so this image is reported in
  // leftOut; the hidden file is passed over silently.
  ASSERT_TRUE(cv::imwrite((models / "c_rgb.png").string(), cv::Mat(5, 5, CV_8UC3, cv::Scalar(1))));
  std::vector<BlobModel> read;
  std::vector<std::string> leftOut;
  std::string error;
  ASSERT_TRUE(readBlobModels(models.string(), &read, &leftOut, &error)) << error;
  ASSERT_EQ(read.size(), 2u);
  // Name order is expected, although b_ant is written first.
  EXPECT_EQ(read[0].name, "A_ant.png");
  EXPECT_EQ(read[0].area, 13 * 6);
  EXPECT_EQ(read[1].name, "b_ant.PNG");
  EXPECT_EQ(read[1].length, 20);
  ASSERT_EQ(leftOut.size(), 1u);
  EXPECT_NE(leftOut[0].find("c_rgb.png"), std::string::npos);
  EXPECT_FALSE(readBlobModels((dir / "none").string(), &read, &leftOut, &error));

  // The expected values stand in the order threshold, blur, dilate, lost life. In the first text
  // blur=9 belongs to another section and must not count, so blur stays 1. The second has no
  // section line and is still read.
  const struct {
    const char* text;
    bool ok;
    BlobSettings expected;
  } cases[] = {
      {"[General]\nbgsubthresh=40\ntrackdeath = 7\nblobbirth=40\n[Other]\nblur=9\n",
       true,
       {40, 1, 0, 7}},
      {"dilate=2\nblur=3\n", true, {59, 3, 2, 10}},
      {"[General]\nbgsubthresh=forty\n", false, {}},
      {"[General]\nbgsubthresh=255\n", false, {}},
      {"[General]\ndilate=1.5\n", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = (dir / "settings.ini").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    std::ofstream(path) << c.text;
    // Fresh settings for each case, so keys missing from the text show their defaults and not
    // values of the case before.
    BlobSettings settings;
    EXPECT_EQ(readBlobSettings(path, &settings, &error), c.ok) << error;
    if (!c.ok) {
      // In the refused texts the bad value stands on the second line, and the message has to name
      // it.
      EXPECT_NE(error.find("line 2"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(settings.threshold, c.expected.threshold);
    EXPECT_EQ(settings.blur, c.expected.blur);
    EXPECT_EQ(settings.dilate, c.expected.dilate);
    EXPECT_EQ(settings.lostLife, c.expected.lostLife);
  }
  BlobSettings untouched;
  EXPECT_FALSE(readBlobSettings((dir / "missing.ini").string(), &untouched, &error));
  std::filesystem::remove_all(dir);
}
