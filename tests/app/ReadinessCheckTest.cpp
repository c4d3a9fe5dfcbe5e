// The readiness check: what the display label tells the user about each combination of inputs,
// and what a passing or failing check does to the play controls and the tracker.

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <functional>

#include "WindowFixtures.h"

using namespace windowtest;

namespace {

const QString kReady =
    QStringLiteral("<b>Ready to Track!</b> <br> <br> Press Play Button to Begin");
const QString kBackgroundBroken = QStringLiteral("BG File is missing/empty or broken <br>");
const QString kMaskBroken = QStringLiteral("MASK File is missing/empty or broken<br>");
const QString kMaskSize = QStringLiteral("MASK and BG do not match! <br>");
const QString kNoModels = QStringLiteral("MODEL Path is not a directory<br>");
const QString kModelBroken = QStringLiteral("MODEL File is missing/empty or broken<br>");
const QString kSizes = QStringLiteral("Video and BG do not match! <br>");

// Every kind of input the table combines, written once.
struct Inputs {
  explicit Inputs(const TempDir& dir) : arena(writeArena(dir.file("arena"))) {
    QDir root(dir.path());
    brokenImage = dir.file("broken.png");
    writeBrokenFile(brokenImage);
    smallImage = dir.file("small.png");
    writeColourImage(smallImage, 320, 240);
    missingFile = dir.file("missing.png");

    brokenFirstModels = dir.file("broken-first");
    root.mkdir("broken-first");
    writeBrokenFile(brokenFirstModels + "/a.png");
    writeModelImage(brokenFirstModels + "/b.png");

    noPngModels = dir.file("no-png");
    root.mkdir("no-png");
    writeBrokenFile(noPngModels + "/readme.txt");

    unusableModels = dir.file("unusable");
    root.mkdir("unusable");
    writeColourImage(unusableModels + "/a_plain.png", 40, 20);  // no alpha channel
    writeModelImage(unusableModels + "/b_faint.png", false);    // nothing opaque

    plainFirstModels = dir.file("plain-first");
    root.mkdir("plain-first");
    writeColourImage(plainFirstModels + "/a_plain.png", 40, 20);
    writeModelImage(plainFirstModels + "/b_ant.png");

    undecodableVideo = dir.file("undecodable.avi");
    writeUndecodableVideo(undecodableVideo, 6);
  }

  ArenaFiles arena;
  QString brokenImage, smallImage, missingFile;
  QString brokenFirstModels, noPngModels, unusableModels, plainFirstModels;
  QString undecodableVideo;
};

struct CheckCase {
  const char* name;
  std::function<void(Vantrel&, const Inputs&)> choose;  // sets the paths (all start unset)
  bool ready;
  QString text;         // expected label text inside its coloured frame
  int lastFrame = 999;  // expected maximum of both frame controls; 999: not checked
};

void chooseAll(Vantrel& window, const Inputs& in) {
  window.videoPath = in.arena.video;
  window.backgroundPath = in.arena.background;
  window.modelPath = in.arena.models;
}

class ReadinessCheckTest : public WindowTest {};

TEST_F(ReadinessCheckTest, LabelNamesEveryProblemInOrder) {
  TempDir dir;
  const Inputs inputs(dir);
  const QString error = QStringLiteral("ERROR:  ");

  const std::vector<CheckCase> cases = {
      {"nothing chosen", [](Vantrel&, const Inputs&) {}, false,
       error + kBackgroundBroken + kNoModels, -1},
      {"all chosen, mask unset", chooseAll, true, kReady, 7},
      {"null mask is no mask",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.maskPath = QString();
       },
       true, kReady},
      {"same-size mask",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.maskPath = in.arena.mask;
       },
       true, kReady},
      {"no video",
       [](Vantrel& w, const Inputs& in) {
         w.backgroundPath = in.arena.background;
         w.modelPath = in.arena.models;
       },
       false, error + kSizes, -1},
      {"no model folder",
       [](Vantrel& w, const Inputs& in) {
         w.videoPath = in.arena.video;
         w.backgroundPath = in.arena.background;
       },
       false, error + kNoModels},
      {"missing mask file",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.maskPath = in.missingFile;
       },
       false, error + kMaskBroken},
      {"mask of another size",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.maskPath = in.smallImage;
       },
       false, error + kMaskSize},
      {"broken background and broken first model",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.backgroundPath = in.brokenImage;
         w.modelPath = in.brokenFirstModels;
       },
       false, error + kBackgroundBroken + kModelBroken + kSizes},
      {"background of another size",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.backgroundPath = in.smallImage;
       },
       false, error + kSizes},
      {"model folder without png",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.modelPath = in.noPngModels;
       },
       false, error + kNoModels},
      {"model folder is a file",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.modelPath = in.arena.background;
       },
       false, error + kNoModels},
      {"empty model path does not list the working directory",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.modelPath = QStringLiteral("");
       },
       false, error + kNoModels},
      {"no usable model image",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.modelPath = in.unusableModels;
       },
       false, error + kModelBroken},
      {"first model without alpha, a later one usable",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.modelPath = in.plainFirstModels;
       },
       true, kReady},
      {"video that opens but does not decode",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.videoPath = in.undecodableVideo;
       },
       false, error + kSizes, 5},
      {"missing video file",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.videoPath = in.missingFile;
       },
       false, error + kSizes, -1},
  };

  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    clearUserSettings();
    Vantrel window;
    c.choose(window, inputs);
    window.loadNewTracker();
    EXPECT_EQ(window.readyToTrack, c.ready);
    EXPECT_EQ(window.ui.stopButton->isEnabled(), c.ready);
    EXPECT_EQ(window.tracker != nullptr, c.ready);
    EXPECT_EQ(window.ui.imageLabel->text().toStdString(),
              framed(c.ready ? "green" : "red", c.text).toStdString());
    if (c.lastFrame != 999) {
      EXPECT_EQ(window.ui.framesSlider->maximum(), c.lastFrame);
      EXPECT_EQ(window.ui.framesspinBox->maximum(), c.lastFrame);
    }
  }
}

