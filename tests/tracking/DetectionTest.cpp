#include <gtest/gtest.h>

#include <deque>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "ForegroundDetection.h"
#include "TempDir.h"
#include "TrackingFixtures.h"

using fixtures::Params;
using fixtures::Scene;

namespace {

// Runs the cycle on a tracker without models (so no track touches the detections) and scans
// the foreground it left once more, to look at the detection cloud that the cycle consumed.
PointCloudRGB detect(ICPTracker& tracker, const cv::Mat& frame) {
  tracker.trackFrame(frame, 1);
  EXPECT_TRUE(tracker.detections().empty()) << "the cycle leaves no detections behind";
  tracker.MattoCloudDetections(frame);
  // The count is kept apart from the cloud, and the cloud's width and height apart from its
  // points, so all of them must agree: an unorganised PCL cloud is one row as wide as its number
  // of points.
  EXPECT_EQ(tracker.detectionCount(), static_cast<int>(tracker.detections().size()));
  EXPECT_EQ(tracker.detections().width, tracker.detections().size());
  EXPECT_EQ(tracker.detections().height, 1u);
  return tracker.detections();
}

// Gives the points as whole pixels, in cloud order. The casts there and back show that no
// coordinate had a fraction which the conversion to int would hide.
std::vector<std::pair<int, int>> positions(const PointCloudRGB& cloud) {
  std::vector<std::pair<int, int>> xy;
  for (const auto& p : cloud) {
    EXPECT_EQ(p.x, static_cast<float>(static_cast<int>(p.x)));
    EXPECT_EQ(p.y, static_cast<float>(static_cast<int>(p.y)));
    xy.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
  }
  return xy;
}

}  // namespace

TEST(Detection, FrameEqualToTheBackgroundGivesNoPoints) {
  Scene scene(cv::Size(30, 20), cv::Scalar(90, 140, 30));
  auto tracker = scene.tracker();
  const PointCloudRGB cloud = detect(*tracker, scene.blankFrame());
  EXPECT_TRUE(cloud.empty());
  EXPECT_EQ(tracker->detectionCount(), 0);
  EXPECT_EQ(cv::countNonZero(tracker->foreground()), 0);
}

// Foreground needs a difference greater than the threshold, not equal to it: with 59, grey 160
// over 100 differs by 60 and counts, 159 differs by 59 and does not. At 254 only the full
// difference of 255 is left. The frame is even, so either all 8 x 6 = 48 pixels are foreground or
// none.
TEST(Detection, ThresholdIsStrictOnTheGreyDifference) {
  const struct {
    int threshold;
    int backgroundGrey;
    int frameGrey;
    bool foreground;
  } cases[] = {
      {0, 100, 101, true},   {0, 100, 100, false}, {59, 100, 160, true},
      {59, 100, 159, false}, {254, 0, 255, true},  {254, 1, 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " difference "
                                    << c.frameGrey - c.backgroundGrey);
    Scene scene(cv::Size(8, 6), cv::Scalar::all(c.backgroundGrey));
    Params params;
    params.backgroundThreshold = c.threshold;
    auto tracker = scene.tracker(params);
    // The constructor of cv::Mat takes rows before columns, the reverse of the cv::Size(8, 6)
    // above.
    const cv::Mat frame(6, 8, CV_8UC3, cv::Scalar::all(c.frameGrey));
    const PointCloudRGB cloud = detect(*tracker, frame);
    EXPECT_EQ(cv::countNonZero(tracker->foreground()), c.foreground ? 48 : 0);
    EXPECT_EQ(cloud.size(), c.foreground ? 48u : 0u);
  }
}

