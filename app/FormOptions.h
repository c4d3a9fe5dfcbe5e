#pragma once

#include <QSettings>
#include <QString>
#include <vector>

#include "SettingsKeys.h"
#include "TrackerOptions.h"
#include "ui_Vantrel.h"

// The form's side of the options: which control shows which option. The engine takes options;
// the window reads them from its controls and writes loaded settings back into them.

TrackerOptions trackerOptionsFrom(const Ui::VantrelClass& ui);
OverlayOptions overlayOptionsFrom(const Ui::VantrelClass& ui);

// Sets the controls of every numeric key and every switch key, in the keys' reading order;
// a control whose value changes emits its change signal, so the window's slots follow.
void applyToForm(const TrackerOptions& options, const OverlayOptions& overlay,
                 Ui::VantrelClass& ui);

// The settings keys read from and written to the form's controls.
void writeSettingsKeys(QSettings& store, const Ui::VantrelClass& ui, const SettingsPaths& paths);
// A missing numeric key, or one whose value cannot be used (returned as a finding), leaves its
// control as it is; missing switch and path keys take their fixed defaults.
std::vector<OptionFinding> readSettingsKeys(QSettings& store, Ui::VantrelClass& ui,
                                            SettingsPaths& paths);
bool saveSettingsFile(const QString& fileName, const Ui::VantrelClass& ui,
                      const SettingsPaths& paths, QString* error = nullptr);
bool loadSettingsFile(const QString& fileName, Ui::VantrelClass& ui, SettingsPaths& paths,
                      QString* error = nullptr, std::vector<OptionFinding>* findings = nullptr);
