// The window's way of building a tracker: every option from its control, the overlay cleared.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "../tracking/TrackingFixtures.h"

using fixtures::Scene;

TEST(TrackerFromForm, StartsEmptyWithATransparentOverlayOfTheBackgroundSize) {
  Scene scene(cv::Size(37, 23), cv::Scalar(10, 120, 200));
  scene.addModel("ant.png", fixtures::opaqueModel(6, 4));
  // Something visible on the label beforehand: construction must replace it.
  QPixmap previous(5, 5);
  previous.fill(Qt::red);
  scene.form.ui.visualizationLabel->setPixmap(previous);

  const auto tracker = scene.trackerFromForm();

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
  EXPECT_TRUE(fixtures::identical(tracker->background, scene.background));
  EXPECT_TRUE(fixtures::identical(tracker->differenceImage, scene.background));
  EXPECT_TRUE(fixtures::identical(tracker->visualizationImage, scene.background));
  EXPECT_NE(tracker->differenceImage.data, tracker->background.data);
  EXPECT_NE(tracker->visualizationImage.data, tracker->background.data);
  cv::Mat grey;
  cv::cvtColor(scene.background, grey, cv::COLOR_BGR2GRAY);
  EXPECT_TRUE(fixtures::identical(tracker->foreground, grey));
}

TEST(TrackerFromForm, TakesEveryParameterFromItsControl) {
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
