#include "FormOptions.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <cstring>

namespace {

using Ui::VantrelClass;

// The control of each numeric key, by key name.
struct IntegerControl {
  const char* key;
  QSpinBox* VantrelClass::*control;
};
constexpr IntegerControl kIntegerControls[] = {
    {"bgsubthresh", &VantrelClass::bgSubThresholdSpinBox},
    {"blobbirth", &VantrelClass::healthyPercentageThresholdSpinBox},
    {"resolutionAnal", &VantrelClass::resolutionSpinBox},
    {"trackdist", &VantrelClass::trackdistanceSpinBox},
    {"trackdeath", &VantrelClass::trackdeathSpinBox},
    {"separation", &VantrelClass::separationSpinBox},
    {"icpmaxiterations", &VantrelClass::ICP_MaxIterspinBox},
    {"blur", &VantrelClass::blurspinBox},
    {"dilate", &VantrelClass::dilatespinbox},
    {"recheckid", &VantrelClass::recheckIDspinBox},
    {"animals", &VantrelClass::animalsSpinBox},
};

// Integer keys that hold 0 or 1, shown as a check box.
struct CheckControl {
  const char* key;
  QCheckBox* VantrelClass::*control;
};
constexpr CheckControl kCheckControls[] = {
    {"duplicatetypes", &VantrelClass::DuplicatescheckBox},
    {"predict", &VantrelClass::predictcheckBox},
    {"headtail", &VantrelClass::headtailcheckBox},
    {"reacquire", &VantrelClass::reacquirecheckBox},
    {"birthgroups", &VantrelClass::birthgroupscheckBox},
    {"shareblobs", &VantrelClass::shareblobscheckBox},
};

struct RealControl {
  const char* key;
  QDoubleSpinBox* VantrelClass::*control;
};
constexpr RealControl kRealControls[] = {
    {"icpeuclidean", &VantrelClass::ICP_EuclideanDistdoubleSpinBox},
    {"icpepsilon", &VantrelClass::ICP_TransEpsilondoubleSpinBox},
    {"colorfactor", &VantrelClass::colorRegSpinBox},
    {"pixelspermm", &VantrelClass::pixelsPerMmSpinBox},
};

// The control of each overlay switch (a check box, or the checkable display button).
QAbstractButton* switchButton(const VantrelClass& ui, bool OverlayOptions::*member) {
  if (member == &OverlayOptions::display) return ui.display_pushButton;
  if (member == &OverlayOptions::showTrackDistance) return ui.trackDistanceViewCheck;
  if (member == &OverlayOptions::showSeparation) return ui.separationViewCheck;
  if (member == &OverlayOptions::showModel) return ui.modelViewcheckBox;
  if (member == &OverlayOptions::showTrails) return ui.showTrailscheckBox;
  if (member == &OverlayOptions::showBox) return ui.showBoxcheckBox;
  if (member == &OverlayOptions::showText) return ui.textCheckBox;
  return ui.subtractioncheckBox;
}

QSpinBox* integerControl(const VantrelClass& ui, const char* key) {
  for (const IntegerControl& c : kIntegerControls)
    if (std::strcmp(c.key, key) == 0) return ui.*c.control;
  return nullptr;
}

QCheckBox* checkControl(const VantrelClass& ui, const char* key) {
  for (const CheckControl& c : kCheckControls)
    if (std::strcmp(c.key, key) == 0) return ui.*c.control;
  return nullptr;
}

QDoubleSpinBox* realControl(const VantrelClass& ui, const char* key) {
  for (const RealControl& c : kRealControls)
    if (std::strcmp(c.key, key) == 0) return ui.*c.control;
  return nullptr;
}

// Options the form has no control for are kept on the form as named properties, so that a value
// loaded from a settings file stays in force and is saved again.
QObject* optionStore(const VantrelClass& ui) { return ui.AdvancedgroupBox; }

QByteArray propertyName(const char* key) { return QByteArray("vantrelOption_") + key; }

constexpr bool OverlayOptions::*kAllSwitches[] = {
    &OverlayOptions::display,   &OverlayOptions::showTrackDistance, &OverlayOptions::showSeparation,
    &OverlayOptions::showModel, &OverlayOptions::showTrails,        &OverlayOptions::showBox,
    &OverlayOptions::showText,  &OverlayOptions::showSubtraction,
};

}  // namespace

