#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <utility>

#include "Vantrel.h"

namespace {

// The view switches and the registration controls write only into a tracker that the last
// readiness check vouched for.
bool mayWriteView(const Vantrel& window) { return window.readyToTrack && window.tracker; }

}  // namespace

void Vantrel::connectUI() {
  ui.stopButton->setEnabled(false);
  ui.saveKRDButton->setEnabled(false);
  ui.subtractioncheckBox->setChecked(false);
  ui.resetButton->setEnabled(false);

  connect(ui.stopButton, &QPushButton::clicked, this, &Vantrel::toggleTracking);
  connect(ui.saveKRDButton, &QPushButton::clicked, this, &Vantrel::saveKRD);
  connect(ui.resetButton, &QPushButton::clicked, this, &Vantrel::icpReset);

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

  // The mirror slot's name does not match the spin box's object name, so setupUi could not
  // connect it by name.
  connect(ui.healthyPercentageThresholdSpinBox, &QSpinBox::valueChanged, this,
          &Vantrel::on_blobBirthAreaThresholdSpinBox_valueChanged);
}

bool Vantrel::inputsChosen() const {
  return backgroundPath != noneSelected && videoPath != noneSelected && modelPath != noneSelected &&
         tracker != nullptr;
}

// -- parameter slots: follow the controls into the tracker of the chosen inputs --

void Vantrel::bgThresholdSpinValueChanged(int value) {
  if (!inputsChosen()) return;
  ui.bgSubThresholdSpinBox->setValue(value);
  tracker->bgSubThreshold = static_cast<double>(ui.bgSubThresholdSpinBox->value());
}

void Vantrel::blobBirthAreaThresholdValueChanged() {
  if (!inputsChosen()) return;
  const int percentage = ui.healthyPercentageThresholdSpinBox->value();
  if (percentage > 0) tracker->healthyPercentageThreshold = percentage;
}

namespace {

QStringList modelNames(const std::vector<Model>& models) {
  QStringList names;
  for (const Model& model : models) names << model.name;
  return names;
}

}  // namespace

void Vantrel::resolutionFractionValueChanged() {
  if (!inputsChosen()) return;
  const int n = std::max(1, ui.resolutionSpinBox->value());
  // Everything a rebuild touches, so that a rebuild that fails or that would change the model
  // list leaves the tracker exactly as it was.
  const int previousResolution = tracker->resolution;
  const int previousFewest = tracker->fewestNumofModel;
  const int previousLargest = tracker->largestNumofModel;
  const double previousFactor = tracker->colorRegistrationFactor;
  const auto restore = [&] {
    tracker->resolution = previousResolution;
    tracker->fewestNumofModel = previousFewest;
    tracker->largestNumofModel = previousLargest;
    tracker->colorRegistrationFactor = previousFactor;
  };
  try {
    tracker->resolution = n;
    // The templates must be sampled like the detections, or registration compares clouds of
    // different densities.
    std::vector<Model> rebuilt = tracker->loadModelClouds(tracker->modelPath);
    // Tracks refer to their model by its place in the list. A model that comes out empty at the
    // new resolution (or a folder changed on disk) would shift the others and give every track
    // after it another kind's template and name.
    if (modelNames(rebuilt) != modelNames(tracker->models)) {
      restore();
      messageToStatusBar(tr("resolution 1/%1 not applied: the model folder does not give the same "
                            "models at this resolution (a model may be too small); the tracker "
                            "keeps 1/%2")
                             .arg(n)
                             .arg(previousResolution));
      return;
    }
    // create() keeps an image that already has this size and type.
    tracker->foregroundScaled.create(tracker->background.rows / n, tracker->background.cols / n,
                                     CV_8UC3);
    tracker->models = std::move(rebuilt);
  } catch (const std::exception& e) {
    restore();
    reportEngineFailure(tr("the models could not be rebuilt at resolution 1/%1: %2")
                            .arg(n)
                            .arg(QString::fromLocal8Bit(e.what())));
  }
}

void Vantrel::trackdistanceValueChanged() {
  if (!inputsChosen()) return;
  tracker->trackDistance = ui.trackdistanceSpinBox->value();
}

void Vantrel::trackDeathValueChanged() {
  if (!inputsChosen()) return;
  tracker->trackDeath = ui.trackdeathSpinBox->value();
}

void Vantrel::separationValueChanged() {
  if (!inputsChosen()) return;
  tracker->separation = ui.separationSpinBox->value();
}

// -- view switches --

void Vantrel::on_trackDistanceViewCheck_toggled(bool checked) {
  if (mayWriteView(*this)) tracker->showTrackDistance = checked;
}

void Vantrel::on_modelViewcheckBox_toggled(bool checked) {
  if (mayWriteView(*this)) tracker->showModel = checked;
}

void Vantrel::on_showTrailscheckBox_toggled(bool checked) {
  if (mayWriteView(*this)) tracker->showTrails = checked;
}

void Vantrel::on_showBoxcheckBox_toggled(bool checked) {
  if (mayWriteView(*this)) tracker->showBox = checked;
}

void Vantrel::on_separationViewCheck_toggled(bool checked) {
  if (mayWriteView(*this)) tracker->showSeparation = checked;
}

// -- registration controls --

void Vantrel::on_ICP_MaxIterspinBox_valueChanged(int value) {
  if (mayWriteView(*this)) tracker->icpMaxIterations = value;
}

void Vantrel::on_ICP_TransEpsilondoubleSpinBox_valueChanged(double value) {
  if (mayWriteView(*this)) tracker->icpTransformationEpsilon = value;
}

void Vantrel::on_ICP_EuclideanDistdoubleSpinBox_valueChanged(double value) {
  if (mayWriteView(*this)) tracker->icpEuclideanDistance = value;
}

// -- spin box and slider pairs: a slider follows only its user's drag (sliderMoved), never a
// programmatic setValue, so a pair cannot loop --

void Vantrel::on_bgSubThresholdSpinBox_valueChanged(int value) { ui.bgsubSlider->setValue(value); }

void Vantrel::on_bgsubSlider_sliderMoved(int position) {
  ui.bgSubThresholdSpinBox->setValue(position);
}

void Vantrel::on_blobBirthAreaThresholdSpinBox_valueChanged(int value) {
  ui.matchSlider->setValue(value);
}

void Vantrel::on_matchSlider_sliderMoved(int position) {
  ui.healthyPercentageThresholdSpinBox->setValue(position);
}

void Vantrel::on_trackdeathSpinBox_valueChanged(int value) { ui.deathSlider->setValue(value); }

void Vantrel::on_deathSlider_sliderMoved(int position) { ui.trackdeathSpinBox->setValue(position); }

void Vantrel::on_separationSlider_sliderMoved(int position) {
  ui.separationSpinBox->setValue(position);
}

void Vantrel::on_separationSpinBox_valueChanged(int value) { ui.separationSlider->setValue(value); }

void Vantrel::on_trackdistanceSpinBox_valueChanged(int value) { ui.searchSlider->setValue(value); }

void Vantrel::on_searchSlider_sliderMoved(int position) {
  ui.trackdistanceSpinBox->setValue(position);
}

// The live preview action is disabled in the form; the frame preview button does this job.
void Vantrel::on_actionLive_Preview_triggered() {}
