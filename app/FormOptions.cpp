#include "FormOptions.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <cstring>

namespace {

using Ui::VantrelClass;

template <auto member>
QWidget* controlOf(const VantrelClass& ui) {
  return ui.*member;
}

// Every option the form shows, and its control: a spin box for a number, a check box for a key
// that holds 0 or 1, a check box or the checkable display button for an overlay switch. The
// settings keys by name; the overlay switches by their member, with the key of those a settings
// file stores (null for the others).
struct Binding {
  const char* key;
  bool OverlayOptions::*overlaySwitch;
  QWidget* (*control)(const VantrelClass&);
};
constexpr Binding kBindings[] = {
    {"bgsubthresh", nullptr, controlOf<&VantrelClass::bgSubThresholdSpinBox>},
    {"blobbirth", nullptr, controlOf<&VantrelClass::healthyPercentageThresholdSpinBox>},
    {"resolutionAnal", nullptr, controlOf<&VantrelClass::resolutionSpinBox>},
    {"trackdist", nullptr, controlOf<&VantrelClass::trackdistanceSpinBox>},
    {"trackdeath", nullptr, controlOf<&VantrelClass::trackdeathSpinBox>},
    {"separation", nullptr, controlOf<&VantrelClass::separationSpinBox>},
    {"icpmaxiterations", nullptr, controlOf<&VantrelClass::ICP_MaxIterspinBox>},
    {"blur", nullptr, controlOf<&VantrelClass::blurspinBox>},
    {"dilate", nullptr, controlOf<&VantrelClass::dilatespinbox>},
    {"recheckid", nullptr, controlOf<&VantrelClass::recheckIDspinBox>},
    {"animals", nullptr, controlOf<&VantrelClass::animalsSpinBox>},
    {"duplicatetypes", nullptr, controlOf<&VantrelClass::DuplicatescheckBox>},
    {"predict", nullptr, controlOf<&VantrelClass::predictcheckBox>},
    {"headtail", nullptr, controlOf<&VantrelClass::headtailcheckBox>},
    {"reacquire", nullptr, controlOf<&VantrelClass::reacquirecheckBox>},
    {"birthgroups", nullptr, controlOf<&VantrelClass::birthgroupscheckBox>},
    {"shareblobs", nullptr, controlOf<&VantrelClass::shareblobscheckBox>},
    {"icpeuclidean", nullptr, controlOf<&VantrelClass::ICP_EuclideanDistdoubleSpinBox>},
    {"icpepsilon", nullptr, controlOf<&VantrelClass::ICP_TransEpsilondoubleSpinBox>},
    {"colorfactor", nullptr, controlOf<&VantrelClass::colorRegSpinBox>},
    {"pixelspermm", nullptr, controlOf<&VantrelClass::pixelsPerMmSpinBox>},
    {nullptr, &OverlayOptions::display, controlOf<&VantrelClass::display_pushButton>},
    {nullptr, &OverlayOptions::showTrackDistance, controlOf<&VantrelClass::trackDistanceViewCheck>},
    {"separationview", &OverlayOptions::showSeparation,
     controlOf<&VantrelClass::separationViewCheck>},
    {"modelshow", &OverlayOptions::showModel, controlOf<&VantrelClass::modelViewcheckBox>},
    {nullptr, &OverlayOptions::showTrails, controlOf<&VantrelClass::showTrailscheckBox>},
    {nullptr, &OverlayOptions::showBox, controlOf<&VantrelClass::showBoxcheckBox>},
    {nullptr, &OverlayOptions::showText, controlOf<&VantrelClass::textCheckBox>},
    {"bgsubcheck", &OverlayOptions::showSubtraction, controlOf<&VantrelClass::subtractioncheckBox>},
};

// The control of a settings key; null for a key the form has no control for.
QWidget* keyControl(const VantrelClass& ui, const char* key) {
  for (const Binding& binding : kBindings)
    if (binding.key && std::strcmp(binding.key, key) == 0) return binding.control(ui);
  return nullptr;
}

// Options the form has no control for are kept on the form as named properties, so that a value
// loaded from a settings file stays in force and is saved again.
QObject* optionStore(const VantrelClass& ui) { return ui.AdvancedgroupBox; }

QByteArray propertyName(const char* key) { return QByteArray("vantrelOption_") + key; }

}  // namespace

TrackerOptions trackerOptionsFrom(const VantrelClass& ui) {
  TrackerOptions options;
  for (const NumberKey& key : numberKeys()) {
    QWidget* control = keyControl(ui, key.key);
    if (auto* box = qobject_cast<QSpinBox*>(control)) {
      key.setIn(options, box->value());
    } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
      key.setIn(options, box->isChecked() ? 1 : 0);
    } else if (auto* box = qobject_cast<QDoubleSpinBox*>(control)) {
      // As the control shows it: the control keeps the key's decimals.
      options.*key.real = box->value();
    } else {
      const QVariant kept = optionStore(ui)->property(propertyName(key.key).constData());
      if (!kept.isValid()) continue;
      if (key.whole())
        key.setIn(options, kept.toInt());
      else
        options.*key.real = kept.toDouble();
    }
  }
  return options;
}

OverlayOptions overlayOptionsFrom(const VantrelClass& ui) {
  OverlayOptions overlay;
  for (const Binding& binding : kBindings)
    if (binding.overlaySwitch)
      overlay.*binding.overlaySwitch =
          static_cast<QAbstractButton*>(binding.control(ui))->isChecked();
  return overlay;
}

void applyToForm(const TrackerOptions& options, const OverlayOptions& overlay, VantrelClass& ui) {
  for (const NumberKey& key : numberKeys()) {
    const double value = key.valueIn(options);
    QWidget* control = keyControl(ui, key.key);
    if (auto* box = qobject_cast<QSpinBox*>(control))
      box->setValue(static_cast<int>(value));
    else if (auto* box = qobject_cast<QCheckBox*>(control))
      box->setChecked(value != 0.0);
    else if (auto* box = qobject_cast<QDoubleSpinBox*>(control))
      box->setValue(value);
    else
      optionStore(ui)->setProperty(
          propertyName(key.key).constData(),
          key.whole() ? QVariant(static_cast<int>(value)) : QVariant(value));
  }
  for (const SwitchKey& key : switchKeys())
    static_cast<QAbstractButton*>(keyControl(ui, key.key))->setChecked(overlay.*key.member);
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
