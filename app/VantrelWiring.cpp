/*
 * Connects the form's controls to the window's slots and turns each change into a change of the
 * tracker's options or its overlay. Tracking parameters go through changeOptions(), which needs
 * chosen inputs and a tracker; the view switches go through changeOverlay(), which needs the
 * window to be ready to track. connectUI() makes the connections that need code, while the slots
 * named on_<object>_<signal> are mostly connected by name in setupUi. A spin box with a slider
 * therefore has two receivers, one for the tracker and one that moves the slider.
 */
#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "Vantrel.h"

namespace {

// The view switches and the registration controls write only into a tracker that the last
// readiness check vouched for.
bool mayWriteView(const Vantrel& window) { return window.readyToTrack && window.currentTracker(); }

}  // namespace

// Must run after setupUi, whose widgets it uses, and once only: a second call would add the menu
// entries again and make each slot run twice per signal.
void Vantrel::connectUI() {
  ui.stopButton->setEnabled(false);
  ui.saveKRDButton->setEnabled(false);
  // Set before the toggled connection at the end of this function, so this reset does not run
  // passLiveOverlaySwitches().
  ui.subtractioncheckBox->setChecked(false);
  ui.resetButton->setEnabled(false);

  connect(ui.stopButton, &QPushButton::clicked, this, &Vantrel::toggleTracking);
  connect(ui.saveKRDButton, &QPushButton::clicked, this, &Vantrel::saveKRD);
  connect(ui.resetButton, &QPushButton::clicked, this, &Vantrel::icpReset);

  // The pointer type admits slots without parameters; the bool that clicked carries is dropped by
  // the connection.
  const std::pair<QPushButton*, void (Vantrel::*)()> fileButtons[] = {
      {ui.backgroundButton, &Vantrel::loadBackgroundFile},
      {ui.videoButton, &Vantrel::loadVideoFile},
      {ui.modelButton, &Vantrel::loadModelFile},
      {ui.maskButton, &Vantrel::chooseMaskFile},
      {ui.projectDirectoryButton, &Vantrel::chooseProjectDirectory},
  };
  for (const auto& [button, slot] : fileButtons) {
    button->setEnabled(true);
    connect(button, &QPushButton::clicked, this, slot);
  }

  // These connections carry the numbers to the tracker. The sliders are moved by separate slots
  // further down, so removing a connection here would leave a slider following its box while the
  // tracker keeps the old value.
  connect(ui.bgSubThresholdSpinBox, &QSpinBox::valueChanged, this,
          &Vantrel::bgThresholdSpinValueChanged);
  connect(ui.healthyPercentageThresholdSpinBox, &QSpinBox::valueChanged, this,
          &Vantrel::blobBirthAreaThresholdValueChanged);
  connect(ui.resolutionSpinBox, &QSpinBox::valueChanged, this,
          &Vantrel::resolutionFractionValueChanged);
  connect(ui.trackdistanceSpinBox, &QSpinBox::valueChanged, this,
          &Vantrel::trackdistanceValueChanged);
  connect(ui.trackdeathSpinBox, &QSpinBox::valueChanged, this, &Vantrel::trackDeathValueChanged);
  connect(ui.separationSpinBox, &QSpinBox::valueChanged, this, &Vantrel::separationValueChanged);

  connect(ui.actionLoad_Settings, &QAction::triggered, this, &Vantrel::loadSettings);
  connect(ui.actionLoad_Defaults, &QAction::triggered, this, &Vantrel::loadDefaults);
  connect(ui.actionSave_All, &QAction::triggered, this, &Vantrel::saveSettings);
  // The filters take effect from the next frame.
  for (QSpinBox* filter : {ui.blurspinBox, ui.dilatespinbox})
    connect(filter, &QSpinBox::valueChanged, this, [this] {
      // Both filters are read again whichever box changed, so one function serves the two signals.
      changeOptions([this](TrackerOptions& options) {
        options.blur = ui.blurspinBox->value();
        options.dilate = ui.dilatespinbox->value();
      });
    });
  // So do the known number of animals and the scale (which only the results use).
  connect(ui.animalsSpinBox, &QSpinBox::valueChanged, this, [this](int animals) {
    changeOptions([animals](TrackerOptions& options) { options.animalCount = animals; });
  });
  connect(ui.pixelsPerMmSpinBox, &QDoubleSpinBox::valueChanged, this, [this](double scale) {
    changeOptions([scale](TrackerOptions& options) { options.pixelsPerMm = scale; });
  });
  // So do the identity rules.
  const auto passIdentityRules = [this] {
    // The seven rules are handed over in one change whichever control fired, so the tracker gets
    // the set as the form shows it. A new rule needs a line here and an entry in the connections
    // below.
    changeOptions([this](TrackerOptions& options) {
      options.recheckIdFrames = ui.recheckIDspinBox->value();
      options.allowDuplicateTypes = ui.DuplicatescheckBox->isChecked();
      options.predictMotion = ui.predictcheckBox->isChecked();
      options.fixHeadTail = ui.headtailcheckBox->isChecked();
      options.reacquireLost = ui.reacquirecheckBox->isChecked();
      options.birthFromGroups = ui.birthgroupscheckBox->isChecked();
      options.shareBlobs = ui.shareblobscheckBox->isChecked();
    });
  };
  connect(ui.recheckIDspinBox, &QSpinBox::valueChanged, this, passIdentityRules);
  for (QCheckBox* rule : {ui.DuplicatescheckBox, ui.predictcheckBox, ui.headtailcheckBox,
                          ui.reacquirecheckBox, ui.birthgroupscheckBox, ui.shareblobscheckBox})
    connect(rule, &QCheckBox::toggled, this, passIdentityRules);

  // Settings derived from the chosen inputs, put into the controls; the user can still change them.
  QAction* suggest = ui.menuSettings->addAction(tr("Suggest Settings"));
  suggest->setObjectName(QStringLiteral("actionSuggest_Settings"));
  // setupUi has already connected slots by name when this action is created, so actions made here
  // need an explicit connect.
  connect(suggest, &QAction::triggered, this, &Vantrel::suggestSettingsForInputs);

  // Inputs made from the chosen video, for recordings without a picture of the empty arena.
  QMenu* inputs = ui.menuBar->addMenu(tr("Inputs"));
  inputs->setObjectName(QStringLiteral("menuInputs"));
  QAction* makeBackground = inputs->addAction(tr("Make Background from Video"));
  makeBackground->setObjectName(QStringLiteral("actionMake_Background"));
  connect(makeBackground, &QAction::triggered, this, &Vantrel::makeBackgroundFromVideo);
  QAction* findDish = inputs->addAction(tr("Find Dish"));
  findDish->setObjectName(QStringLiteral("actionFind_Dish"));
  connect(findDish, &QAction::triggered, this, &Vantrel::findDishInBackground);
  QAction* makeModels = inputs->addAction(tr("Make Models from Video"));
  makeModels->setObjectName(QStringLiteral("actionMake_Models_from_Video"));
  connect(makeModels, &QAction::triggered, this, &Vantrel::makeModelsFromVideo);
  // Inputs drawn by hand over a frame of the video.
  inputs->addSeparator();
  QAction* drawMaskAction = inputs->addAction(tr("Draw Mask"));
  drawMaskAction->setObjectName(QStringLiteral("actionDraw_Mask"));
  connect(drawMaskAction, &QAction::triggered, this, &Vantrel::drawMask);
  QAction* cutModel = inputs->addAction(tr("Cut Model from Frame"));
  cutModel->setObjectName(QStringLiteral("actionCut_Model_from_Frame"));
  connect(cutModel, &QAction::triggered, this, &Vantrel::cutModelFromFrame);

  // trajectories.png and occupancy.png of the tracks so far, into the project's result folder.
  QAction* plots = ui.menuSettings->addAction(tr("Save Plots"));
  plots->setObjectName(QStringLiteral("actionSave_Plots"));
  connect(plots, &QAction::triggered, this, &Vantrel::savePlots);

  // The mirror slot's name does not match the spin box's object name, so setupUi could not
  // connect it by name.
  connect(ui.healthyPercentageThresholdSpinBox, &QSpinBox::valueChanged, this,
          &Vantrel::on_blobBirthAreaThresholdSpinBox_valueChanged);

  // The three switches the overlay follows while the video plays: the tracker is told when they
  // change, it never reads the form.
  for (QAbstractButton* liveSwitch : {static_cast<QAbstractButton*>(ui.display_pushButton),
                                      static_cast<QAbstractButton*>(ui.textCheckBox),
                                      static_cast<QAbstractButton*>(ui.subtractioncheckBox)})
    connect(liveSwitch, &QAbstractButton::toggled, this, &Vantrel::passLiveOverlaySwitches);
}