TEST(Detection, FullResolutionGivesOnePointPerPixelInScanOrder) {
  Scene scene(cv::Size(12, 8), cv::Scalar(0, 0, 0));
  auto tracker = scene.tracker();
  cv::Mat frame = scene.blankFrame();
  const std::vector<std::pair<int, int>> pixels = {{3, 1}, {0, 2}, {5, 2}, {11, 7}, {7, 4}};
  for (const auto& [x, y] : pixels) frame.at<cv::Vec3b>(y, x) = cv::Vec3b(200, 200, 200);

  const PointCloudRGB cloud = detect(*tracker, frame);
  // Row by row, and from left to right within a row, whatever the order of drawing: (7, 4) was set
  // last but comes before (11, 7).
  const std::vector<std::pair<int, int>> expected = {{3, 1}, {0, 2}, {5, 2}, {7, 4}, {11, 7}};
  EXPECT_EQ(positions(cloud), expected);
}

// The block is 20 x 10 pixels. From (4, 6) it fills whole 2 x 2 cells: 10 columns by 5 rows, 50
// points. From (5, 7) it covers x 5 to 24 and y 7 to 16, so cells at its edges are only partly
// covered, a corner cell by one pixel in four. These count too: x 4 to 24 and y 6 to 16 in steps
// of 2, 11 by 6, 66 points.
TEST(Detection, HalfResolutionSamplesEveryOtherPixelAndKeepsMixedBorders) {
  const struct {
    cv::Point corner;
    std::size_t points;
    int columns;
    int rows;
  } cases[] = {{{4, 6}, 50, 10, 5}, {{5, 7}, 66, 11, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "corner " << c.corner);
    Scene scene(cv::Size(40, 30), cv::Scalar(0, 0, 0));
    Params params;
    params.resolution = 2;
    auto tracker = scene.tracker(params);
    const PointCloudRGB cloud = detect(*tracker, scene.frameWith({{c.corner, cv::Size(20, 10)}}));

    EXPECT_EQ(cloud.size(), c.points);
    // Sets drop repeated values, so their sizes are the numbers of distinct columns and rows.
    std::set<int> xs;
    std::set<int> ys;
    for (const auto& [x, y] : positions(cloud)) {
      EXPECT_EQ(x % 2, 0);
      EXPECT_EQ(y % 2, 0);
      xs.insert(x);
      ys.insert(y);
    }
    EXPECT_EQ(static_cast<int>(xs.size()), c.columns);
    EXPECT_EQ(static_cast<int>(ys.size()), c.rows);
  }
}

TEST(Detection, MaskValuesUpToTwoSuppressForeground) {
  Scene scene(cv::Size(8, 3), cv::Scalar(0, 0, 0));
  // Four bands of two columns with mask values 0, 1, 2 and 3.
  cv::Mat maskImage(3, 8, CV_8UC3);
  for (int band = 0; band < 4; ++band)
    maskImage(cv::Rect(2 * band, 0, 2, 3)).setTo(cv::Scalar::all(band));
  const QString maskFile = scene.root + "/mask.png";
  ASSERT_TRUE(fixtures::writeImage(maskFile, maskImage));
  auto tracker = scene.tracker(Params(), maskFile);

  // White over a black background differs by 255 everywhere, so only the mask decides what is
  // left.
  const cv::Mat frame(3, 8, CV_8UC3, cv::Scalar::all(255));
  const PointCloudRGB cloud = detect(*tracker, frame);

  // The foreground holds the mask's own value here, not just 0 or 255. Values 1 and 2 are
  // therefore not zero in the image, yet give no points.
  for (int band = 0; band < 4; ++band)
    EXPECT_EQ(tracker->foreground().at<uchar>(1, 2 * band), band) << "band " << band;
  // Only the band of value 3 is left: columns 6 and 7 in three rows.
  ASSERT_EQ(cloud.size(), 6u);
  for (const auto& [x, y] : positions(cloud)) EXPECT_GE(x, 6);
}