TrackerOptions trackerOptionsFrom(const VantrelClass& ui) {
  TrackerOptions options;
  for (const NumberKey& key : numberKeys()) {
    if (QSpinBox* box = integerControl(ui, key.key)) {
      key.setIn(options, box->value());
      continue;
    }
    if (QCheckBox* box = checkControl(ui, key.key)) {
      key.setIn(options, box->isChecked() ? 1 : 0);
      continue;
    }
    if (QDoubleSpinBox* box = realControl(ui, key.key)) {
      // As the control shows it: the control keeps the key's decimals.
      options.*key.real = box->value();
      continue;
    }
    const QVariant kept = optionStore(ui)->property(propertyName(key.key).constData());
    if (!kept.isValid()) continue;
    if (key.whole())
      key.setIn(options, kept.toInt());
    else
      options.*key.real = kept.toDouble();
  }
  return options;
}

OverlayOptions overlayOptionsFrom(const VantrelClass& ui) {
  OverlayOptions overlay;
  for (bool OverlayOptions::*member : kAllSwitches)
    overlay.*member = switchButton(ui, member)->isChecked();
  return overlay;
}

void applyToForm(const TrackerOptions& options, const OverlayOptions& overlay, VantrelClass& ui) {
  for (const NumberKey& key : numberKeys()) {
    const double value = key.valueIn(options);
    if (QSpinBox* box = integerControl(ui, key.key)) {
      box->setValue(static_cast<int>(value));
      continue;
    }
    if (QCheckBox* box = checkControl(ui, key.key)) {
      box->setChecked(value != 0.0);
      continue;
    }
    if (QDoubleSpinBox* box = realControl(ui, key.key)) {
      box->setValue(value);
      continue;
    }
    optionStore(ui)->setProperty(propertyName(key.key).constData(),
                                 key.whole() ? QVariant(static_cast<int>(value)) : QVariant(value));
  }
  for (const SwitchKey& key : switchKeys())
    switchButton(ui, key.member)->setChecked(overlay.*key.member);
}

void writeSettingsKeys(QSettings& store, const VantrelClass& ui, const SettingsPaths& paths) {
  writeSettingsKeys(store, trackerOptionsFrom(ui), overlayOptionsFrom(ui), paths);
}

std::vector<OptionFinding> readSettingsKeys(QSettings& store, VantrelClass& ui,
                                            SettingsPaths& paths) {
  // The controls' own values are the defaults, so a missing or unusable key leaves them.
  TrackerOptions options = trackerOptionsFrom(ui);
  OverlayOptions overlay = overlayOptionsFrom(ui);
  std::vector<OptionFinding> findings = readSettingsKeys(store, options, overlay, paths);
  applyToForm(options, overlay, ui);
  return findings;
}

bool saveSettingsFile(const QString& fileName, const VantrelClass& ui, const SettingsPaths& paths,
                      QString* error) {
  return saveSettingsFile(fileName, trackerOptionsFrom(ui), overlayOptionsFrom(ui), paths, error);
}

bool loadSettingsFile(const QString& fileName, VantrelClass& ui, SettingsPaths& paths,
                      QString* error, std::vector<OptionFinding>* findings) {
  TrackerOptions options = trackerOptionsFrom(ui);
  OverlayOptions overlay = overlayOptionsFrom(ui);
  SettingsPaths read = paths;
  std::vector<OptionFinding> found;
  if (!loadSettingsFile(fileName, options, overlay, read, &found, error)) return false;
  applyToForm(options, overlay, ui);
  paths = read;
  if (findings) *findings = std::move(found);
  return true;
}
