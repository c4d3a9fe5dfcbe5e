/*
 * Checks that the settings of the form and the chosen paths survive being written to an INI file
 * and read back, and what happens with files that are partial, unusable or out of reach. Most
 * tests fill a form and its separate paths with unusual values, take a text snapshot of both, call
 * the save or load functions, and compare snapshots. A refused load must leave form and paths as
 * they were, while a single bad number costs just its own control. The snapshot's order counts,
 * because one test cuts it into ranges by position.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSpinBox>

#include "../tracking/TrackingFixtures.h"
#include "FormOptions.h"
#include "TempDir.h"

namespace {

using fixtures::Form;

// Opening for writing empties an existing file, so a loop may reuse one name. The file closes on
// return, which puts the bytes on disk before anything reads them.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Everything the keys with a control address, as text, for before/after comparisons.
QStringList state(const Ui::VantrelClass& ui, const SettingsPaths& paths) {
  // The positions are relied on by the test with missing keys: 0 to 8 are the numeric controls, 9
  // to 13 the paths, 14 to 16 the view switches, and from 17 on the identity controls. A new entry
  // in the middle shifts those ranges.
  return {QString::number(ui.bgSubThresholdSpinBox->value()),
          QString::number(ui.healthyPercentageThresholdSpinBox->value()),
          QString::number(ui.resolutionSpinBox->value()),
          QString::number(ui.trackdistanceSpinBox->value()),
          QString::number(ui.trackdeathSpinBox->value()),
          QString::number(ui.separationSpinBox->value()),
          QString::number(ui.ICP_MaxIterspinBox->value()),
          QString::number(ui.ICP_EuclideanDistdoubleSpinBox->value()),
          QString::number(ui.ICP_TransEpsilondoubleSpinBox->value()),
          paths.background,
          paths.video,
          paths.mask,
          paths.model,
          paths.project,
          QString::number(ui.subtractioncheckBox->isChecked()),
          QString::number(ui.modelViewcheckBox->isChecked()),
          QString::number(ui.separationViewCheck->isChecked()),
          QString::number(ui.recheckIDspinBox->value()),
          QString::number(ui.DuplicatescheckBox->isChecked()),
          QString::number(ui.predictcheckBox->isChecked()),
          QString::number(ui.headtailcheckBox->isChecked()),
          QString::number(ui.reacquirecheckBox->isChecked()),
          QString::number(ui.birthgroupscheckBox->isChecked()),
          QString::number(ui.shareblobscheckBox->isChecked()),
          QString::number(ui.animalsSpinBox->value()),
          QString::number(ui.pixelsPerMmSpinBox->value())};
}

// Values that differ from the form's designed ones in every key.
void setEverything(Ui::VantrelClass& ui, SettingsPaths& paths) {
  // Spin boxes clamp what they are given, so the numbers here have to lie inside the range of
  // their control.
  ui.bgSubThresholdSpinBox->setValue(17);
  ui.healthyPercentageThresholdSpinBox->setValue(33);
  ui.resolutionSpinBox->setValue(3);
  ui.trackdistanceSpinBox->setValue(1500);
  ui.trackdeathSpinBox->setValue(12);
  ui.separationSpinBox->setValue(9);
  ui.ICP_MaxIterspinBox->setValue(77);
  // The snapshot prints six significant digits, so fractions like 2500.5 and 0.12345 appear whole
  // and a loss in the file would show.
  ui.ICP_EuclideanDistdoubleSpinBox->setValue(2500.5);
  ui.ICP_TransEpsilondoubleSpinBox->setValue(0.12345);
  ui.subtractioncheckBox->setChecked(true);
  ui.modelViewcheckBox->setChecked(false);
  ui.separationViewCheck->setChecked(true);
  ui.recheckIDspinBox->setValue(40);
  ui.DuplicatescheckBox->setChecked(false);
  for (QCheckBox* rule : {ui.predictcheckBox, ui.headtailcheckBox, ui.reacquirecheckBox,
                          ui.birthgroupscheckBox, ui.shareblobscheckBox})
    rule->setChecked(true);
  ui.animalsSpinBox->setValue(24);
  ui.pixelsPerMmSpinBox->setValue(12.375);
  // The umlaut tests the encoding, and the comma matters because QSettings reads an unquoted one
  // in an INI file as a list separator.
  paths.background = QString::fromUtf8("/data/Läufe, 2024/empty arena.png");
  // Semicolon, at sign, equals sign and quotes can all carry a meaning in the INI format, so they
  // must come back as plain text.
  paths.video = QStringLiteral("/data/run;1/@video=\"a\".avi");
  paths.mask = noneSelectedMarker();
  paths.model = QStringLiteral("/data/models");
  paths.project = QStringLiteral("/data/results/");
}

TEST(SettingsFileTest, SaveThenLoadGivesBackEveryKey) {
  TempDir dir;
  Form saved;
  SettingsPaths savedPaths;
  setEverything(saved.ui, savedPaths);
  QString error;
  ASSERT_TRUE(saveSettingsFile(dir.file("run.ini"), saved.ui, savedPaths, &error))
      << error.toStdString();

  // A second, untouched form, so the values can have come from the file alone.
  Form loaded;
  SettingsPaths loadedPaths;
  ASSERT_TRUE(loadSettingsFile(dir.file("run.ini"), loaded.ui, loadedPaths, &error))
      << error.toStdString();
  EXPECT_EQ(state(loaded.ui, loadedPaths), state(saved.ui, savedPaths));
}

TEST(SettingsFileTest, SavingReplacesAnEarlierFileWhole) {
  TempDir dir;
  // One key the program does not write and one with another value: the first has to vanish, the
  // second to become the form's own 59.
  writeFile(dir.file("run.ini"), "[General]\nstale=1\nbgsubthresh=3\n");
  Form form;
  SettingsPaths paths;
  ASSERT_TRUE(saveSettingsFile(dir.file("run.ini"), form.ui, paths));

  QSettings file(dir.file("run.ini"), QSettings::IniFormat);
  EXPECT_FALSE(file.contains("stale"));
  EXPECT_EQ(file.value("bgsubthresh").toInt(), 59);
  // The 5 stands for the path keys, one for each field of SettingsPaths.
  EXPECT_EQ(file.allKeys().size(), static_cast<int>(numberKeys().size() + switchKeys().size() + 5));
  // Hidden files are listed too, so a temporary file left behind by the save would be noticed.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"run.ini"}));
}

TEST(SettingsFileTest, MissingKeysKeepControlsButResetSwitchesAndPaths) {
  TempDir dir;
  // Holds a single key, so everything else in the snapshot shows what a missing key does.
  writeFile(dir.file("partial.ini"), "[General]\nbgpath1=/a/bg.png\n");
  Form form;
  SettingsPaths paths;
  setEverything(form.ui, paths);
  const QStringList before = state(form.ui, paths);

  ASSERT_TRUE(loadSettingsFile(dir.file("partial.ini"), form.ui, paths));
  const QStringList after = state(form.ui, paths);
  EXPECT_EQ(after.mid(0, 9), before.mid(0, 9)) << "numeric controls unchanged";
  const QString none = noneSelectedMarker();
  // The background comes from the file and the other choices are reset. The three switches stood
  // at 1, 0, 1 before, so 0, 1, 0 shows that each one went back to its default.
  EXPECT_EQ(after.mid(9, 8), QStringList({"/a/bg.png", none, none, none, "", "0", "1", "0"}));
  EXPECT_EQ(after.mid(17), before.mid(17)) << "identity controls unchanged";
}

TEST(SettingsFileTest, UnusableNumbersLeaveTheirControlAndAreNamed) {
  struct Case {
    const char* stored;
    int resolution;       // the control afterwards
    const char* finding;  // empty: the value is taken
  };
  // A refused value leaves the 8 of a fresh form; it is neither clamped nor rounded, so 500 does
  // not become 99 and 2.5 does not become 2. Text that is no whole number is quoted in the
  // sentence, a number out of range is not.
  const Case cases[] = {
      {"abc", 8,
       "The setting resolutionAnal is \"abc\", which is not a whole number from 1 to 99."},
      {"0", 8, "The setting resolutionAnal is 0, outside its allowed range 1 to 99."},
      {"-4", 8, "The setting resolutionAnal is -4, outside its allowed range 1 to 99."},
      {"2.5", 8,
       "The setting resolutionAnal is \"2.5\", which is not a whole number from 1 to 99."},
      {"500", 8, "The setting resolutionAnal is 500, outside its allowed range 1 to 99."},
      {"12", 12, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("r.ini"), QByteArray("[General]\nresolutionAnal=") + c.stored + "\n");
    Form form;
    SettingsPaths paths;
    std::vector<OptionFinding> findings;
    // Loading still succeeds with a bad number; the findings are the sole sign of it.
    ASSERT_TRUE(loadSettingsFile(dir.file("r.ini"), form.ui, paths, nullptr, &findings));
    EXPECT_EQ(form.ui.resolutionSpinBox->value(), c.resolution) << c.stored;
    if (*c.finding) {
      ASSERT_EQ(findings.size(), 1u) << c.stored;
      EXPECT_EQ(findings[0].sentence.toStdString(), c.finding);
    } else {
      EXPECT_TRUE(findings.empty()) << c.stored;
    }
  }
}

TEST(SettingsFileTest, UnusableFilesAreRefusedWithoutTouchingAnything) {
  TempDir dir;
  // The section header lacks its closing bracket, which makes the file malformed.
  writeFile(dir.file("malformed.ini"), "[General\nbgsubthresh=3\n");
  // The length is given because the data contains zero bytes, where a plain C string would end.
  writeFile(dir.file("picture.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  writeFile(dir.file("locked.ini"), "[General]\nbgsubthresh=3\n");
  QFile::setPermissions(dir.file("locked.ini"), QFileDevice::Permissions());
  QDir(dir.path()).mkdir("folder.ini");
  QStringList refused = {"absent.ini", "malformed.ini", "picture.png", "folder.ini"};
  // Asks whether this user can really read the file, whatever its permission bits say.
  if (::access(QFile::encodeName(dir.file("locked.ini")).constData(), R_OK) != 0)
    refused << "locked.ini";  // permissions do not stop root

  for (const QString& name : refused) {
    Form form;
    SettingsPaths paths;
    setEverything(form.ui, paths);
    const QStringList before = state(form.ui, paths);
    QString error;
    EXPECT_FALSE(loadSettingsFile(dir.file(name), form.ui, paths, &error)) << name.toStdString();
    // Just the fixed beginning is compared, since the reason after it differs from file to file.
    EXPECT_TRUE(error.startsWith("could not load settings: " + dir.file(name) + ": "))
        << error.toStdString();
    EXPECT_EQ(state(form.ui, paths), before) << name.toStdString();
  }
}

TEST(SettingsFileTest, UnwritablePlacesAreReported) {
  TempDir dir;
  Form form;
  SettingsPaths paths;
  QString error;
  // Saving does not create missing folders; it reports them.
  EXPECT_FALSE(saveSettingsFile(dir.file("no/such/folder/run.ini"), form.ui, paths, &error));
  EXPECT_EQ(error, "could not save settings: " + dir.file("no/such/folder/run.ini") +
                       ": No such file or directory");

  QDir(dir.path()).mkdir("taken.ini");
  EXPECT_FALSE(saveSettingsFile(dir.file("taken.ini"), form.ui, paths, &error));
  EXPECT_EQ(error, "could not save settings: " + dir.file("taken.ini") + ": Is a directory");
  // The folder in the way must stay empty, so a failed save leaves nothing inside it.
  EXPECT_TRUE(QDir(dir.file("taken.ini")).isEmpty());

  // An earlier file in a folder the user may not write to stays as it was.
  QDir(dir.path()).mkdir("locked");
  writeFile(dir.file("locked/run.ini"), "[General]\nbgsubthresh=3\n");
  // Without the write permission no file can be created or renamed in this folder, though those in
  // it can still be read.
  QFile::setPermissions(dir.file("locked"), QFile::ReadOwner | QFile::ExeOwner);
  if (::access(QFile::encodeName(dir.file("locked")).constData(), W_OK) == 0) {
    QFile::setPermissions(dir.file("locked"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    GTEST_SKIP() << "permissions do not stop this user (root)";
  }
  // The result is kept and the permissions are given back before anything is asserted, so that a
  // failure cannot leave a locked folder behind for the clean-up.
  const bool saved = saveSettingsFile(dir.file("locked/run.ini"), form.ui, paths, &error);
  QFile::setPermissions(dir.file("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_FALSE(saved);
  EXPECT_EQ(error,
            "could not save settings: " + dir.file("locked/run.ini") + ": Permission denied");
  QFile earlier(dir.file("locked/run.ini"));
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  EXPECT_EQ(earlier.readAll(), "[General]\nbgsubthresh=3\n");
}

TEST(SettingsKeysTest, ReadingSetsControlsThroughTheirSignals) {
  TempDir dir;
  writeFile(dir.file("s.ini"), "[General]\nbgsubthresh=42\nbgsubcheck=true\n");
  Form form;
  int threshold = 0;
  bool visualize = false;
  // Connected before the reading, as these signals fire when a value changes. 42 and true both
  // differ from the form's designed values, so each must fire.
  QObject::connect(form.ui.bgSubThresholdSpinBox, qOverload<int>(&QSpinBox::valueChanged),
                   [&](int v) { threshold = v; });
  QObject::connect(form.ui.subtractioncheckBox, &QCheckBox::toggled,
                   [&](bool on) { visualize = on; });
  QSettings store(dir.file("s.ini"), QSettings::IniFormat);
  SettingsPaths paths;
  readSettingsKeys(store, form.ui, paths);
  EXPECT_EQ(threshold, 42);
  EXPECT_TRUE(visualize);
}

}  // namespace
