#include <gtest/gtest.h>


#include "SettingsKeys.h"
#include "TrackingFixtures.h"

using fixtures::Params;
using fixtures::Scene;

namespace {

bool sameSize(const cv::Mat& image, cv::Size size) { return image.size() == size; }


}  // namespace


TEST(TrackerState, ScaledForegroundFollowsTheImageLibraryRounding) {
  // 41 x 31 halves to 20.5 x 15.5, which the library rounds half to even: 20 x 16.
  const struct {
    int resolution;
    cv::Size expected;
  } cases[] = {{1, {41, 31}}, {2, {20, 16}}, {8, {5, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    Scene scene(cv::Size(41, 31));
    Params params;
    params.resolution = c.resolution;
    const auto tracker = scene.tracker(params);
    EXPECT_TRUE(sameSize(tracker->foregroundScaled(), c.expected))
        << tracker->foregroundScaled().size();
  }
}

TEST(TrackerState, MaskIsLoadedOnlyForARealPath) {
  // Folders with non-ASCII names must open.
  Scene scene(cv::Size(16, 12), cv::Scalar(50, 50, 50), QString::fromUtf8("é 日本"));
  const QString maskFile = scene.root + QString::fromUtf8("/maske é.png");
  cv::Mat maskImage(12, 16, CV_8UC3, cv::Scalar(0, 0, 0));
  maskImage(cv::Rect(4, 2, 8, 6)).setTo(cv::Scalar(128, 128, 128));
  ASSERT_TRUE(fixtures::writeImage(maskFile, maskImage));

  const struct {
    const char* label;
    QString path;
    bool expectMask;
  } cases[] = {{"marker", QStringLiteral("(none selected)"), false},
               {"null", QString(), false},
               {"file", maskFile, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto tracker = scene.tracker(Params(), c.path);
    ASSERT_FALSE(tracker->background().empty());
    if (!c.expectMask) {
      EXPECT_TRUE(tracker->mask().empty());
      continue;
    }
    ASSERT_EQ(tracker->mask().type(), CV_8UC1);
    ASSERT_TRUE(sameSize(tracker->mask(), cv::Size(16, 12)));
    EXPECT_EQ(cv::countNonZero(tracker->mask()), 48);
    EXPECT_EQ(tracker->mask().at<uchar>(2, 4), 128);
    EXPECT_EQ(tracker->mask().at<uchar>(0, 0), 0);
  }
}

TEST(TrackerState, NewColourFactorRebuildsTheTemplates) {
  Scene scene(cv::Size(20, 20));
  // Pure blue: hue 120.
  scene.addModel("ant.png", fixtures::opaqueModel(2, 2, cv::Scalar(255, 0, 0)));
  Params params;
  params.colorFactor = 1.0;
  const auto tracker = scene.tracker(params);
  ASSERT_EQ(tracker->models().size(), 1u);

  EXPECT_FLOAT_EQ(tracker->models()[0].cloud[0].z, 120.0f);

  TrackerOptions options = tracker->options();
  options.colorFactor = 0.5;
  ASSERT_TRUE(tracker->setOptions(options));
  EXPECT_DOUBLE_EQ(tracker->options().colorFactor, 0.5);
  EXPECT_FLOAT_EQ(tracker->models()[0].cloud[0].z, 60.0f);
}

// Every key the tracker takes without rebuilding its templates comes back from options(): a key
// that takeCycleOptions or options() forgets would silently run with its default.
TEST(TrackerState, OptionsComeBackAsTheyWereSet) {
  Scene scene(cv::Size(20, 20));
  scene.addModel("ant.png", fixtures::opaqueModel(2, 2, cv::Scalar(255, 0, 0)));
  const auto tracker = scene.tracker(Params());
  TrackerOptions wanted = tracker->options();
  for (const NumberKey& key : numberKeys()) {
    // Resolution and colour factor rebuild the templates; their own test covers them.
    if (QString(key.key) == "resolutionAnal" || QString(key.key) == "colorfactor") continue;
    // An allowed value unlike the one in force.
    key.setIn(wanted, key.valueIn(wanted) == key.minimum ? key.maximum : key.minimum);
  }
  ASSERT_NE(wanted, tracker->options());
  ASSERT_TRUE(tracker->setOptions(wanted));
  EXPECT_EQ(tracker->options(), wanted);
  EXPECT_TRUE(tracker->options().predictMotion);
  EXPECT_TRUE(tracker->options().fixHeadTail);
}