// Applies the three live switches to the session's overlay and, if there is one, to the preview
// tracker. It calls the session directly and not through changeOverlay(), so the readiness test of
// mayWriteView() does not hold it back.
void Vantrel::passLiveOverlaySwitches() {
  const auto passSwitches = [this](OverlayOptions& overlay) {
    overlay.display = ui.display_pushButton->isChecked();
    overlay.showText = ui.textCheckBox->isChecked();
    overlay.showSubtraction = ui.subtractioncheckBox->isChecked();
  };
  session_->changeOverlay(passSwitches);
  if (!previewTracker) return;
  // The preview's overlay is copied, changed in three fields and set again, so its other fields,
  // such as showTrails, keep their values.
  OverlayOptions overlay = previewTracker->overlayOptions();
  passSwitches(overlay);
  previewTracker->setOverlayOptions(overlay);
}

// True when video, background and model folder are chosen and a tracker exists; the mask is
// optional and not tested. Callers rely on the tracker part: resolutionFractionValueChanged() uses
// currentTracker() without a null test of its own after this check.
bool Vantrel::inputsChosen() const {
  return backgroundPath != noneSelected && videoPath != noneSelected && modelPath != noneSelected &&
         currentTracker() != nullptr;
}

// -- the one path from the controls into the tracker: a change to a copy of the options in
// force, handed over with setOptions, taking effect with the next frame --

