// The window's controls: which are usable at start, which values reach the tracker and when,
// how each spin box and its slider follow each other, and what a resolution change rebuilds.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <vector>

#include "WindowFixtures.h"

using namespace windowtest;

namespace {

// A control that writes one tracker member: how to change it, what it then shows and what the
// tracker holds.
struct Route {
  // Printed with a failed comparison, because the loops over the routes share the same assertions
  // and the functions below cannot say which control they belong to.
  const char* name;
  // Gets the form at call time instead of holding a widget, so one table serves the window of each
  // test.
  std::function<void(Ui::VantrelClass&)> change;
  // This and held return double for check boxes, integers and decimals alike, so one exact
  // EXPECT_EQ can compare them. A checked box counts as 1.0, an unchecked one as 0.0.
  std::function<double(const Ui::VantrelClass&)> shown;
  std::function<double(const ICPTracker&)> held;
};

// Captures a pointer to member, not a widget: the check box is looked up in whichever form is
// passed later. Flipping the state, instead of setting it, guarantees a change whatever the box
// showed before.
std::function<void(Ui::VantrelClass&)> toggle(QCheckBox* Ui_VantrelClass::*box) {
  return [box](Ui::VantrelClass& ui) { (ui.*box)->toggle(); };
}
std::function<double(const Ui::VantrelClass&)> checked(QCheckBox* Ui_VantrelClass::*box) {
  return [box](const Ui::VantrelClass& ui) { return (ui.*box)->isChecked() ? 1.0 : 0.0; };
}
template <typename Box>
std::function<void(Ui::VantrelClass&)> step(Box* Ui_VantrelClass::*box) {
  // The direction depends on the current value, which keeps small values from being stepped down
  // into the lower limit. With a single step of 1, 17 becomes 14 and 4 becomes 7. stepBy counts in
  // the box's own single steps, so a decimal box moves by three of those, not by 3.0.
  return [box](Ui::VantrelClass& ui) { (ui.*box)->stepBy((ui.*box)->value() > 5 ? -3 : 3); };
}
template <typename Box>
std::function<double(const Ui::VantrelClass&)> valueOf(Box* Ui_VantrelClass::*box) {
  return [box](const Ui::VantrelClass& ui) { return static_cast<double>((ui.*box)->value()); };
}
template <typename Member>
std::function<double(const ICPTracker&)> option(Member TrackerOptions::*m) {
  // Reads the options anew at each call, so the result is what the tracker holds at that moment
  // and not a copy from when the table was built. The cast to double is exact for int and bool
  // members.
  return [m](const ICPTracker& t) { return static_cast<double>(t.options().*m); };
}
std::function<double(const ICPTracker&)> layer(bool OverlayOptions::*m) {
  return [m](const ICPTracker& t) { return t.overlayOptions().*m ? 1.0 : 0.0; };
}

using U = Ui::VantrelClass;

// Written whenever the inputs are chosen and a tracker exists.
const std::vector<Route>& parameterRoutes() {
  // Built on the first call and kept for the whole run. That is possible because the entries hold
  // only pointers to members and nothing of a particular window or tracker.
  static const std::vector<Route> routes{
      {"bgSubThreshold", step(&U::bgSubThresholdSpinBox), valueOf(&U::bgSubThresholdSpinBox),
       option(&TrackerOptions::backgroundThreshold)},
      {"healthyPercentageThreshold", step(&U::healthyPercentageThresholdSpinBox),
       valueOf(&U::healthyPercentageThresholdSpinBox),
       option(&TrackerOptions::modelDataThreshold)},
      {"trackDistance", step(&U::trackdistanceSpinBox), valueOf(&U::trackdistanceSpinBox),
       option(&TrackerOptions::trackDistance)},
      {"trackDeath", step(&U::trackdeathSpinBox), valueOf(&U::trackdeathSpinBox),
       option(&TrackerOptions::lostTrackLife)},
      {"separation", step(&U::separationSpinBox), valueOf(&U::separationSpinBox),
       option(&TrackerOptions::separation)},
      {"resolution", step(&U::resolutionSpinBox), valueOf(&U::resolutionSpinBox),
       option(&TrackerOptions::resolution)},
  };
  return routes;
}

// Written only while the last readiness check passed.
const std::vector<Route>& viewRoutes() {
  // Grouped by the condition under which a change is passed on, not by the structure written: the
  // last three entries go to TrackerOptions, like the parameters, yet share the condition of the
  // overlay switches.
  static const std::vector<Route> routes{
      {"showTrackDistance", toggle(&U::trackDistanceViewCheck), checked(&U::trackDistanceViewCheck),
       layer(&OverlayOptions::showTrackDistance)},
      {"showModel", toggle(&U::modelViewcheckBox), checked(&U::modelViewcheckBox),
       layer(&OverlayOptions::showModel)},
      {"showTrails", toggle(&U::showTrailscheckBox), checked(&U::showTrailscheckBox),
       layer(&OverlayOptions::showTrails)},
      {"showBox", toggle(&U::showBoxcheckBox), checked(&U::showBoxcheckBox),
       layer(&OverlayOptions::showBox)},
      {"showSeparation", toggle(&U::separationViewCheck), checked(&U::separationViewCheck),
       layer(&OverlayOptions::showSeparation)},
      {"icpMaxIterations", step(&U::ICP_MaxIterspinBox), valueOf(&U::ICP_MaxIterspinBox),
       option(&TrackerOptions::icpMaxIterations)},
      {"icpTransformationEpsilon", step(&U::ICP_TransEpsilondoubleSpinBox),
       valueOf(&U::ICP_TransEpsilondoubleSpinBox), option(&TrackerOptions::icpTransformationEpsilon)},
      {"icpEuclideanDistance", step(&U::ICP_EuclideanDistdoubleSpinBox),
       valueOf(&U::ICP_EuclideanDistdoubleSpinBox), option(&TrackerOptions::icpEuclideanDistance)},
  };
  return routes;
}

// GoogleTest creates a new fixture for each test, so no test sees the files of another. As a
// member, dir also outlives the window declared in a test's body, so it is still there while that
// window is destroyed.
class WiringTest : public WindowTest {
 protected:
  TempDir dir;
};

TEST_F(WiringTest, OnlyTheFileButtonsAreUsableAtStart) {
  Vantrel window;
  const Ui::VantrelClass& ui = window.form();

  for (const QPushButton* button : {ui.stopButton, ui.saveKRDButton, ui.resetButton})
    EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
  for (const QPushButton* button : {ui.backgroundButton, ui.videoButton, ui.modelButton,
                                    ui.maskButton, ui.projectDirectoryButton})
    EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
  EXPECT_FALSE(ui.subtractioncheckBox->isChecked());
}

TEST_F(WiringTest, WithoutATrackerAParameterChangeMovesOnlyTheControlAndItsSlider) {
  const ArenaFiles arena = writeArena(dir.file("arena"));
  Vantrel window;
  Ui::VantrelClass& ui = window.form();
  // Chosen but unusable inputs: the check fails and no tracker is built.
  window.videoPath = dir.file("missing.avi");
  window.backgroundPath = dir.file("missing.png");
  window.modelPath = dir.file("missing");
  // The paths above are assigned straight to the members, so the check has to be started by hand.
  window.loadNewTracker();
  ASSERT_EQ(window.currentTracker(), nullptr);

  // Runs each parameter's change handler while there is no tracker to write to. The two boxes set
  // afterwards get known values, so that their sliders can be compared with plain numbers.
  for (const Route& route : parameterRoutes()) route.change(ui);
  ui.bgSubThresholdSpinBox->setValue(120);
  ui.healthyPercentageThresholdSpinBox->setValue(45);

  EXPECT_EQ(ui.bgsubSlider->value(), 120);
  EXPECT_EQ(ui.matchSlider->value(), 45);
  EXPECT_EQ(window.currentTracker(), nullptr);

  // The controls were changed before this tracker existed, so the comparison below shows that a
  // new tracker takes over what the controls show, not just later changes.
  useInputs(window, arena);
  ASSERT_NE(window.currentTracker(), nullptr);
  for (const Route& route : parameterRoutes())
    EXPECT_EQ(route.held(*window.currentTracker()), route.shown(ui)) << route.name;
}

TEST_F(WiringTest, AfterAFailedCheckParametersStillReachTheTrackerButViewSwitchesDoNot) {
  const ArenaFiles arena = writeArena(dir.file("arena"));
  Vantrel window;
  Ui::VantrelClass& ui = window.form();
  useInputs(window, arena);
  ASSERT_TRUE(window.readyToTrack);
  const ICPTracker& tracker = *window.currentTracker();

  // Each view control is moved once while ready, which leaves tracker and control equal. The last
  // loop of this test relies on that equality as its starting point.
  for (const Route& route : viewRoutes()) {
    route.change(ui);
    EXPECT_EQ(route.held(tracker), route.shown(ui)) << route.name << " while ready";
  }

  // Only the background becomes unusable; the other inputs stay. The failed check must leave the
  // existing tracker in place, and the pointer comparison below also guards the reference taken
  // above, which the loops go on using.
  window.backgroundPath = dir.file("missing.png");
  window.loadNewTracker();
  ASSERT_FALSE(window.readyToTrack);
  ASSERT_EQ(window.currentTracker(), &tracker);

  for (const Route& route : parameterRoutes()) {
    route.change(ui);
    EXPECT_EQ(route.held(tracker), route.shown(ui)) << route.name;
  }
  for (const Route& route : viewRoutes()) {
    // The tracker still holds what the control showed after the first loop, so one more change
    // must make the two differ. A box switched to 1.0 while ready now shows 0.0, and the tracker
    // must stay at 1.0.
    const double before = route.held(tracker);
    route.change(ui);
    EXPECT_NE(route.shown(ui), before) << route.name;
    EXPECT_EQ(route.held(tracker), before) << route.name;
  }
}

// Moves a slider the way a mouse drag does: sliderMoved is emitted only while it is held down.
void drag(QSlider* slider, int position) {
  slider->setSliderDown(true);
  // QAbstractSlider ignores a position equal to the current one and emits nothing. The dragged
  // value of a Pair must therefore differ from its sliderAfterTyping.
  slider->setSliderPosition(position);
  slider->setSliderDown(false);
}

// One spin box and slider with the expected result in both directions. The results are listed
// apart from the inputs because the two ranges can differ: typing 5000 leaves the search slider at
// 1000, and dragging the match slider to 0 leaves its spin box at 1.
struct Pair {
  QSpinBox* U::*spinBox;
  QSlider* U::*slider;
  int typed, sliderAfterTyping;
  int dragged, spinBoxAfterDrag;
};

TEST_F(WiringTest, SpinBoxesAndSlidersFollowEachOtherIntoTheTracker) {
  const ArenaFiles arena = writeArena(dir.file("arena"));
  Vantrel window;
  Ui::VantrelClass& ui = window.form();
  useInputs(window, arena);
  ASSERT_TRUE(window.readyToTrack);
  const ICPTracker& tracker = *window.currentTracker();

  const Pair pairs[] = {
      {&U::bgSubThresholdSpinBox, &U::bgsubSlider, 200, 200, 30, 30},
      {&U::healthyPercentageThresholdSpinBox, &U::matchSlider, 45, 45, 0, 1},
      {&U::trackdistanceSpinBox, &U::searchSlider, 5000, 1000, 400, 400},
      {&U::trackdeathSpinBox, &U::deathSlider, 500, 99, 12, 12},
      {&U::separationSpinBox, &U::separationSlider, 50, 50, 7, 7},
  };
  for (const Pair& pair : pairs) {
    QSpinBox* spinBox = ui.*pair.spinBox;
    QSlider* slider = ui.*pair.slider;
    SCOPED_TRACE(spinBox->objectName().toStdString());

    // Typing comes first and the drag second, so the values left for the checks after the loop are
    // those of the drags.
    spinBox->setValue(pair.typed);
    EXPECT_EQ(slider->value(), pair.sliderAfterTyping);

    drag(slider, pair.dragged);
    EXPECT_EQ(spinBox->value(), pair.spinBoxAfterDrag);
  }

  EXPECT_EQ(tracker.options().backgroundThreshold, 30.0);
  // The slider was dragged to 0, but the tracker holds 1: what counts is the value the spin box
  // accepted, not the slider's position.
  EXPECT_EQ(tracker.options().modelDataThreshold, 1);
  EXPECT_EQ(tracker.options().trackDistance, 400);
  EXPECT_EQ(tracker.options().lostTrackLife, 12);
  EXPECT_EQ(tracker.options().separation, 7);
}

TEST_F(WiringTest, KeyboardOrWheelOnASliderMovesOnlyTheSlider) {
  const ArenaFiles arena = writeArena(dir.file("arena"));
  Vantrel window;
  Ui::VantrelClass& ui = window.form();
  useInputs(window, arena);
  ASSERT_TRUE(window.readyToTrack);
  const ICPTracker& tracker = *window.currentTracker();
  // Copies the five values into a vector, since the options themselves may change later. One
  // comparison at the end then covers all the pairs.
  auto held = [&] {
    const TrackerOptions& o = tracker.options();
    return std::vector<int>{o.backgroundThreshold, o.modelDataThreshold, o.trackDistance,
                            o.lostTrackLife, o.separation};
  };
  const std::vector<int> heldBefore = held();

  const std::pair<QSlider*, QSpinBox*> pairs[] = {
      {ui.bgsubSlider, ui.bgSubThresholdSpinBox},
      {ui.matchSlider, ui.healthyPercentageThresholdSpinBox},
      {ui.searchSlider, ui.trackdistanceSpinBox},
      {ui.deathSlider, ui.trackdeathSpinBox},
      {ui.separationSlider, ui.separationSpinBox},
  };
  for (const auto& [slider, spinBox] : pairs) {
    SCOPED_TRACE(slider->objectName().toStdString());
    const int spinBoxBefore = spinBox->value();
    const int sliderBefore = slider->value();

    // The right arrow moves a slider by one single step without holding it down, so valueChanged
    // is emitted but sliderMoved is not.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), sliderBefore + 1);

    const QPointF centre(slider->width() / 2.0, slider->height() / 2.0);
    // An angle of 120 is one notch of a common wheel. How far a notch moves the slider depends on
    // the system's scroll line setting, so the check below asks only for a further increase.
    QWheelEvent wheel(centre, slider->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    EXPECT_GT(slider->value(), sliderBefore + 1);

    EXPECT_EQ(spinBox->value(), spinBoxBefore);
  }
  EXPECT_EQ(held(), heldBefore);
}

TEST_F(WiringTest, ResolutionChangeRebuildsModelsAndForegroundScaled) {
  ArenaFiles arena = writeArena(dir.file("arena"));
  // One fully opaque 32 x 16 model, so that the template's point count is known at any
  // resolution that divides it.
  arena.models = dir.file("block");
  QDir(dir.path()).mkdir(QStringLiteral("block"));
  // cv::Mat takes rows before columns, so this is 16 high and 32 wide. The fourth channel is
  // alpha, and 255 makes each pixel opaque.
  ASSERT_TRUE(cv::imwrite(local(arena.models + "/block.png"),
                          cv::Mat(16, 32, CV_8UC4, cv::Scalar(40, 60, 200, 255))));
  Vantrel window;
  useInputs(window, arena);
  ASSERT_TRUE(window.readyToTrack);
  ICPTracker& tracker = *window.currentTracker();
  // The counts rest on this starting value: 32 / 8 by 16 / 8 gives 4 x 2 = 8 points. At resolution
  // 4 the same block gives 8 x 4 = 32.
  ASSERT_EQ(tracker.options().resolution, 8);
  ASSERT_EQ(tracker.models().size(), 1u);
  EXPECT_EQ(tracker.models()[0].cloud.size(), 4u * 2u);

  // The change is handled before setValue returns, so the results can be read at once, through the
  // same tracker reference.
  window.form().resolutionSpinBox->setValue(4);

  EXPECT_EQ(tracker.options().resolution, 4);
  ASSERT_EQ(tracker.models().size(), 1u);
  EXPECT_EQ(tracker.models()[0].cloud.size(), 8u * 4u);
  EXPECT_EQ(tracker.foregroundScaled().rows, 480 / 4);
  EXPECT_EQ(tracker.foregroundScaled().cols, 640 / 4);
  EXPECT_EQ(tracker.foregroundScaled().type(), CV_8UC3);

  // An image that already has the size and type is kept as it is.
  const uchar* pixels = tracker.foregroundScaled().data;
  // Called directly because setting the box to 4 again would emit no signal. An unchanged data
  // pointer shows that the pixel buffer was not allocated anew.
  window.resolutionFractionValueChanged();
  EXPECT_EQ(tracker.foregroundScaled().data, pixels);
}

// A model that comes out empty at the new resolution would shift the others in the list, and
// tracks, which refer to their model by its place, would take another kind's template and name.
TEST_F(WiringTest, ResolutionThatLosesAModelIsRefusedAndTheTrackerKeptAsItWas) {
  ArenaFiles arena = writeArena(dir.file("arena"));
  arena.models = dir.file("kinds");
  QDir(dir.path()).mkdir(QStringLiteral("kinds"));
  // "a_speck.png" is one opaque pixel at an odd place: sampled every 4th pixel it vanishes.
  cv::Mat speck(8, 8, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  // Sampling every 4th pixel visits rows and columns 0 and 4, so row 3, column 3 is missed. The
  // file name sorts before the block's, so losing this model would move the block from place 1 to
  // place 0.
  speck.at<cv::Vec4b>(3, 3) = cv::Vec4b(40, 60, 200, 255);
  ASSERT_TRUE(cv::imwrite(local(arena.models + "/a_speck.png"), speck));
  ASSERT_TRUE(cv::imwrite(local(arena.models + "/b_block.png"),
                          cv::Mat(16, 32, CV_8UC4, cv::Scalar(40, 60, 200, 255))));
  Vantrel window;
  // Must come before the inputs are chosen: at resolution 1 every pixel is sampled, so the tracker
  // starts with both models.
  window.form().resolutionSpinBox->setValue(1);
  useInputs(window, arena);
  ASSERT_TRUE(window.readyToTrack);
  ICPTracker& tracker = *window.currentTracker();
  ASSERT_EQ(tracker.models().size(), 2u);
  const int fewest = tracker.fewestModelPoints();

  window.form().resolutionSpinBox->setValue(4);

  // A refusal must leave nothing half changed. The block still has its 32 x 16 = 512 points; had
  // only the templates been rebuilt, it would have 8 x 4 = 32.
  EXPECT_EQ(tracker.options().resolution, 1);
  ASSERT_EQ(tracker.models().size(), 2u);
  EXPECT_EQ(tracker.models()[0].name, QStringLiteral("a_speck.png"));
  EXPECT_EQ(tracker.models()[1].cloud.size(), 32u * 16u);
  EXPECT_EQ(tracker.fewestModelPoints(), fewest);
  EXPECT_TRUE(window.statusBar()->currentMessage().contains("not applied"));
}

TEST_F(WiringTest, LoadDefaultsReachTheTracker) {
  const ArenaFiles arena = writeArena(dir.file("arena"));
  Vantrel window;
  Ui::VantrelClass& ui = window.form();
  useInputs(window, arena);
  ASSERT_TRUE(window.readyToTrack);
  // Resolution and separation start at their default values; move them away first.
  ui.resolutionSpinBox->setValue(3);
  ui.separationSpinBox->setValue(9);
  // The box starts unchecked, so it is checked here to make its return to unchecked visible.
  ui.subtractioncheckBox->setChecked(true);
  const ICPTracker& tracker = *window.currentTracker();

  ui.actionLoad_Defaults->trigger();

  EXPECT_EQ(tracker.options().backgroundThreshold, 55.0);
  EXPECT_EQ(tracker.options().modelDataThreshold, 20);
  EXPECT_EQ(tracker.options().resolution, 8);
  EXPECT_EQ(tracker.options().trackDistance, 50);
  EXPECT_EQ(tracker.options().lostTrackLife, 17);
  EXPECT_EQ(tracker.options().separation, 4);
  EXPECT_FALSE(ui.subtractioncheckBox->isChecked());
  // The defaults are written into the running tracker; loading them must not replace it with a new
  // one.
  EXPECT_EQ(window.currentTracker(), &tracker);
}

}  // namespace
