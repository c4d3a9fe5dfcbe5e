#pragma once

#include <QSettings>
#include <QString>
#include <vector>

#include "TrackerOptions.h"

// The one owner of the settings keys: their names, reading order, allowed ranges and the option
// each stands for. The window's per-user store, "Save Settings"/"Load Settings", the settings
// written next to the KRD files and the batch tool all read and write through this table.

// The path members that the settings carry besides the options. The four input paths hold a
// path or the marker "(none selected)"; project is empty or a folder path.
struct SettingsPaths {
  QString background;
  QString video;
  QString mask;
  QString model;
  QString project;
};

// The marker that stands for an unchosen input.
inline QString noneSelectedMarker() { return QStringLiteral("(none selected)"); }

// A numeric key: a whole number, a switch (0 or 1 in files) or a real option, its allowed range
// and, for reals, the decimals a value is rounded to (the window's control keeps as many, so a
// file gives the same value in the window and in the batch tool).
struct NumberKey {
  const char* key;
  int TrackerOptions::*integer;  // set for a whole-number option
  bool TrackerOptions::*flag;    // set for a switch
  double TrackerOptions::*real;  // set for a real option
  double minimum;
  double maximum;
  int decimals;

  bool whole() const { return integer || flag; }
  double valueIn(const TrackerOptions& options) const;
  // Sets the option; a real is rounded to the key's decimals.
  void setIn(TrackerOptions& options, double value) const;
};
// In reading order: the integers, then the reals.
const std::vector<NumberKey>& numberKeys();

// A switch of the overlay, with the state a file without the key stands for.
struct SwitchKey {
  const char* key;
  bool OverlayOptions::*member;
  bool missing;
};
const std::vector<SwitchKey>& switchKeys();

using OptionFinding = TrackerOptions::Finding;

// The allowed range of a numeric key as words, e.g. "0 to 254".
QString allowedRange(const NumberKey& key);

// Sets every key from the options and the paths.
void writeSettingsKeys(QSettings& store, const TrackerOptions& options,
                       const OverlayOptions& overlay, const SettingsPaths& paths);

// Reads the keys in the reading order (numbers, switches, paths, project folder). A missing
// numeric key keeps the option's value; a value that is not a number or lies outside its range
// keeps it too and is returned as a finding. Missing switch and path keys take their fixed
// defaults.
std::vector<OptionFinding> readSettingsKeys(QSettings& store, TrackerOptions& options,
                                            OverlayOptions& overlay, SettingsPaths& paths);

// Writes the keys to an INI file, replacing it whole. Returns false with *error set when the
// file could not be written (an earlier file then stays as it was).
bool saveSettingsFile(const QString& fileName, const TrackerOptions& options,
                      const OverlayOptions& overlay, const SettingsPaths& paths,
                      QString* error = nullptr);

// Checks that fileName is a readable INI settings file (a regular file: a pipe or a device
// could block or never end). Returns false with *error set otherwise.
bool openableSettingsFile(const QString& fileName, QString* error);

// Sentences about lines of a settings file that no setting reads: an unknown key (naming the
// nearest known key when one is close, as for a misspelt one), a key given twice (the last one
// counts) and a key under a section other than [General]. Comment lines and the notes a run
// writes beside its keys ("runended") are not warned about. Empty when the file cannot be read.
QStringList unreadKeyWarnings(const QString& fileName);

// Opens an INI settings file and reads it. Returns false with *error set (and reads nothing)
// when the file does not exist, cannot be read or is not a settings file; values that cannot
// be used are kept out and listed in *findings.
bool loadSettingsFile(const QString& fileName, TrackerOptions& options, OverlayOptions& overlay,
                      SettingsPaths& paths, std::vector<OptionFinding>* findings,
                      QString* error = nullptr);