bool Vantrel::changeOptions(const std::function<void(TrackerOptions&)>& change, QString* why) {
  // Returns false without writing to why, so an empty reason is possible on failure. Most slots
  // ignore the result: without inputs the new number simply stays in its control.
  if (!inputsChosen()) return false;
  return session_->changeOptions(change, why);
}

void Vantrel::changeOverlay(const std::function<void(OverlayOptions&)>& change) {
  // Without a ready tracker this does nothing, so the view slots below can call it at any time.
  if (mayWriteView(*this)) session_->changeOverlay(change);
}

// -- parameter slots --

void Vantrel::bgThresholdSpinValueChanged(int value) {
  if (!inputsChosen()) return;
  // When the spin box itself sent the value this changes nothing and emits nothing, so the slot
  // does not call itself again. After a direct call it brings the box in line, and the tracker
  // then gets the value as limited by the box's range.
  ui.bgSubThresholdSpinBox->setValue(value);
  changeOptions([this](TrackerOptions& o) { o.backgroundThreshold = ui.bgSubThresholdSpinBox->value(); });
}

void Vantrel::blobBirthAreaThresholdValueChanged() {
  const int percentage = ui.healthyPercentageThresholdSpinBox->value();
  // Zero is not passed on: going from 20 to 0 leaves the tracker at 20 although the box shows 0.
  if (percentage > 0) changeOptions([&](TrackerOptions& o) { o.modelDataThreshold = percentage; });
}

void Vantrel::resolutionFractionValueChanged() {
  if (!inputsChosen()) return;
  // The value is the denominator of the fraction: 8 means 1/8 and 1 means full size. The lower
  // bound keeps a zero from becoming 1/0.
  const int n = std::max(1, ui.resolutionSpinBox->value());
  // Read before the change, so that a refusal can name the resolution still in force: going from 8
  // to 16 without success reports 1/16 as not applied and 1/8 as kept.
  const int previousResolution = currentTracker()->options().resolution;
  QString why;
  try {
    // There are three outcomes: true means applied and shows no message, false leads to the
    // message at the end, and an exception while the models are rebuilt is reported as an engine
    // failure.
    const bool applied = changeOptions(
        [&](TrackerOptions& o) {
          o.resolution = n;
          // The templates carry the hue weighted by the colour factor the form shows now.
          o.colorFactor = ui.colorRegSpinBox->value();
        },
        &why);
    if (applied) return;
  } catch (const std::exception& e) {
    // The exception text is inserted last, so a percent marker inside it is not taken for a place
    // to fill.
    reportEngineFailure(tr("the models could not be rebuilt at resolution 1/%1: %2")
                            .arg(n)
                            .arg(QString::fromLocal8Bit(e.what())));
    return;
  }
  messageToStatusBar(tr("resolution 1/%1 not applied: the model folder does not give the same "
                        "models at this resolution (a model may be too small); the tracker "
                        "keeps 1/%2")
                         .arg(n)
                         .arg(previousResolution));
}