TEST(Detection, HueBecomesTheThirdCoordinateAndColourIsKept) {
  const double factors[] = {0.0, 0.5, 1.0, 3.25};
  for (double factor : factors) {
    SCOPED_TRACE(factor);
    Scene scene(cv::Size(4, 2), cv::Scalar(0, 0, 0));
    Params params;
    params.backgroundThreshold = 10;  // pure blue is only grey 29
    auto tracker = scene.tracker(params);
    TrackerOptions options = tracker->options();
    options.colorFactor = factor;
    ASSERT_TRUE(tracker->setOptions(options));
    cv::Mat frame = scene.blankFrame();
    frame.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 0, 255);  // pure red, hue 0
    frame.at<cv::Vec3b>(1, 2) = cv::Vec3b(255, 0, 0);  // pure blue, hue 120

    const PointCloudRGB cloud = detect(*tracker, frame);
    ASSERT_EQ(cloud.size(), 2u);
    // Scan order tells the two points apart: red lies in row 0, blue in row 1.
    const auto& red = cloud[0];
    const auto& blue = cloud[1];
    EXPECT_FLOAT_EQ(red.z, 0.0f);
    // With factor 3.25 the hue of 120 becomes 390, so the third coordinate may exceed the range of
    // a byte. With factor 0 hue plays no part and the cloud is flat.
    EXPECT_FLOAT_EQ(blue.z, static_cast<float>(120 * factor));
    EXPECT_EQ(std::make_tuple(red.b, red.g, red.r, red.a), std::make_tuple(0, 0, 255, 0));
    EXPECT_EQ(std::make_tuple(blue.b, blue.g, blue.r, blue.a), std::make_tuple(255, 0, 0, 0));
    // PCL keeps a homogeneous 1 in the fourth element; with any other value a 4 x 4 transform
    // would apply its translation wrongly.
    EXPECT_FLOAT_EQ(red.data[3], 1.0f);
    EXPECT_FLOAT_EQ(blue.data[3], 1.0f);
  }
}

// The floor's light changes (drift, automatic exposure) and one dark animal stands on it. With
// the light followed, the background is scaled to the frame's light and only the animal is
// foreground; without, the brightened or darkened floor is foreground too. A blank frame is
// no change of light to follow: it is compared with the background as it is.
TEST(Detection, FollowingTheLightKeepsAChangedFloorOutOfTheForeground) {
  // A floor of greys from 80 to 220, so that a change of light is no mere offset.
  cv::Mat floor(60, 80, CV_8UC3);
  // The column and row add up to at most 138, so the greys never wrap and the brightest is 218. At
  // light 1.15 it becomes 251, still below 255: no pixel saturates, and the change stays a pure
  // scaling.
  for (int r = 0; r < floor.rows; ++r)
    for (int c = 0; c < floor.cols; ++c) floor.at<cv::Vec3b>(r, c) = cv::Vec3b::all(80 + (c + r) % 141);
  const cv::Rect animal(30, 20, 12, 6);
  const int animalPixels = animal.area();
  const struct {
    double light;
    bool follow;
    bool onlyTheAnimal;
  } cases[] = {{1.15, true, true},  {0.85, true, true},  {1.0, true, true},
               {1.15, false, false}, {0.85, false, false}, {0.0, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "light " << c.light << (c.follow ? ", followed" : ""));
    Scene scene(floor.size());
    floor.copyTo(scene.background);
    ASSERT_TRUE(fixtures::writeImage(scene.backgroundPath, floor));
    Params params;
    // Without following, light 0.85 moves a grey of 80 by only 12, below this threshold, but one
    // of 200 by 30. Part of the floor stays background, hence the loose bound of ten animals'
    // areas below.
    params.backgroundThreshold = 20;
    params.resolution = 1;
    auto tracker = scene.tracker(params);
    TrackerOptions options = tracker->options();
    options.followLighting = c.follow;
    options.floodShare = 100;
    ASSERT_TRUE(tracker->setOptions(options));

    cv::Mat frame;
    floor.convertTo(frame, -1, c.light);
    frame(animal).setTo(cv::Scalar::all(10));
    detect(*tracker, frame);
    const int foreground = cv::countNonZero(tracker->foreground());
    if (c.onlyTheAnimal) {
      // The two counts together fix the shape: as many foreground pixels as the animal has, and
      // all of them inside its rectangle.
      EXPECT_EQ(foreground, animalPixels);
      EXPECT_EQ(cv::countNonZero(tracker->foreground()(animal)), animalPixels);
    } else {
      EXPECT_GT(foreground, 10 * animalPixels);
    }
  }
}

