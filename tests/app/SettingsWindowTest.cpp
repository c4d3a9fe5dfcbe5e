// The window's settings: what a first start shows, what the per-user store and settings files
// restore, how paths are shown, and that a bad settings file costs the user nothing.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <ostream>
#include <tuple>
#include <vector>

// Declared before the fixtures so that every comparison of texts prints them as text.
static void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

#include "WindowFixtures.h"

using namespace windowtest;

namespace {

// Path members hold this text while no file is chosen. The project path does not: its unset state
// is an empty text, shown as the current folder.
const QString kNone = QStringLiteral("(none selected)");

// The 17 stored values, read from or written to the window.
struct Stored {
  // kChosen, kOther and storedOf fill these members by position. Two swapped neighbours of the
  // same type still compile, so a new order here has to be carried over to those lists.
  int bgSub, blobBirth, resolution, trackDistance, trackDeath, separation, icpMaxIterations;
  double icpEuclidean, icpEpsilon;
  QString background, video, mask, model, project;
  bool subtraction, modelShow, separationView;

  // A member left out of this tuple is ignored by every comparison of Stored, and its loss in
  // saving or loading would go unnoticed.
  auto tied() const {
    return std::tie(bgSub, blobBirth, resolution, trackDistance, trackDeath, separation,
                    icpMaxIterations, icpEuclidean, icpEpsilon, background, video, mask, model,
                    project, subtraction, modelShow, separationView);
  }
  bool operator==(const Stored& other) const { return tied() == other.tied(); }
};

void PrintTo(const Stored& s, std::ostream* os) {
  *os << "{" << s.bgSub << ", " << s.blobBirth << ", " << s.resolution << ", " << s.trackDistance
      << ", " << s.trackDeath << ", " << s.separation << ", " << s.icpMaxIterations << ", "
      << s.icpEuclidean << ", " << s.icpEpsilon << ", " << s.background.toStdString() << ", "
      << s.video.toStdString() << ", " << s.mask.toStdString() << ", " << s.model.toStdString()
      << ", " << s.project.toStdString() << ", " << s.subtraction << ", " << s.modelShow << ", "
      << s.separationView << "}";
}

// Paths come from the window's members and not from the labels, whose shortened text no longer
// holds the whole path.
Stored storedOf(Vantrel& window) {
  const Ui::VantrelClass& ui = window.form();
  return {ui.bgSubThresholdSpinBox->value(),
          ui.healthyPercentageThresholdSpinBox->value(),
          ui.resolutionSpinBox->value(),
          ui.trackdistanceSpinBox->value(),
          ui.trackdeathSpinBox->value(),
          ui.separationSpinBox->value(),
          ui.ICP_MaxIterspinBox->value(),
          ui.ICP_EuclideanDistdoubleSpinBox->value(),
          ui.ICP_TransEpsilondoubleSpinBox->value(),
          window.backgroundPath,
          window.videoPath,
          window.maskPath,
          window.modelPath,
          window.projectPath,
          ui.subtractioncheckBox->isChecked(),
          ui.modelViewcheckBox->isChecked(),
          ui.separationViewCheck->isChecked()};
}

// A spin box clamps what it is given to its range, so a value outside it would not read back
// through storedOf as it was set. The paths go straight into the members, which leaves the labels
// as they were.
void setStored(Vantrel& window, const Stored& s) {
  Ui::VantrelClass& ui = window.form();
  ui.bgSubThresholdSpinBox->setValue(s.bgSub);
  ui.healthyPercentageThresholdSpinBox->setValue(s.blobBirth);
  ui.resolutionSpinBox->setValue(s.resolution);
  ui.trackdistanceSpinBox->setValue(s.trackDistance);
  ui.trackdeathSpinBox->setValue(s.trackDeath);
  ui.separationSpinBox->setValue(s.separation);
  ui.ICP_MaxIterspinBox->setValue(s.icpMaxIterations);
  ui.ICP_EuclideanDistdoubleSpinBox->setValue(s.icpEuclidean);
  ui.ICP_TransEpsilondoubleSpinBox->setValue(s.icpEpsilon);
  window.backgroundPath = s.background;
  window.videoPath = s.video;
  window.maskPath = s.mask;
  window.modelPath = s.model;
  window.projectPath = s.project;
  ui.subtractioncheckBox->setChecked(s.subtraction);
  ui.modelViewcheckBox->setChecked(s.modelShow);
  ui.separationViewCheck->setChecked(s.separationView);
}

// Every value differs from the form's designed value and from "Load Defaults".
const Stored kChosen{71,
                     33,
                     5,
                     250,
                     44,
                     12,
                     77,
                     345.5,
                     0.25,
                     QStringLiteral("/in/bg.png"),
                     QStringLiteral("/in/arena.avi"),
                     QStringLiteral("/in/mask.png"),
                     QStringLiteral("/in/models"),
                     QStringLiteral("/out/colony"),
                     true,
                     false,
                     true};

// Differs from kChosen in all 17 members, so a value that a load fails to restore cannot pass by
// being right already.
const Stored kOther{12,    90,    2,     9,     3,  1,     600,  10.0, 2.5,
                    kNone, kNone, kNone, kNone, {}, false, true, false};

QString statusOf(Vantrel& window) { return window.statusBar()->currentMessage(); }

// The dialog replacement is a member, so it is in force for the whole test body. A test queues its
// answers before it triggers an action; a dialog that finds the queue empty fails the test.
class SettingsWindowTest : public WindowTest {
 protected:
  // The QFile closes at the end of this helper, so the content is written out before the window
  // opens the file.
  void writeFile(const QString& name, const QByteArray& content) {
    QFile file(dir.file(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  TempDir dir;
  DialogAnswers dialogs;
};

// SetUp has emptied the store, so no key is found. A missing number leaves the control as
// designed, whereas a missing switch is set to a default: separationViewCheck is checked in the
// form and still ends up unchecked.
TEST_F(SettingsWindowTest, FirstStartKeepsFormNumbersAndShowsNothingChosen) {
  Vantrel window;
  const Ui::VantrelClass& ui = window.form();

  EXPECT_EQ(ui.bgSubThresholdSpinBox->value(), 59);
  EXPECT_EQ(ui.healthyPercentageThresholdSpinBox->value(), 60);
  EXPECT_EQ(ui.resolutionSpinBox->value(), 8);
  EXPECT_EQ(ui.trackdistanceSpinBox->value(), 20);
  EXPECT_EQ(ui.trackdeathSpinBox->value(), 30);
  EXPECT_EQ(ui.separationSpinBox->value(), 4);
  EXPECT_EQ(ui.ICP_MaxIterspinBox->value(), 150);
  EXPECT_DOUBLE_EQ(ui.ICP_EuclideanDistdoubleSpinBox->value(), 1000.0);
  EXPECT_DOUBLE_EQ(ui.ICP_TransEpsilondoubleSpinBox->value(), 0.01);

  EXPECT_FALSE(ui.subtractioncheckBox->isChecked());
  EXPECT_FALSE(ui.separationViewCheck->isChecked());  // checked in the form
  EXPECT_TRUE(ui.modelViewcheckBox->isChecked());

  for (const QLabel* label : {ui.backgroundFile, ui.maskFile, ui.videoFile, ui.modelFile})
    EXPECT_EQ(label->text(), "...(none selected)") << label->objectName().toStdString();
  EXPECT_EQ(ui.projectDirectoryButton->text(), "(the current folder)");
  EXPECT_EQ(window.videoPath, kNone);
  EXPECT_EQ(window.lastPath, kNone);
  EXPECT_TRUE(window.projectPath.isEmpty());
}

// Absent keys are treated in two ways: the nine numbers stay as they are in the window, while
// switches and paths go back to their first-start state. Starting from kChosen makes both visible,
// since its switches and paths all differ from that state.
TEST_F(SettingsWindowTest, FileWithoutNumbersKeepsTheNumbersAndResetsChecksAndPaths) {
  Vantrel window;
  setStored(window, kChosen);
  writeFile("bare.ini", "[General]\nmaskpath1=/in/other-mask.png\n");
  dialogs.answer(dir.file("bare.ini"));

  window.form().actionLoad_Settings->trigger();

  Stored expected = kChosen;
  expected.background = expected.video = expected.model = kNone;
  expected.mask = QStringLiteral("/in/other-mask.png");
  expected.project.clear();
  expected.subtraction = false;
  expected.modelShow = true;
  expected.separationView = false;
  EXPECT_EQ(storedOf(window), expected) << statusOf(window).toStdString();
  EXPECT_EQ(window.form().videoFile->text(), "...(none selected)");
  EXPECT_EQ(window.form().projectDirectoryButton->text(), "(the current folder)");
}

// A label shows three dots and at most the last 50 characters. The background path has 67, so its
// first 17 are dropped. The dots also stand before a path that fits, such as /m/mask.png.
TEST_F(SettingsWindowTest, PathLabelsShowTheLast50Characters) {
  Vantrel window;
  window.backgroundPath =
      QStringLiteral("/recordings/colony-A/2024-06-01/camera-2/empty-arena-background.png");
  window.maskPath = QStringLiteral("/m/mask.png");
  window.videoPath = QStringLiteral("/v/arena.avi");
  window.modelPath = QStringLiteral("/recordings/colony-A/2024-06-01/camera-2/models-at-full-size");

  struct ProjectCase {
    QString stored;
    QString shown;
  };
  // The 50 characters are counted without the closing slash that the button adds. The third path
  // has 56 characters, so its first six go and 51 follow the dots. The second already ends in a
  // slash and gets no other.
  const ProjectCase projects[] = {
      {QString(), "(the current folder)"},
      {QStringLiteral("/home/user/run/"), ".../home/user/run/"},
      {QStringLiteral("/recordings/colony-A/2024-06-01/results-of-the-first-run"),
       "...dings/colony-A/2024-06-01/results-of-the-first-run/"},
  };
  for (const ProjectCase& project : projects) {
    SCOPED_TRACE(project.stored.toStdString());
    window.projectPath = project.stored;
    // The round trip through the store is what refreshes the labels; assigning the members above
    // does not touch them.
    window.writeSettings();
    window.readSettings();

    const Ui::VantrelClass& ui = window.form();
    EXPECT_EQ(ui.backgroundFile->text(), "...y-A/2024-06-01/camera-2/empty-arena-background.png");
    EXPECT_EQ(ui.maskFile->text(), ".../m/mask.png");
    EXPECT_EQ(ui.videoFile->text(), ".../v/arena.avi");
    EXPECT_EQ(ui.modelFile->text(), "...s/colony-A/2024-06-01/camera-2/models-at-full-size");
    EXPECT_EQ(ui.projectDirectoryButton->text(), project.shown);
    EXPECT_EQ(window.projectPath, project.stored);
    EXPECT_EQ(window.lastPath, "/v/arena.avi");
  }
}

// The pause has to come from the action itself and not from an accepted file, so both dialogs are
// cancelled.
TEST_F(SettingsWindowTest, SettingsMenuPausesPlaybackEvenWhenTheDialogIsCancelled) {
  const ArenaFiles arena = writeArena(dir.file("arena"));
  Vantrel window;
  useInputs(window, arena);
  ASSERT_TRUE(window.readyToTrack);

  for (QAction* action : {window.form().actionLoad_Settings, window.form().actionSave_All}) {
    SCOPED_TRACE(action->objectName().toStdString());
    dialogs.cancel();
    window.form().stopButton->click();
    ASSERT_TRUE(window.playing());

    action->trigger();

    EXPECT_FALSE(window.playing());
    EXPECT_EQ(window.form().stopButton->text(), "play");
    // An empty queue proves that the action opened its dialog and took the cancelling answer.
    EXPECT_TRUE(dialogs.answers.empty());
  }
}

TEST_F(SettingsWindowTest, DialogsAskWithTheProjectNameAndTheLastFolder) {
  Vantrel window;
  window.lastPath = dir.path();
  // One cancelling answer for each action below. A request is recorded before it is answered, so
  // cancelled dialogs can be inspected too.
  for (int k = 0; k < 3; ++k) dialogs.cancel();

  window.form().actionSave_All->trigger();
  // The save dialog proposes the project name with .ini behind it, read afresh at each request.
  window.form().projectsavename->setText(QStringLiteral("colony7"));
  window.form().actionSave_All->trigger();
  window.form().actionLoad_Settings->trigger();

  const std::vector<FileDialogRequest>& asked = dialogs.requests;
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kind, FileDialogRequest::SaveFile);
  EXPECT_EQ(asked[0].caption, "Save UI Settings");
  EXPECT_EQ(asked[0].startPath, "projectname.ini");
  EXPECT_EQ(asked[0].filter, "Settings files (*.ini)");
  EXPECT_EQ(asked[1].startPath, "colony7.ini");
  EXPECT_EQ(asked[2].kind, FileDialogRequest::OpenFile);
  EXPECT_EQ(asked[2].caption, "Open Settings File");
  EXPECT_EQ(asked[2].startPath, dir.path());
  EXPECT_TRUE(asked[2].filter.isEmpty());
}

// Zero, a negative number and a text that is no number are refused alike: the control keeps its 8
// and the status line names the key.
TEST_F(SettingsWindowTest, StoredResolutionThatCannotBeUsedIsKeptOutAndNamed) {
  Vantrel window;
  for (const char* stored : {"0", "-3", "fine"}) {
    SCOPED_TRACE(stored);
    window.form().resolutionSpinBox->setValue(8);
    // The QByteArray comes first because two plain character pointers cannot be joined with +.
    // Opening with WriteOnly truncates the file, so nothing of the previous case remains.
    writeFile("resolution.ini", QByteArray("[General]\nresolutionAnal=") + stored + "\n");
    dialogs.answer(dir.file("resolution.ini"));

    window.form().actionLoad_Settings->trigger();

    EXPECT_EQ(window.form().resolutionSpinBox->value(), 8);
    EXPECT_TRUE(statusOf(window).contains(QString("The setting resolutionAnal is ")))
        << statusOf(window).toStdString();
  }
}

// An unknown key does not stop the load: the separation of 3 is applied, while the threshold keeps
// its 59 and does not take the 30 under the wrong name.
TEST_F(SettingsWindowTest, AMisspeltKeyIsNamedWhenTheFileLoads) {
  Vantrel window;
  window.form().bgSubThresholdSpinBox->setValue(59);
  writeFile("misspelt.ini", "[General]\nbgsubtresh=30\nseparation=3\n");
  dialogs.answer(dir.file("misspelt.ini"));

  window.form().actionLoad_Settings->trigger();

  EXPECT_EQ(window.form().bgSubThresholdSpinBox->value(), 59);
  EXPECT_EQ(window.form().separationSpinBox->value(), 3);
  EXPECT_TRUE(statusOf(window).contains("the key bgsubtresh is not a Vantrel setting and is "
                                        "ignored (did you mean bgsubthresh?)"))
      << statusOf(window).toStdString();
}

TEST_F(SettingsWindowTest, SavedFileRestoresEveryKey) {
  Vantrel window;
  setStored(window, kChosen);
  const QString file = dir.file("colony.ini");
  // The first answer serves the save dialog, the second the load dialog.
  dialogs.answer(file);
  dialogs.answer(file);

  window.form().actionSave_All->trigger();

  EXPECT_EQ(statusOf(window), "settings saved to " + file);
  // A key that is written without being in one of the lists, or listed without being written,
  // changes this total.
  EXPECT_EQ(QSettings(file, QSettings::IniFormat).allKeys().size(),
            static_cast<int>(numberKeys().size() + switchKeys().size() + 5));

  setStored(window, kOther);
  window.form().actionLoad_Settings->trigger();

  EXPECT_EQ(storedOf(window), kChosen);
  EXPECT_EQ(window.form().maskFile->text(), ".../in/mask.png");
  EXPECT_EQ(window.form().projectDirectoryButton->text(), ".../out/colony/");
  EXPECT_EQ(window.lastPath, kChosen.video);
}

// The inner scope destroys the first window before the second is built, so the values can reach
// the second only through the per-user store.
TEST_F(SettingsWindowTest, ClosingTheWindowStoresTheSettingsForTheNextStart) {
  {
    Vantrel window;
    setStored(window, kChosen);
    QCloseEvent close;
    QApplication::sendEvent(&window, &close);
    EXPECT_TRUE(close.isAccepted());
  }
  Vantrel next;
  EXPECT_EQ(storedOf(next), kChosen);
  EXPECT_EQ(next.form().backgroundFile->text(), ".../in/bg.png");
}

TEST_F(SettingsWindowTest, SettingsFileThatCannotBeWrittenIsReported) {
  Vantrel window;
  // A folder under the file's name makes writing fail whatever rights the test runs with.
  QDir(dir.path()).mkdir(QStringLiteral("taken.ini"));  // a folder where the file should go
  dialogs.answer(dir.file("taken.ini"));

  window.form().actionSave_All->trigger();

  const QString status = statusOf(window);
  EXPECT_TRUE(status.startsWith("could not save settings: ")) << status.toStdString();
  EXPECT_TRUE(status.contains(dir.file("taken.ini"))) << status.toStdString();
}

// A load is refused as a whole, before a value is applied. broken.ini lacks the closing bracket of
// its section yet carries a threshold and a background path, so a partial load would show in
// storedOf.
TEST_F(SettingsWindowTest, SettingsFileThatCannotBeReadKeepsValuesAndTracker) {
  const ArenaFiles arena = writeArena(dir.file("arena"));
  writeFile("broken.ini", "[General\nbgsubthresh=3\nbgpath1=/elsewhere/bg.png\n");
  QDir(dir.path()).mkdir(QStringLiteral("folder.ini"));
  Vantrel window;
  useInputs(window, arena);
  ASSERT_TRUE(window.readyToTrack);
  // The checked switch and the project path set here differ from what absent keys bring. QSettings
  // reports no error for a missing file, and loading it as an empty one would reset both.
  window.form().separationViewCheck->setChecked(true);
  window.projectPath = dir.path();
  const Stored before = storedOf(window);
  const QString videoLabel = window.form().videoFile->text();
  ICPTracker* tracker = window.currentTracker();
  // A rebuilt tracker would take the video path from the window again.
  tracker->setVideoPath(QStringLiteral("marked"));

  for (const char* name : {"missing.ini", "folder.ini", "broken.ini"}) {
    SCOPED_TRACE(name);
    dialogs.answer(dir.file(name));

    window.form().actionLoad_Settings->trigger();

    const QString status = statusOf(window);
    EXPECT_TRUE(status.startsWith("could not load settings: ")) << status.toStdString();
    EXPECT_TRUE(status.contains(dir.file(name))) << status.toStdString();
    EXPECT_EQ(storedOf(window), before);
    EXPECT_EQ(window.form().videoFile->text(), videoLabel);
    // Stops here if the tracker was replaced, because the next line uses the old pointer. An equal
    // address alone is weak evidence, as a new object may get the freed one; the marked path
    // settles it.
    ASSERT_EQ(window.currentTracker(), tracker);
    EXPECT_EQ(tracker->inputs().video, QStringLiteral("marked"));
    EXPECT_TRUE(window.readyToTrack);
  }
}

}  // namespace
