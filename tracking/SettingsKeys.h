#pragma once

#include <QSettings>
#include <QString>

#include "ui_Vantrel.h"

// The one owner of the 17 settings keys (names, types, order, defaults). The window's per-user
// store, "Save Settings"/"Load Settings", the settings written next to the KRD files and the
// batch front end all read and write through these functions.

// The path members that the settings carry besides the form's controls. The four input paths
// hold a path or the marker "(none selected)"; project is empty or a folder path.
struct SettingsPaths {
  QString background;
  QString video;
  QString mask;
  QString model;
  QString project;
};

// The marker that stands for an unchosen input.
inline QString noneSelectedMarker() { return QStringLiteral("(none selected)"); }

// Sets the 17 keys, in their order, from the controls of the form and the paths.
void writeSettingsKeys(QSettings& store, const Ui::VantrelClass& ui, const SettingsPaths& paths);

// Reads the keys in the reading order (numbers, check boxes, paths, project folder) and sets the
// controls (emitting their change signals) and the paths. A missing numeric key leaves its
// control as it is; missing check-box and path keys take their fixed defaults.
void readSettingsKeys(QSettings& store, Ui::VantrelClass& ui, SettingsPaths& paths);

// Writes the keys to an INI file and flushes it. Returns false with *error set when the file
// could not be written.
bool saveSettingsFile(const QString& fileName, const Ui::VantrelClass& ui,
                      const SettingsPaths& paths, QString* error = nullptr);

// Opens an INI settings file for reading. Returns false with *error set (and reads nothing)
// when the file does not exist, cannot be read or cannot be parsed.
bool loadSettingsFile(const QString& fileName, Ui::VantrelClass& ui, SettingsPaths& paths,
                      QString* error = nullptr);