TEST(Detection, HuesOfGatheredColoursEqualThoseOfAWholeImage) {
  // Every 8-bit colour once, converted as one image and again in runs of 1 to 67 colours (the
  // conversion's vector loop and its scalar tail both see every colour).
  cv::Mat all(4096, 4096, CV_8UC3);
  // The index is the colour: its low byte is blue, the next green, the top one red. Row i >> 12
  // and column i & 4095 put colour i at flat position i, so the loops below can address the image
  // as one array. That works because a newly allocated cv::Mat has no gaps between rows.
  for (int i = 0; i < (1 << 24); ++i)
    all.at<cv::Vec3b>(i >> 12, i & 4095) = cv::Vec3b(i & 255, (i >> 8) & 255, i >> 16);
  cv::Mat hsv;
  cv::cvtColor(all, hsv, cv::COLOR_BGR2HSV);

  std::vector<cv::Vec3b> run;
  std::vector<uchar> hues;
  int length = 1;
  // The start moves on by the old length before the length changes: runs of 1, 2, 3 and so on
  // begin at 0, 1, 3, and after 67 the length returns to 1. The last run is cut at the end of the
  // colours.
  for (int start = 0; start < (1 << 24); start += length, length = length % 67 + 1) {
    const int end = std::min(start + length, 1 << 24);
    run.assign(all.ptr<cv::Vec3b>() + start, all.ptr<cv::Vec3b>() + end);
    huesOf(run, hues);
    for (int i = start; i < end; ++i)
      ASSERT_EQ(hues[static_cast<std::size_t>(i - start)], hsv.ptr<cv::Vec3b>()[i][0])
          << "colour " << all.ptr<cv::Vec3b>()[i];
  }
}

// The one-pass foreground equals the library's difference, grey conversion and threshold: for
// every 8-bit colour difference, either image the brighter, at thresholds about the edges of the
// grey range and the shortcut over pixels within the threshold, on regions whose rows are not
// whole groups of sixteen pixels or shorter than one, into a region of a larger image; in one
// pass throughout, finished by the library where many pixels differ, and by the library alone.
TEST(Detection, OnePassForegroundEqualsDifferenceGreyAndThreshold) {
  cv::Mat all(4096, 4096, CV_8UC3);
  for (int i = 0; i < (1 << 24); ++i)
    all.at<cv::Vec3b>(i >> 12, i & 4095) = cv::Vec3b(i & 255, (i >> 8) & 255, i >> 16);
  cv::Mat flipped;
  cv::flip(all, flipped, -1);
  const cv::Mat black(all.size(), CV_8UC3, cv::Scalar::all(0));
  const cv::Rect odd(3, 1, 4093, 4095);
  const struct {
    const char* what;
    cv::Mat a, b;
  } pairs[] = {
      {"every colour against black", all, black},
      {"black against every colour", black, all},
      {"every colour against another", all, flipped},
      {"regions of odd width", all(odd), flipped(odd)},
      {"rows of seventeen", all(cv::Rect(5, 0, 17, 4096)), flipped(cv::Rect(9, 0, 17, 4096))},
      {"rows shorter than sixteen", all(cv::Rect(0, 0, 7, 4096)),
       flipped(cv::Rect(1, 0, 7, 4096))}};
  for (const auto& pair : pairs) {
    for (const int threshold : {-1, 0, 1, 2, 37, 127, 128, 200, 253, 254, 255, 300}) {
      SCOPED_TRACE(testing::Message() << pair.what << ", threshold " << threshold);
      cv::Mat difference, grey, expected;
      cv::absdiff(pair.a, pair.b, difference);
      cv::cvtColor(difference, grey, cv::COLOR_BGR2GRAY);
      cv::threshold(grey, expected, threshold, 255, cv::THRESH_BINARY);
      for (const GreyPasses passes :
           {GreyPasses::OnePass, GreyPasses::OnePassUnlessCrowded, GreyPasses::Library}) {
        SCOPED_TRACE(static_cast<int>(passes));
        cv::Mat larger(pair.a.rows + 2, pair.a.cols + 5, CV_8UC1, cv::Scalar(7));
        cv::Mat out = larger(cv::Rect(cv::Point(2, 1), pair.a.size()));
        const uchar* place = out.data;
        const bool byLibrary = thresholdGreyDifference(pair.a, pair.b, threshold, out, passes);
        if (passes != GreyPasses::OnePassUnlessCrowded)
          EXPECT_EQ(byLibrary, passes == GreyPasses::Library && threshold >= 0 && threshold < 255);
        ASSERT_EQ(out.data, place) << "written in place";
        ASSERT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
        EXPECT_EQ(larger.at<uchar>(0, 0), 7) << "nothing written outside the region";
        EXPECT_EQ(larger.at<uchar>(larger.rows - 1, larger.cols - 1), 7);
      }
    }
  }
}