void Vantrel::trackdistanceValueChanged() {
  // The slot has no parameter, so the number is read from the control when the change is applied.
  changeOptions([this](TrackerOptions& o) { o.trackDistance = ui.trackdistanceSpinBox->value(); });
}

void Vantrel::trackDeathValueChanged() {
  // With the default of 17 from loadDefaults(), lostTrackLife becomes 17 here while the by-name
  // slot moves deathSlider to 17.
  changeOptions([this](TrackerOptions& o) { o.lostTrackLife = ui.trackdeathSpinBox->value(); });
}

void Vantrel::separationValueChanged() {
  changeOptions([this](TrackerOptions& o) { o.separation = ui.separationSpinBox->value(); });
}

// -- view switches --

void Vantrel::on_trackDistanceViewCheck_toggled(bool checked) {
  // This slot and its neighbours are found by the widget's object name; renaming the widget in the
  // form breaks the connection at run time without a compile error.
  changeOverlay([checked](OverlayOptions& o) { o.showTrackDistance = checked; });
}

void Vantrel::on_modelViewcheckBox_toggled(bool checked) {
  changeOverlay([checked](OverlayOptions& o) { o.showModel = checked; });
}

void Vantrel::on_showTrailscheckBox_toggled(bool checked) {
  changeOverlay([checked](OverlayOptions& o) { o.showTrails = checked; });
}

void Vantrel::on_showBoxcheckBox_toggled(bool checked) {
  changeOverlay([checked](OverlayOptions& o) { o.showBox = checked; });
}

void Vantrel::on_separationViewCheck_toggled(bool checked) {
  changeOverlay([checked](OverlayOptions& o) { o.showSeparation = checked; });
}

// -- registration controls --

void Vantrel::on_ICP_MaxIterspinBox_valueChanged(int value) {
  // Two checks apply: mayWriteView() asks for a ready tracker, then changeOptions() asks for the
  // chosen inputs.
  if (mayWriteView(*this)) changeOptions([value](TrackerOptions& o) { o.icpMaxIterations = value; });
}

void Vantrel::on_ICP_TransEpsilondoubleSpinBox_valueChanged(double value) {
  if (mayWriteView(*this))
    changeOptions([value](TrackerOptions& o) { o.icpTransformationEpsilon = value; });
}

void Vantrel::on_ICP_EuclideanDistdoubleSpinBox_valueChanged(double value) {
  if (mayWriteView(*this))
    changeOptions([value](TrackerOptions& o) { o.icpEuclideanDistance = value; });
}

// -- spin box and slider pairs: a slider follows only its user's drag (sliderMoved), never a
// programmatic setValue, so a pair cannot loop --

void Vantrel::on_bgSubThresholdSpinBox_valueChanged(int value) { ui.bgsubSlider->setValue(value); }

void Vantrel::on_bgsubSlider_sliderMoved(int position) {
  // Dragging to 70 sets the box to 70; its valueChanged then passes 70 to the tracker and calls
  // setValue(70) on the slider, which is already there. The drag slots of the other pairs work the
  // same way.
  ui.bgSubThresholdSpinBox->setValue(position);
}

void Vantrel::on_blobBirthAreaThresholdSpinBox_valueChanged(int value) {
  // The connection for this slot is made by hand in connectUI(); without it matchSlider would not
  // follow the box.
  ui.matchSlider->setValue(value);
}

void Vantrel::on_matchSlider_sliderMoved(int position) {
  // The box's signal reaches both blobBirthAreaThresholdValueChanged() and the mirror slot above,
  // so the drag needs no call into the tracker here.
  ui.healthyPercentageThresholdSpinBox->setValue(position);
}

void Vantrel::on_trackdeathSpinBox_valueChanged(int value) { ui.deathSlider->setValue(value); }

void Vantrel::on_deathSlider_sliderMoved(int position) { ui.trackdeathSpinBox->setValue(position); }

void Vantrel::on_separationSlider_sliderMoved(int position) {
  ui.separationSpinBox->setValue(position);
}

void Vantrel::on_separationSpinBox_valueChanged(int value) { ui.separationSlider->setValue(value); }

// searchSlider is the partner of the track distance box, although the names differ; both slots of
// the pair must name the same two widgets.
void Vantrel::on_trackdistanceSpinBox_valueChanged(int value) { ui.searchSlider->setValue(value); }

void Vantrel::on_searchSlider_sliderMoved(int position) {
  ui.trackdistanceSpinBox->setValue(position);
}

