// Make Background from Video, Find Dish and Make Models from Video: the files they save beside the
// video, the fields they fill, and the question before a file is replaced.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

#include "Questions.h"
#include "WindowFixtures.h"

using namespace windowtest;

namespace {

// Triggers the window's actions that make a background, a mask or models out of the chosen video,
// and checks the saved files, the paths the window takes over and the status text. Each test first
// triggers an action with no inputs, to see the user told what to choose, and then loads inputs
// and tries again. After that it repeats an action whose result already exists, to see that the
// user's files and choices are kept.
class MadeInputsWindowTest : public WindowTest {
 protected:
  // ASSERT_NE may only stand in a function returning void. When it fails it leaves this helper and
  // not the test that called it.
  static void trigger(Vantrel& window, const char* action) {
    QAction* found = window.findChild<QAction*>(action);
    ASSERT_NE(found, nullptr) << action;
    found->trigger();
  }
  static QString status(Vantrel& window) { return window.statusBar()->currentMessage(); }
  TempDir dir;
};

TEST_F(MadeInputsWindowTest, MakesTheBackgroundAndTheMaskBesideTheVideoAndChoosesThem) {
  const ArenaFiles files = writeArena(dir.file("arena"), 20);
  auto window = makeWindow();
  trigger(*window, "actionMake_Background");
  EXPECT_TRUE(status(*window).contains("Choose the video first")) << status(*window).toStdString();

  useInputs(*window, files);
  // The path is cleared directly and not through a dialog, so loadNewTracker is called by hand to
  // take up the change.
  window->backgroundPath = window->noneSelected;
  window->loadNewTracker();
  trigger(*window, "actionMake_Background");
  // The name comes from the video's own: its base name "video" with "_background.png" added, in
  // the same folder.
  const QString background = dir.file("arena/video_background.png");
  ASSERT_TRUE(QFileInfo::exists(background)) << status(*window).toStdString();
  EXPECT_EQ(window->backgroundPath, background);
  EXPECT_TRUE(status(*window).contains("20 frames")) << status(*window).toStdString();

  trigger(*window, "actionFind_Dish");
  const QString mask = dir.file("arena/video_mask.png");
  ASSERT_TRUE(QFileInfo::exists(mask)) << status(*window).toStdString();
  EXPECT_EQ(window->maskPath, mask);
  EXPECT_TRUE(status(*window).contains("Found the dish")) << status(*window).toStdString();
  EXPECT_TRUE(window->readyToTrack);

  // An existing file is replaced only when the user agrees.
  QStringList asked;
  setQuestionFunction([&](QWidget*, const QString&, const QString& question) {
    asked << question;
    return false;
  });
  // Going back to the arena's own background lets the last check tell a refusal, which keeps this
  // path, from a replacement, which would choose the made file.
  window->backgroundPath = files.background;
  trigger(*window, "actionMake_Background");
  // The function refers to the local list asked, so it must be taken out before the test ends.
  setQuestionFunction({});
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].contains("video_background.png")) << asked[0].toStdString();
  EXPECT_EQ(window->backgroundPath, files.background);
}

TEST_F(MadeInputsWindowTest, MakesModelsBesideTheVideoAndNeverOverAFolderOfTheUsers) {
  const ArenaFiles files = writeArena(dir.file("arena"), 60);
  auto window = makeWindow();
  trigger(*window, "actionMake_Models_from_Video");
  EXPECT_TRUE(status(*window).contains("Choose the video and its background first"))
      << status(*window).toStdString();

  useInputs(*window, files);
  trigger(*window, "actionMake_Models_from_Video");
  const QString models = dir.file("arena/video_models");
  ASSERT_TRUE(QFileInfo::exists(models + "/kind_1.png")) << status(*window).toStdString();
  EXPECT_EQ(window->modelPath, models);
  EXPECT_TRUE(status(*window).contains("isolated walking animals")) << status(*window).toStdString();
  EXPECT_TRUE(window->readyToTrack) << "the made models load as the tracker's models";

  // A folder of that name holding anything else is the user's: it is left as it was.
  QFile notes(models + "/notes.txt");
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.close();
  // The listing is taken after notes.txt was added, so it holds both the made models and the
  // user's file, and neither may disappear.
  const QStringList before = QDir(models).entryList(QDir::Files);
  trigger(*window, "actionMake_Models_from_Video");
  EXPECT_TRUE(status(*window).contains("cannot be made")) << status(*window).toStdString();
  EXPECT_EQ(QDir(models).entryList(QDir::Files), before);
}

}  // namespace