TEST(Detection, PointsEqualTheWholeFrameReducedAndConverted) {
  // A noisy frame over a noisy background: each point has the colour and hue of its sample in
  // the frame reduced to the analysis resolution. One size that most resolutions divide, and one
  // that few do (the reduction rounds some sizes up).
  for (const cv::Size size : {cv::Size(120, 72), cv::Size(37, 29)}) {
    // A fixed seed repeats the same images in each run, so a failure can be reproduced.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> level(0, 255);
    Scene scene(size, cv::Scalar(0, 0, 0));
    for (auto it = scene.background.begin<cv::Vec3b>(); it != scene.background.end<cv::Vec3b>();
         ++it)
      *it = cv::Vec3b(level(random), level(random), level(random));
    ASSERT_TRUE(fixtures::writeImage(scene.backgroundPath, scene.background));
    cv::Mat frame = scene.blankFrame();
    // About 110 in 256 pixels get a new colour; the others equal the background, so foreground and
    // floor mix within the cells of the reduced image.
    for (auto it = frame.begin<cv::Vec3b>(); it != frame.end<cv::Vec3b>(); ++it)
      if (level(random) < 110) *it = cv::Vec3b(level(random), level(random), level(random));

    // For the size 37 x 29, resolution 8 gives 37 / 8 = 4.6, rounded up to 5 columns, the last
    // sampled at x = 32.
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(testing::Message() << size << " resolution " << n);
      Params params;
      params.resolution = n;
      params.backgroundThreshold = 20;
      params.colorFactor = 1.0;
      auto tracker = scene.tracker(params);
      const PointCloudRGB cloud = detect(*tracker, frame);

      cv::Mat reduced, hsv;
      cv::resize(frame, reduced, cv::Size(), 1.0 / n, 1.0 / n, cv::INTER_LINEAR);
      cv::cvtColor(reduced, hsv, cv::COLOR_BGR2HSV);
      const cv::Mat& samples = tracker->foregroundScaled();
      ASSERT_EQ(samples.size(), reduced.size());
      // Walks the samples in scan order and moves on in the cloud only at foreground ones, so a
      // missing, extra or misplaced point puts the two out of step.
      std::size_t k = 0;
      for (int r = 0; r < samples.rows; ++r) {
        for (int c = 0; c < samples.cols; ++c) {
          if (samples.at<uchar>(r, c) <= 2) continue;
          ASSERT_LT(k, cloud.size());
          const auto& p = cloud[k++];
          const cv::Vec3b colour = reduced.at<cv::Vec3b>(r, c);
          ASSERT_EQ(std::make_tuple(p.x, p.y, p.z),
                    std::make_tuple(static_cast<float>(n * c), static_cast<float>(n * r),
                                    static_cast<float>(hsv.at<cv::Vec3b>(r, c)[0])));
          ASSERT_EQ(std::make_tuple(p.b, p.g, p.r),
                    std::make_tuple(colour[0], colour[1], colour[2]))
              << "sample " << c << ", " << r;
        }
      }
      EXPECT_EQ(k, cloud.size());
      // Without this the comparison would also pass if no sample were foreground.
      EXPECT_GT(k, 0u);
    }
  }
}

