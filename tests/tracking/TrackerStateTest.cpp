#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "TrackingFixtures.h"

using fixtures::Params;
using fixtures::Scene;

namespace {

bool sameSize(const cv::Mat& image, cv::Size size) { return image.size() == size; }

bool identical(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

TEST(TrackerState, StartsEmptyWithATransparentOverlayOfTheBackgroundSize) {
  Scene scene(cv::Size(37, 23), cv::Scalar(10, 120, 200));
  scene.addModel("ant.png", fixtures::opaqueModel(6, 4));
  // Something visible on the label beforehand: construction must replace it.
  QPixmap previous(5, 5);
  previous.fill(Qt::red);
  scene.form.ui.visualizationLabel->setPixmap(previous);

  const auto tracker = scene.tracker();

  EXPECT_TRUE(tracker->tracks.empty());
  EXPECT_TRUE(tracker->deadTracks.empty());
  EXPECT_TRUE(tracker->data_cloud.empty());
  EXPECT_EQ(tracker->data_cloud.width, 0u);
  EXPECT_EQ(tracker->nextTrackId, 0);
  EXPECT_EQ(tracker->models.size(), 1u);
  EXPECT_FLOAT_EQ(tracker->frameRate, 25.0f);

  const QImage overlay =
      scene.form.ui.visualizationLabel->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(overlay.size(), QSize(37, 23));
  for (int y = 0; y < overlay.height(); ++y)
    for (int x = 0; x < overlay.width(); ++x)
      ASSERT_EQ(qAlpha(overlay.pixel(x, y)), 0) << "at " << x << "," << y;

  // The intermediate images start from the background, each with pixels of its own.
  EXPECT_TRUE(identical(tracker->background, scene.background));
  EXPECT_TRUE(identical(tracker->differenceImage, scene.background));
  EXPECT_TRUE(identical(tracker->visualizationImage, scene.background));
  EXPECT_NE(tracker->differenceImage.data, tracker->background.data);
  EXPECT_NE(tracker->visualizationImage.data, tracker->background.data);
  cv::Mat grey;
  cv::cvtColor(scene.background, grey, cv::COLOR_BGR2GRAY);
  EXPECT_TRUE(identical(tracker->foreground, grey));
}

TEST(TrackerState, TakesEveryParameterFromItsControl) {
  Scene scene(cv::Size(20, 20));
  auto& ui = scene.form.ui;
  // Distinct values everywhere, so that two swapped reads cannot pass.
  ui.trackDistanceViewCheck->setChecked(false);
  ui.separationViewCheck->setChecked(true);
  ui.modelViewcheckBox->setChecked(false);
  ui.showTrailscheckBox->setChecked(true);
  ui.showBoxcheckBox->setChecked(false);
  ui.resolutionSpinBox->setValue(3);
  ui.bgSubThresholdSpinBox->setValue(71);
  ui.healthyPercentageThresholdSpinBox->setValue(45);
  ui.trackdeathSpinBox->setValue(12);
  ui.separationSpinBox->setValue(7);
  ui.trackdistanceSpinBox->setValue(33);
  ui.ICP_MaxIterspinBox->setValue(88);
  ui.ICP_TransEpsilondoubleSpinBox->setValue(0.25);
  ui.ICP_EuclideanDistdoubleSpinBox->setValue(512.5);
  ui.colorRegSpinBox->setValue(2.5);

  const ICPTracker tracker(12.5f, scene.backgroundPath, scene.modelFolder, QString(), ui);

  EXPECT_FALSE(tracker.showTrackDistance);
  EXPECT_TRUE(tracker.showSeparation);
  EXPECT_FALSE(tracker.showModel);
  EXPECT_TRUE(tracker.showTrails);
  EXPECT_FALSE(tracker.showBox);
  EXPECT_EQ(tracker.resolution, 3);
  EXPECT_DOUBLE_EQ(tracker.bgSubThreshold, 71.0);
  EXPECT_EQ(tracker.healthyPercentageThreshold, 45);
  EXPECT_EQ(tracker.trackDeath, 12);
  EXPECT_EQ(tracker.separation, 7);
  EXPECT_EQ(tracker.trackDistance, 33);
  EXPECT_EQ(tracker.icpMaxIterations, 88);
  EXPECT_DOUBLE_EQ(tracker.icpTransformationEpsilon, 0.25);
  EXPECT_DOUBLE_EQ(tracker.icpEuclideanDistance, 512.5);
  EXPECT_DOUBLE_EQ(tracker.colorRegistrationFactor, 2.5);
  EXPECT_FLOAT_EQ(tracker.frameRate, 12.5f);
  EXPECT_FALSE(tracker.largeModelPoints);
  EXPECT_EQ(tracker.modelPath, scene.modelFolder);
}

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
    EXPECT_TRUE(sameSize(tracker->foregroundScaled, c.expected))
        << tracker->foregroundScaled.size();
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
    ASSERT_FALSE(tracker->background.empty());
    if (!c.expectMask) {
      EXPECT_TRUE(tracker->mask.empty());
      continue;
    }
    ASSERT_EQ(tracker->mask.type(), CV_8UC1);
    ASSERT_TRUE(sameSize(tracker->mask, cv::Size(16, 12)));
    EXPECT_EQ(cv::countNonZero(tracker->mask), 48);
    EXPECT_EQ(tracker->mask.at<uchar>(2, 4), 128);
    EXPECT_EQ(tracker->mask.at<uchar>(0, 0), 0);
  }
}

TEST(TrackerState, ColourFactorChangesOnlyWithARebuiltLibrary) {
  Scene scene(cv::Size(20, 20));
  // Pure blue: hue 120.
  scene.addModel("ant.png", fixtures::opaqueModel(2, 2, cv::Scalar(255, 0, 0)));
  Params params;
  params.colorFactor = 1.0;
  const auto tracker = scene.tracker(params);
  ASSERT_EQ(tracker->models.size(), 1u);

  scene.form.ui.colorRegSpinBox->setValue(0.5);
  EXPECT_DOUBLE_EQ(tracker->colorRegistrationFactor, 1.0);
  EXPECT_FLOAT_EQ(tracker->models[0].cloud[0].z, 120.0f);

  tracker->models = tracker->loadModelClouds(tracker->modelPath);
  EXPECT_DOUBLE_EQ(tracker->colorRegistrationFactor, 0.5);
  EXPECT_FLOAT_EQ(tracker->models[0].cloud[0].z, 60.0f);
}
