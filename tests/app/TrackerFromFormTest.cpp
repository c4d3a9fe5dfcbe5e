// The window's way of building a tracker: every option from its control.
#include <gtest/gtest.h>

#include "../tracking/TrackingFixtures.h"
#include "FormOptions.h"

using fixtures::Scene;

namespace {

// The controls are read during this call, so a test has to set them before it.
std::unique_ptr<ICPTracker> trackerFromForm(Scene& scene, float frameRate = 25.0f) {
  return std::make_unique<ICPTracker>(frameRate, scene.backgroundPath, scene.modelFolder,
                                      QString(), trackerOptionsFrom(scene.form.ui),
                                      overlayOptionsFrom(scene.form.ui));
}

}  // namespace

TEST(TrackerFromForm, StartsEmpty) {
  Scene scene(cv::Size(37, 23), cv::Scalar(10, 120, 200));
  // The model has to be in the folder before the tracker is built, because the count of one is
  // checked right after construction.
  scene.addModel("ant.png", fixtures::opaqueModel(6, 4));
  fixtures::apply(scene.form.ui, fixtures::Params());

  const auto tracker = trackerFromForm(scene);

  EXPECT_TRUE(tracker->tracks.empty());
  EXPECT_TRUE(tracker->deadTracks.empty());
  EXPECT_TRUE(tracker->detections().empty());
  EXPECT_EQ(tracker->detections().width, 0u);
  EXPECT_EQ(tracker->nextTrackId(), 0);
  EXPECT_EQ(tracker->models().size(), 1u);
  EXPECT_FLOAT_EQ(tracker->frameRate(), 25.0f);

  // The intermediate images start from the background, each with pixels of its own.
  EXPECT_TRUE(fixtures::identical(tracker->background(), scene.background));
  EXPECT_TRUE(fixtures::identical(tracker->visualizationImage(), scene.background));
  // A copied cv::Mat shares its pixels, so equal content is not enough: with one common buffer,
  // drawing into the visualization would also change the background.
  EXPECT_NE(tracker->visualizationImage().data, tracker->background().data);
  cv::Mat grey;
  // Channel order matters here: blue 10, green 120, red 200 gives grey 131, while the same numbers
  // taken as red, green, blue give 96.
  cv::cvtColor(scene.background, grey, cv::COLOR_BGR2GRAY);
  EXPECT_TRUE(fixtures::identical(tracker->foreground(), grey));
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
  // Despite its name, this control feeds modelDataThreshold, where the 45 is looked for below.
  ui.healthyPercentageThresholdSpinBox->setValue(45);
  ui.trackdeathSpinBox->setValue(12);
  ui.separationSpinBox->setValue(7);
  ui.trackdistanceSpinBox->setValue(33);
  ui.ICP_MaxIterspinBox->setValue(88);
  // 0.25, 512.5 and 2.5 are exact in binary, so the checks below are not blurred by rounding.
  ui.ICP_TransEpsilondoubleSpinBox->setValue(0.25);
  ui.ICP_EuclideanDistdoubleSpinBox->setValue(512.5);
  ui.colorRegSpinBox->setValue(2.5);

  // 12.5 differs from the helper's default of 25, so the check on frameRate shows that the
  // argument gets through.
  const auto built = trackerFromForm(scene, 12.5f);
  const ICPTracker& tracker = *built;

  EXPECT_FALSE(tracker.overlayOptions().showTrackDistance);
  EXPECT_TRUE(tracker.overlayOptions().showSeparation);
  EXPECT_FALSE(tracker.overlayOptions().showModel);
  EXPECT_TRUE(tracker.overlayOptions().showTrails);
  EXPECT_FALSE(tracker.overlayOptions().showBox);
  EXPECT_EQ(tracker.options().resolution, 3);
  // The control holds a whole number and the option a double, so 71 is compared as 71.0.
  EXPECT_DOUBLE_EQ(tracker.options().backgroundThreshold, 71.0);
  EXPECT_EQ(tracker.options().modelDataThreshold, 45);
  EXPECT_EQ(tracker.options().lostTrackLife, 12);
  EXPECT_EQ(tracker.options().separation, 7);
  EXPECT_EQ(tracker.options().trackDistance, 33);
  EXPECT_EQ(tracker.options().icpMaxIterations, 88);
  EXPECT_DOUBLE_EQ(tracker.options().icpTransformationEpsilon, 0.25);
  EXPECT_DOUBLE_EQ(tracker.options().icpEuclideanDistance, 512.5);
  EXPECT_DOUBLE_EQ(tracker.options().colorFactor, 2.5);
  EXPECT_FLOAT_EQ(tracker.frameRate(), 12.5f);
  EXPECT_EQ(tracker.inputs().models, scene.modelFolder);
}
