#include "SettingsKeys.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QSpinBox>

#include "AtomicFileSet.h"

namespace {

// The integer keys in writing and reading order (keys 1 to 7).
struct IntKey {
  const char* key;
  QSpinBox* Ui::VantrelClass::*control;
};
constexpr IntKey kIntKeys[] = {
    {"bgsubthresh", &Ui::VantrelClass::bgSubThresholdSpinBox},
    {"blobbirth", &Ui::VantrelClass::healthyPercentageThresholdSpinBox},
    {"resolutionAnal", &Ui::VantrelClass::resolutionSpinBox},
    {"trackdist", &Ui::VantrelClass::trackdistanceSpinBox},
    {"trackdeath", &Ui::VantrelClass::trackdeathSpinBox},
    {"separation", &Ui::VantrelClass::separationSpinBox},
    {"icpmaxiterations", &Ui::VantrelClass::ICP_MaxIterspinBox},
};

// Keys 8 and 9.
struct DoubleKey {
  const char* key;
  QDoubleSpinBox* Ui::VantrelClass::*control;
};
constexpr DoubleKey kDoubleKeys[] = {
    {"icpeuclidean", &Ui::VantrelClass::ICP_EuclideanDistdoubleSpinBox},
    {"icpepsilon", &Ui::VantrelClass::ICP_TransEpsilondoubleSpinBox},
};

// Keys 15 to 17 with the state a missing key stands for.
struct CheckKey {
  const char* key;
  QCheckBox* Ui::VantrelClass::*control;
  bool missing;
};
constexpr CheckKey kCheckKeys[] = {
    {"bgsubcheck", &Ui::VantrelClass::subtractioncheckBox, false},
    {"modelshow", &Ui::VantrelClass::modelViewcheckBox, true},
    {"separationview", &Ui::VantrelClass::separationViewCheck, false},
};

}  // namespace

void writeSettingsKeys(QSettings& store, const Ui::VantrelClass& ui, const SettingsPaths& paths) {
  for (const IntKey& k : kIntKeys) store.setValue(k.key, (ui.*k.control)->value());
  for (const DoubleKey& k : kDoubleKeys) store.setValue(k.key, (ui.*k.control)->value());
  store.setValue("bgpath1", paths.background);
  store.setValue("videopath1", paths.video);
  store.setValue("maskpath1", paths.mask);
  store.setValue("modelpath1", paths.model);
  store.setValue("projpath1", paths.project);
  for (const CheckKey& k : kCheckKeys) store.setValue(k.key, (ui.*k.control)->isChecked());
}

void readSettingsKeys(QSettings& store, Ui::VantrelClass& ui, SettingsPaths& paths) {
  // A control's own value is the default, so a missing key leaves it as it is; setting a
  // different value emits the control's change signal and the window's slots follow.
  for (const IntKey& k : kIntKeys) {
    QSpinBox* box = ui.*k.control;
    box->setValue(store.value(k.key, box->value()).toInt());
  }
  for (const DoubleKey& k : kDoubleKeys) {
    QDoubleSpinBox* box = ui.*k.control;
    box->setValue(store.value(k.key, box->value()).toDouble());
  }
  for (const CheckKey& k : kCheckKeys)
    (ui.*k.control)->setChecked(store.value(k.key, k.missing).toBool());

  const QString none = noneSelectedMarker();
  paths.background = store.value("bgpath1", none).toString();
  paths.mask = store.value("maskpath1", none).toString();
  paths.video = store.value("videopath1", none).toString();
  paths.model = store.value("modelpath1", none).toString();
  paths.project = store.value("projpath1", QString()).toString();
}

bool saveSettingsFile(const QString& fileName, const Ui::VantrelClass& ui,
                      const SettingsPaths& paths, QString* error) {
  const QFileInfo target(fileName);
  // Written beside the target and renamed over it, so a failed save keeps the earlier file and
  // no key of an older file survives into the new one.
  AtomicFileSet set(target.absolutePath());
  const QString temporary = set.reserve(target.fileName());
  if (!temporary.isEmpty()) {
    QSettings store(temporary, QSettings::IniFormat);
    writeSettingsKeys(store, ui, paths);
    store.sync();
    if (store.status() != QSettings::NoError)
      set.fail(target.fileName(), store.status() == QSettings::AccessError
                                      ? QStringLiteral("the file could not be written")
                                      : QStringLiteral("the settings could not be formatted"));
  }
  if (set.commit()) return true;
  if (error)
    *error = QStringLiteral("could not save settings: %1: %2").arg(fileName, set.failureReason());
  return false;
}

bool loadSettingsFile(const QString& fileName, Ui::VantrelClass& ui, SettingsPaths& paths,
                      QString* error) {
  auto refuse = [&](const QString& reason) {
    if (error) *error = QStringLiteral("could not load settings: %1: %2").arg(fileName, reason);
    return false;
  };
  const QFileInfo info(fileName);
  if (!info.exists()) return refuse(QStringLiteral("the file does not exist"));
  if (info.isDir()) return refuse(QStringLiteral("this is a folder, not a settings file"));
  QFile probe(fileName);
  if (!probe.open(QIODevice::ReadOnly)) return refuse(probe.errorString());
  // The INI reader takes almost any bytes without complaint (and would read a whole video); a
  // NUL byte near the start marks a picture, a video or another binary file chosen by mistake.
  if (probe.read(64 * 1024).contains('\0'))
    return refuse(QStringLiteral("this is not a settings file in INI format"));
  probe.close();

  QSettings store(fileName, QSettings::IniFormat);
  if (store.status() == QSettings::FormatError)
    return refuse(QStringLiteral("this is not a settings file in INI format"));
  if (store.status() == QSettings::AccessError)
    return refuse(QStringLiteral("the file could not be read"));
  readSettingsKeys(store, ui, paths);
  return true;
}