namespace {

// The foreground as the whole frame gives it: difference, grey, threshold, dilation, mask.
cv::Mat wholeFrameForeground(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask,
                             const TrackerOptions& options) {
  cv::Mat seen = frame, floor = background;
  if (options.blur > 1) {
    seen = cv::Mat();
    floor = cv::Mat();
    cv::blur(frame, seen, cv::Size(options.blur, options.blur));
    cv::blur(background, floor, cv::Size(options.blur, options.blur));
  }
  cv::Mat difference, foreground;
  cv::absdiff(seen, floor, difference);
  cv::cvtColor(difference, foreground, cv::COLOR_BGR2GRAY);
  cv::threshold(foreground, foreground, options.backgroundThreshold, 255, cv::THRESH_BINARY);
  if (options.dilate > 0) {
    const int size = 2 * options.dilate + 1;
    cv::dilate(foreground, foreground,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size)));
  }
  if (!mask.empty()) cv::bitwise_and(foreground, mask, foreground);
  return foreground;
}

cv::Mat noise(cv::Size size, std::mt19937& random, int below = 256) {
  std::uniform_int_distribution<int> level(0, below - 1);
  cv::Mat image(size, CV_8UC3);
  for (auto it = image.begin<cv::Vec3b>(); it != image.end<cv::Vec3b>(); ++it)
    *it = cv::Vec3b(level(random), level(random), level(random));
  return image;
}

}  // namespace

// The foreground is worked out within the mask's bounding box only, and reduced to the analysis
// resolution by reading the samples there: both equal what the whole frame gives (the
// difference over the whole frame, the whole foreground reduced by cv::resize), for masks that
// touch the frame's edges or not at all, with grey mask levels, dilation and blur, frame after
// frame, and for sizes that the resolution divides or not.
TEST(Detection, ForegroundOfTheMaskBoxEqualsTheWholeFrameWorkedOut) {
  TempDir dir;
  std::mt19937 random(17);
  for (const cv::Size size : {cv::Size(120, 72), cv::Size(37, 29)}) {
    const cv::Mat background = noise(size, random);
    const QString backgroundPath = dir.file("background.png");
    ASSERT_TRUE(fixtures::writeImage(backgroundPath, background));

    struct MaskCase {
      const char* name;
      cv::Mat grey;  // empty: no mask
    };
    cv::Mat disc = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(disc, cv::Point(size.width / 2, size.height / 2), size.height / 3, 255, cv::FILLED);
    cv::Mat edge = cv::Mat::zeros(size, CV_8UC1);
    edge(cv::Rect(size.width / 2, 0, size.width - size.width / 2, size.height / 2)).setTo(255);
    cv::Mat levels = cv::Mat::zeros(size, CV_8UC1);
    const uchar shades[] = {1, 2, 3, 128, 255};
    for (int i = 0; i < 5; ++i)
      levels(cv::Rect(3 + i * (size.width - 6) / 5, 4, (size.width - 6) / 5, size.height - 9))
          .setTo(shades[i]);
    cv::Mat corner = cv::Mat::zeros(size, CV_8UC1);
    corner.at<uchar>(size.height - 1, size.width - 1) = 255;
    const MaskCase masks[] = {{"no mask", cv::Mat()},
                              {"disc", disc},
                              {"box at the frame's edges", edge},
                              {"grey levels", levels},
                              {"one pixel in the corner", corner},
                              {"nothing", cv::Mat::zeros(size, CV_8UC1)}};
    for (const MaskCase& m : masks) {
      QString maskPath;
      if (!m.grey.empty()) {
        maskPath = dir.file("mask.png");
        cv::Mat colour;
        cv::cvtColor(m.grey, colour, cv::COLOR_GRAY2BGR);
        ASSERT_TRUE(fixtures::writeImage(maskPath, colour));
      }
      for (int n = 1; n <= 6; ++n) {
        ForegroundDetector detector(backgroundPath, maskPath, n);
        for (int frameIndex = 0; frameIndex < 4; ++frameIndex) {
          SCOPED_TRACE(testing::Message() << size << ", " << m.name << ", resolution " << n
                                          << ", frame " << frameIndex);
          TrackerOptions options;
          options.resolution = n;
          options.backgroundThreshold = 40 + 10 * frameIndex;
          options.dilate = frameIndex % 2 == 1 ? 2 : 0;
          options.blur = frameIndex == 2 ? 3 : 1;
          // Half the frame is the background with small changes, half anything at all.
          cv::Mat frame = background.clone();
          cv::Mat changed;
          cv::extractChannel(noise(size, random, 2), changed, 0);
          noise(size, random).copyTo(frame, changed);
          frame(cv::Rect(0, 0, size.width, size.height / 2)) += cv::Scalar(3, 3, 3);
          cv::rectangle(frame, cv::Rect(size.width / 3, size.height / 3, 9, 7),
                        cv::Scalar::all(255), cv::FILLED);

          detector.subtract(frame, options);
          const cv::Mat expected = wholeFrameForeground(frame, background, m.grey, options);
          ASSERT_TRUE(fixtures::identical(detector.foreground(), expected));
          EXPECT_GT(cv::countNonZero(wholeFrameForeground(frame, background, cv::Mat(), options)),
                    0);

          detector.detections(frame, options);
          cv::Mat reduced;
          cv::resize(expected, reduced, cv::Size(), 1.0 / n, 1.0 / n, cv::INTER_LINEAR);
          ASSERT_TRUE(fixtures::identical(detector.foregroundScaled(), reduced));
        }
      }
    }
  }
}