TEST_F(ReadinessCheckTest, FirstStartWithNothingChosenShowsTheBackgroundError) {
  auto window = makeWindow();
  EXPECT_EQ(window->ui.imageLabel->text(),
            framed("red", "ERROR:  " + kBackgroundBroken + kNoModels));
  EXPECT_FALSE(window->ui.stopButton->isEnabled());
  EXPECT_EQ(window->tracker, nullptr);
}

TEST_F(ReadinessCheckTest, PassingCheckArmsPlayAndBuildsTrackerFromTheInputs) {
  TempDir dir;
  const ArenaFiles files = writeArena(dir.file("arena"), 8);
  auto window = makeWindow();
  window->ui.toolbartabWidget->setCurrentWidget(window->ui.filesTabWidget);
  window->ui.resetButton->setEnabled(true);
  window->accumulatedPlayTime = 1234;

  useInputs(*window, files, true);

  ASSERT_NE(window->tracker, nullptr);
  EXPECT_EQ(window->ui.stopButton->text(), "PLAY");
  EXPECT_TRUE(window->ui.stopButton->isEnabled());
  EXPECT_FALSE(window->ui.resetButton->isEnabled());
  EXPECT_EQ(window->ui.toolbartabWidget->currentWidget(), window->ui.controlsTabWidget);
  EXPECT_EQ(window->accumulatedPlayTime, 0);
  EXPECT_FLOAT_EQ(window->frameRate, 25.0f);
  EXPECT_FLOAT_EQ(window->tracker->frameRate(), 25.0f);
  EXPECT_EQ(window->tracker->inputs().video, files.video);
  EXPECT_EQ(window->tracker->inputs().mask, files.mask);
  EXPECT_FALSE(window->tracker->mask().empty());
  EXPECT_EQ(window->backgroundImage.size(), cv::Size(640, 480));
  EXPECT_EQ(window->modelImage.channels(), 3);
  // The check read the first frame: playback goes on from the second.
  EXPECT_EQ(window->capture.get(cv::CAP_PROP_POS_FRAMES), 1.0);
  EXPECT_EQ(window->frameCountCapture.get(cv::CAP_PROP_POS_FRAMES), 0.0);
}

TEST_F(ReadinessCheckTest, FailingCheckKeepsTheTrackerAndResetThenLeavesNone) {
  TempDir dir;
  const ArenaFiles files = writeArena(dir.file("arena"), 8);
  auto window = makeWindow();
  useInputs(*window, files);
  ICPTracker* const built = window->tracker;
  ASSERT_NE(built, nullptr);

  window->backgroundPath = dir.file("gone.png");
  window->loadNewTracker();
  EXPECT_FALSE(window->readyToTrack);
  EXPECT_FALSE(window->ui.stopButton->isEnabled());
  EXPECT_EQ(window->tracker, built);

  window->icpReset();
  EXPECT_EQ(window->tracker, nullptr);
  EXPECT_FALSE(window->ui.stopButton->isEnabled());
  EXPECT_EQ(window->ui.imageLabel->text(), framed("red", "ERROR:  " + kBackgroundBroken + kSizes));
}

TEST_F(ReadinessCheckTest, ResetWithGoodInputsBuildsAFreshTrackerAndRewindsTheVideo) {
  TempDir dir;
  const ArenaFiles files = writeArena(dir.file("arena"), 8);
  auto window = makeWindow();
  useInputs(*window, files);
  window->toggleTracking();
  tick(*window);
  tick(*window);
  window->toggleTracking();
  ASSERT_EQ(window->playbackPosition(), 3.0);

  window->icpReset();

  ASSERT_NE(window->tracker, nullptr);
  EXPECT_TRUE(window->tracker->tracks.empty());
  EXPECT_EQ(window->tracker->nextTrackId(), 0);
  EXPECT_EQ(window->playbackPosition(), 1.0);
  EXPECT_EQ(window->ui.stopButton->text(), "PLAY");
  EXPECT_FALSE(window->videoFinished);
}

TEST_F(ReadinessCheckTest, InputsInFoldersWithNonAsciiNamesPass) {
  TempDir dir;
  const ArenaFiles files = writeArena(dir.file(QStringLiteral("Fourmis é 日本")), 6);
  auto window = makeWindow();
  useInputs(*window, files, true);
  EXPECT_TRUE(window->readyToTrack);
  EXPECT_EQ(window->ui.imageLabel->text(), framed("green", kReady));
  EXPECT_EQ(window->ui.framesSlider->maximum(), 5);
  ASSERT_NE(window->tracker, nullptr);
  EXPECT_FALSE(window->tracker->models().empty());
  EXPECT_FALSE(window->tracker->mask().empty());
}

}  // namespace
