// Finding the dish in a background: where it is, and nothing where there is none.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "ArenaGenerator.h"
#include "DishFinder.h"

namespace {

// A floor of grey 190 with camera noise, darker outside the given circle.
cv::Mat drawnDish(cv::Size size, cv::Point2f centre, float radius, unsigned seed) {
  cv::Mat image(size, CV_8UC3, cv::Scalar::all(190));
  if (radius > 0)
    for (int r = 0; r < size.height; ++r)
      for (int c = 0; c < size.width; ++c)
        if (std::hypot(c - centre.x, r - centre.y) > radius)
          image.at<cv::Vec3b>(r, c) = cv::Vec3b::all(70);
  // cv::randn draws from this generator, so setting its state first makes the picture depend only
  // on the arguments and not on earlier draws.
  cv::theRNG().state = seed;
  // Signed 16-bit values keep the negative half of the noise, which 8 bits would cut to 0. The sum
  // is clipped to 0 to 255 only when converted back.
  cv::Mat noise(size, CV_16SC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
  cv::Mat noisy;
  image.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(image, CV_8UC3);
  return image;
}

}  // namespace

TEST(DishFinder, FindsTheDishWithinAFewPixels) {
  // The cut rim reaches from row 238 - 250 = -12 to row 488 of a 480-row image, so its top and
  // bottom are out of sight while both sides remain visible.
  const struct {
    const char* what;
    cv::Size size;
    cv::Point2f centre;
    float radius;
  } cases[] = {
      {"centred", {640, 480}, {320, 240}, 225},
      {"off centre", {640, 480}, {290.5f, 250}, 180},
      {"rim cut by the frame", {640, 480}, {330, 238}, 250},
      {"large frame", {1280, 960}, {650, 470}, 440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DishCircle dish = findDish(drawnDish(c.size, c.centre, c.radius, 7));
    ASSERT_TRUE(dish.found) << dish.sentence.toStdString();
    // The centre and the radius are each allowed 2 px, also for the centre that lies between two
    // pixels.
    EXPECT_LE(cv::norm(dish.centre - c.centre), 2.0) << dish.centre;
    EXPECT_NEAR(dish.radius, c.radius, 2.0);
    EXPECT_TRUE(dish.sentence.contains("Found the dish")) << dish.sentence.toStdString();
  }
}

TEST(DishFinder, TheGeneratedDishGivesTheGeneratedMask) {
  ArenaSettings settings;
  settings.circularMask = true;
  settings.antCount = 0;
  const ArenaGenerator arena(settings);
  const DishCircle dish = findDish(arena.background());
  ASSERT_TRUE(dish.found) << dish.sentence.toStdString();
  const cv::Mat made = dishMask(arena.background().size(), dish);
  const cv::Mat truth = arena.mask();
  cv::Mat differing;
  // Marks each pixel where the masks disagree. The limit below is the length of a rim of radius
  // 232, about 1458 pixels: roughly what a radius wrong by one pixel all round would give.
  cv::compare(made, truth, differing, cv::CMP_NE);
  // Only pixels along the rim may differ: fewer than one rim's worth.
  EXPECT_LT(cv::countNonZero(differing), 2 * 3.1416 * (240 - 8)) << dish.sentence.toStdString();
  EXPECT_EQ(cv::countNonZero(made == 0) + cv::countNonZero(made == 255), made.total())
      << "a mask holds only black and white";
}

TEST(DishFinder, NoDishNoCircleAndASentence) {
  ArenaSettings plainFloor;
  plainFloor.antCount = 0;
  plainFloor.textureStrength = 12;
  const struct {
    const char* what;
    cv::Mat image;
  } cases[] = {
      {"a textured floor without rim", ArenaGenerator(plainFloor).background()},
      {"an even grey picture", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128))},
      {"a dish too small to be the arena", drawnDish({640, 480}, {320, 240}, 60, 3)},
      {"an empty image", cv::Mat()},
      {"a 16-bit image", cv::Mat(100, 100, CV_16UC1, cv::Scalar(500))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Unusable input, such as the empty or the 16-bit image, must come back as a result without a
    // dish; an exception would fail the test.
    const DishCircle dish = findDish(c.image);
    EXPECT_FALSE(dish.found) << dish.centre << " r " << dish.radius;
    EXPECT_FALSE(dish.sentence.isEmpty());
    // Without a dish the mask is an empty image, not a black or white one, so a caller can tell
    // that there is nothing to apply.
    EXPECT_TRUE(dishMask(cv::Size(10, 10), dish).empty());
  }
}