TEST(Detection, DetectingWhileEarlierFramesAreHeldGivesTheSameAndLeavesThemAlone) {
  // The frame cycle shows a frame's foreground while the next frame is detected; a front end
  // may hold it longer. Frames of changing content and options, a flooded one among them.
  TempDir dir;
  std::mt19937 random(29);
  const cv::Size size(64, 48);
  const cv::Mat background = noise(size, random);
  ASSERT_TRUE(fixtures::writeImage(dir.file("background.png"), background));
  ForegroundDetector holding(dir.file("background.png"), QString(), 2);
  ForegroundDetector alone(dir.file("background.png"), QString(), 2);
  struct Held {
    FrameDetections detections;
    cv::Mat foreground, scaled;  // copies, as they were when detected
  };
  std::deque<Held> held;
  for (int frameIndex = 0; frameIndex < 8; ++frameIndex) {
    SCOPED_TRACE(frameIndex);
    TrackerOptions options;
    options.resolution = frameIndex < 5 ? 2 : 3;
    options.dilate = frameIndex % 3;
    cv::Mat frame = background.clone();
    cv::rectangle(frame, cv::Rect(3 + 5 * frameIndex, 4 + 3 * frameIndex, 11, 7),
                  cv::Scalar::all(255), cv::FILLED);
    if (frameIndex == 3) frame.setTo(cv::Scalar::all(0));  // flooded
    const FrameDetections expected = alone.detectFrame(frame, options);
    FrameDetections detected = holding.detectFrame(frame, options);
    EXPECT_EQ(detected.flooded, frameIndex == 3);
    EXPECT_EQ(detected.flooded, expected.flooded);
    ASSERT_EQ(positions(detected.cloud), positions(expected.cloud));
    EXPECT_TRUE(fixtures::identical(detected.foreground, expected.foreground));
    if (!detected.flooded) {
      EXPECT_TRUE(fixtures::identical(detected.foregroundScaled, expected.foregroundScaled));
    }
    for (const Held& h : held) {
      EXPECT_TRUE(fixtures::identical(h.detections.foreground, h.foreground));
      if (!h.scaled.empty()) {
        EXPECT_TRUE(fixtures::identical(h.detections.foregroundScaled, h.scaled));
      }
    }
    // Held for two frames more, or (every third frame) let go at once.
    if (frameIndex % 3 == 2) continue;
    held.push_back({detected, detected.foreground.clone(), detected.foregroundScaled.clone()});
    if (held.size() > 2) held.pop_front();
  }
}
