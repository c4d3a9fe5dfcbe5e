// The window run the window end-to-end tests share (see E2EFixtures.h).
#include <QLineEdit>

#include "../app/WindowFixtures.h"
#include "E2EFixtures.h"

void writeSeparatedArena(const TempDir& dir, int animals, int frameCount) {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  settings.frameCount = frameCount;
  settings.plans = separatedPlans(settings, animals, 1.2);
  std::string error;
  // A failed ASSERT leaves just this function, so a caller has to wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(ArenaGenerator(settings).writeFolder(dir.fileStd(""), &error)) << error;
}

void chooseInputs(Vantrel& window, const TempDir& dir, const QString& settingsFile) {
  windowtest::DialogAnswers dialogs;
  // Each answer is handed over before the call that asks for it, so the order of these pairs must
  // be kept.
  dialogs.answer(settingsFile);
  window.loadSettings();
  dialogs.answer(dir.file("video.avi"));
  window.loadVideoFile();
  dialogs.answer(dir.file("background.png"));
  window.loadBackgroundFile();
  dialogs.answer(dir.file("models"));
  window.loadModelFile();
  ASSERT_TRUE(window.readyToTrack);
}

void trackToTheEndAndSave(Vantrel& window, const TempDir& dir, const QString& setName,
                          const QString& settingsFile) {
  ASSERT_NO_FATAL_FAILURE(chooseInputs(window, dir, settingsFile));
  window.toggleTracking();
  // The limit of 1000 ticks turns a video that never finishes into a failed check below instead of
  // an endless loop.
  for (int guard = 0; !window.videoFinished() && guard < 1000; ++guard) windowtest::tick(window);
  ASSERT_TRUE(window.videoFinished());
  // Ends in a slash so that the set is saved inside dir, as dir/setName.
  window.projectPath = dir.path() + "/";
  window.form().projectsavename->setText(setName);
  window.saveKRD();
}
