// The readiness check: what the display label tells the user about each combination of inputs,
// and what a passing or failing check does to the play controls and the tracker.

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <functional>

#include "WindowFixtures.h"

using namespace windowtest;

namespace {

// The sentence each problem starts with; the file names follow from the inputs.
const QString kChooseVideo = QStringLiteral("Choose the video on the Files page.");
const QString kChooseBackground =
    QStringLiteral("Choose the background image (a picture of the empty arena) on the Files page.");
const QString kChooseModels = QStringLiteral(
    "Choose the model folder (one PNG cut-out per kind of animal) on the Files page.");

// Takes the bare file name, not the path. The table compares whole sentences, so a change of
// wording in the program has to be repeated here.
QString notAVideo(const QString& name) {
  return name +
         " is not a video this program can read: choose a video file (.avi, .mp4, .mov, "
         ".mkv, .mpg, ...).";
}
QString notAnImage(const QString& name) {
  return name +
         " is not an image this program can read: choose a PNG or JPEG picture of the "
         "empty arena as the background.";
}
// The sizes are fixed text: they fit the arena's 640 x 480 video against the 320 x 240 image made
// by Inputs, and no other pair.
QString sizesDiffer(const QString& background) {
  return "The video video.avi is 640 x 480 pixels but the background " + background +
         " is 320 x 240 pixels: the background must be a picture of the same arena at the same "
         "size.";
}

// Every kind of input the table combines, written once.
struct Inputs {
  // Writes the files once for the whole table and keeps just their paths. The cases share them, so
  // a case may choose among them but must not change them, and the folder has to outlive this
  // object.
  explicit Inputs(const TempDir& dir) : arena(writeArena(dir.file("arena"))) {
    QDir root(dir.path());
    brokenImage = dir.file("broken.png");
    writeBrokenFile(brokenImage);
    smallImage = dir.file("small.png");
    writeColourImage(smallImage, 320, 240);
    // Named but never written, so it stands for a file that has gone.
    missingFile = dir.file("missing.png");

    brokenFirstModels = dir.file("broken-first");
    root.mkdir("broken-first");
    writeBrokenFile(brokenFirstModels + "/a.png");
    writeModelImage(brokenFirstModels + "/b.png");

    // The folder is not empty: it holds a text file, so the check has to look for PNG images and
    // not merely for content.
    noPngModels = dir.file("no-png");
    root.mkdir("no-png");
    writeBrokenFile(noPngModels + "/readme.txt");

    // Two images that fail for different reasons, so that no model is left over.
    unusableModels = dir.file("unusable");
    root.mkdir("unusable");
    writeColourImage(unusableModels + "/a_plain.png", 40, 20);  // no alpha channel
    writeModelImage(unusableModels + "/b_faint.png", false);    // nothing opaque

    // The plain image sorts before the usable one, so a check that gave up at the first refusal
    // would fail here.
    plainFirstModels = dir.file("plain-first");
    root.mkdir("plain-first");
    writeColourImage(plainFirstModels + "/a_plain.png", 40, 20);
    writeModelImage(plainFirstModels + "/b_ant.png");

    notes = dir.file("notes.txt");
    writeBrokenFile(notes);

    // Six frames, which is why the case using this video expects 5 as the highest frame number.
    undecodableVideo = dir.file("undecodable.avi");
    writeUndecodableVideo(undecodableVideo, 6);
  }

  ArenaFiles arena;
  QString brokenImage, smallImage, missingFile;
  QString brokenFirstModels, noPngModels, unusableModels, plainFirstModels;
  QString undecodableVideo, notes;
};

// One row of the table. choose runs before the check and problems gives the sentences wanted after
// it; one string may carry several sentences joined by a bar, which the loop takes apart.
struct CheckCase {
  const char* name;
  std::function<void(Vantrel&, const Inputs&)> choose;  // sets the paths (all start unset)
  std::function<QStringList(const Inputs&)> problems;   // expected, in order; none: ready
  int lastFrame = 999;  // expected maximum of both frame controls; 999: not checked
};

// An empty list is what the loop reads as ready to track.
QStringList none(const Inputs&) { return {}; }

// Leaves the mask alone, so a case that wants one sets it afterwards. Most cases start from this
// good choice and spoil one input, which ties the sentence to that input.
void chooseAll(Vantrel& window, const Inputs& in) {
  window.videoPath = in.arena.video;
  window.backgroundPath = in.arena.background;
  window.modelPath = in.arena.models;
}

class ReadinessCheckTest : public WindowTest {};

// Runs the table with a new window per row and compares the full list of problems, so a missing
// sentence, an extra one or a wrong order fails. The label, the status bar, the play button and
// the tracker must agree with that list.
TEST_F(ReadinessCheckTest, EveryProblemIsASentenceOfItsOwnNamingItsFile) {
  TempDir dir;
  const Inputs inputs(dir);
  // Wraps a fixed sentence as a function. The inner lambda holds its own copy, because the
  // parameter is gone by the time the loop calls it.
  const auto one = [](QString sentence) {
    return [sentence](const Inputs&) { return QStringList{sentence}; };
  };

  // Frame numbers count from 0, so the highest one is the frame count less one. It is 0 where no
  // video could be opened.
  const std::vector<CheckCase> cases = {
      {"nothing chosen", [](Vantrel&, const Inputs&) {},
       one(kChooseVideo + "|" + kChooseBackground + "|" + kChooseModels), 0},
      {"all chosen, mask unset", chooseAll, none, 7},
      {"null mask is no mask",
       [](Vantrel& w, const Inputs& in) {
         // A null string set explicitly has to count as no mask, just like a path that was never
         // touched.
         chooseAll(w, in);
         w.maskPath = QString();
       },
       none},
      {"same-size mask",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.maskPath = in.arena.mask;
       },
       none},
      {"no video",
       [](Vantrel& w, const Inputs& in) {
         w.backgroundPath = in.arena.background;
         w.modelPath = in.arena.models;
       },
       one(kChooseVideo), 0},
      {"no model folder",
       [](Vantrel& w, const Inputs& in) {
         w.videoPath = in.arena.video;
         w.backgroundPath = in.arena.background;
       },
       one(kChooseModels)},
      {"missing mask file",
       [](Vantrel& w, const Inputs& in) {
         // A missing mask gets the same sentence as an unreadable one, with the bare file name. A
         // missing video or background is instead said not to exist, with its full path.
         chooseAll(w, in);
         w.maskPath = in.missingFile;
       },
       one("The mask missing.png is not an image this program can read: choose a black and "
           "white image, or cancel the mask choice to track everywhere.")},
      {"mask of another size",
       [](Vantrel& w, const Inputs& in) {
         // The mask is measured against the background, not the video, and the sentence gives both
         // sizes.
         chooseAll(w, in);
         w.maskPath = in.smallImage;
       },
       one("The mask image is 320 x 240 pixels but the background is 640 x 480.")},
      {"broken background and broken first model",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.backgroundPath = in.brokenImage;
         w.modelPath = in.brokenFirstModels;
       },
       [](const Inputs& in) {
         // One failure does not hide the next: both sentences are wanted, the background's before
         // the model folder's.
         return QStringList{notAnImage("broken.png"),
                            "No image in the model folder " + in.brokenFirstModels +
                                " can be used: a model is a PNG cut-out of one animal on a "
                                "transparent ground."};
       }},
      {"background of another size",
       [](Vantrel& w, const Inputs& in) {
         // Both files can be read here; it is their sizes, 640 x 480 against 320 x 240, that do
         // not fit together.
         chooseAll(w, in);
         w.backgroundPath = in.smallImage;
       },
       one(sizesDiffer("small.png"))},
      {"model folder without png",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.modelPath = in.noPngModels;
       },
       [](const Inputs& in) {
         return QStringList{"The model folder " + in.noPngModels + " holds no PNG model image."};
       }},
      {"model folder is a file",
       [](Vantrel& w, const Inputs& in) {
         // A path to a file gets the same sentence as a folder without PNG images.
         chooseAll(w, in);
         w.modelPath = in.arena.background;
       },
       [](const Inputs& in) {
         return QStringList{"The model folder " + in.arena.background +
                            " holds no PNG model image."};
       }},
      {"empty model path does not list the working directory",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.modelPath = QStringLiteral("");
       },
       one(kChooseModels)},
      {"no usable model image",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.modelPath = in.unusableModels;
       },
       [](const Inputs& in) {
         return QStringList{"No image in the model folder " + in.unusableModels +
                            " can be used: a model is a PNG cut-out of one animal on a "
                            "transparent ground."};
       }},
      {"first model without alpha, a later one usable",
       [](Vantrel& w, const Inputs& in) {
         // One usable image is enough, wherever it stands in the folder.
         chooseAll(w, in);
         w.modelPath = in.plainFirstModels;
       },
       none},
      {"video that opens but does not decode",
       [](Vantrel& w, const Inputs& in) {
         // The file opens and reports its six frames, so the frame controls reach 5 although the
         // check fails. Being able to open a video is therefore not enough to pass.
         chooseAll(w, in);
         w.videoPath = in.undecodableVideo;
       },
       one(notAVideo("undecodable.avi")), 5},
      {"a text file chosen as the video, a broken background",
       [](Vantrel& w, const Inputs& in) {
         // A text file does not open as a video at all, so the range stays at 0. The background is
         // still checked and gets its own sentence.
         chooseAll(w, in);
         w.videoPath = in.notes;
         w.backgroundPath = in.brokenImage;
       },
       [](const Inputs&) {
         return QStringList{notAVideo("notes.txt"), notAnImage("broken.png")};
       },
       0},
      {"missing video file",
       [](Vantrel& w, const Inputs& in) {
         chooseAll(w, in);
         w.videoPath = in.missingFile;
       },
       [](const Inputs& in) {
         return QStringList{"The video " + in.missingFile + " does not exist."};
       },
       0},
  };

  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the window is made, so that no path remembered from an earlier row is
    // loaded and each row starts with nothing chosen.
    clearUserSettings();
    Vantrel window;
    c.choose(window, inputs);
    window.loadNewTracker();
    QStringList expected;
    // Splitting at the bar turns the joined string of the first row into three sentences; a
    // sentence without a bar passes through whole.
    for (const QString& sentence : c.problems(inputs)) expected << sentence.split(QLatin1Char('|'));
    const bool ready = expected.isEmpty();
    // Compared as one block of text, which also checks the order and prints readably on a failure.
    EXPECT_EQ(window.inputProblems.join("\n").toStdString(), expected.join("\n").toStdString());
    EXPECT_EQ(window.readyToTrack, ready);
    EXPECT_EQ(window.ui.stopButton->isEnabled(), ready);
    EXPECT_EQ(window.currentTracker() != nullptr, ready);
    if (ready) {
      // The first frame on the display, and the status bar says what to do next.
      EXPECT_FALSE(window.ui.imageLabel->pixmap().isNull());
      EXPECT_EQ(window.statusBar()->currentMessage(), Vantrel::readyMessage());
    } else {
      // The label shows rich text, so each sentence is looked for in its HTML-escaped form.
      for (const QString& sentence : expected)
        EXPECT_TRUE(window.ui.imageLabel->text().contains(sentence.toHtmlEscaped()))
            << sentence.toStdString();
      EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("Not ready to track"));
    }
    if (c.lastFrame != 999) {
      EXPECT_EQ(window.ui.framesSlider->maximum(), c.lastFrame);
      EXPECT_EQ(window.ui.framesspinBox->maximum(), c.lastFrame);
    }
  }
}

// A failed check after a run clears what the run showed: its overlay, its frame position and
// its "all frames analyzed".
TEST_F(ReadinessCheckTest, FailingCheckAfterARunClearsTheRunsDisplayAndStatus) {
  TempDir dir;
  const ArenaFiles files = writeArena(dir.file("arena"), 5);
  auto window = makeWindow();
  useInputs(*window, files);
  window->toggleTracking();
  // Five frames need fewer than ten ticks. The limit keeps a playback that never stops from
  // hanging the test; the next assertion fails instead.
  for (int i = 0; i < 10 && window->playing(); ++i) tick(*window);
  ASSERT_TRUE(window->videoFinished());
  // There has to be an overlay now, or finding none after the failed check would prove nothing.
  ASSERT_FALSE(window->ui.visualizationLabel->pixmap().isNull());

  const QString notes = dir.file("notes.txt");
  writeBrokenFile(notes);
  // Just the video changes. The background and models stay good, so exactly one problem is
  // expected.
  window->videoPath = notes;
  window->loadNewTracker();

  EXPECT_EQ(window->inputProblems, QStringList{notAVideo("notes.txt")});
  EXPECT_TRUE(window->ui.visualizationLabel->pixmap().isNull());
  // Both matter: a maximum of 0 also forces the value to 0, so no frame of the old run can still
  // be chosen.
  EXPECT_EQ(window->ui.framesspinBox->value(), 0);
  EXPECT_EQ(window->ui.framesspinBox->maximum(), 0);
  EXPECT_FALSE(window->statusBar()->currentMessage().contains("all frames analyzed"));
  EXPECT_EQ(window->statusBar()->currentMessage(), "Not ready to track: " + notAVideo("notes.txt"));
}

TEST_F(ReadinessCheckTest, FirstStartWithNothingChosenSaysWhatToChoose) {
  auto window = makeWindow();
  // Nothing was loaded by hand: the problems must be there as soon as makeWindow returns. The
  // extra parentheses keep the macro from taking the commas in the braces for argument separators.
  EXPECT_EQ(window->inputProblems, (QStringList{kChooseVideo, kChooseBackground, kChooseModels}));
  EXPECT_FALSE(window->ui.stopButton->isEnabled());
  EXPECT_EQ(window->currentTracker(), nullptr);
}

TEST_F(ReadinessCheckTest, PassingCheckArmsPlayAndBuildsTrackerFromTheInputs) {
  TempDir dir;
  const ArenaFiles files = writeArena(dir.file("arena"), 8);
  auto window = makeWindow();
  // These three lines put the window in the opposite state of what a passing check leaves, so the
  // later expectations cannot hold by accident.
  window->ui.toolbartabWidget->setCurrentWidget(window->ui.filesTabWidget);
  window->ui.resetButton->setEnabled(true);
  window->accumulatedPlayTime = 1234;

  // The last argument adds the mask. The call also runs the check, which is why a tracker exists
  // right after it.
  useInputs(*window, files, true);

  ASSERT_NE(window->currentTracker(), nullptr);
  EXPECT_EQ(window->ui.stopButton->text(), "PLAY");
  EXPECT_TRUE(window->ui.stopButton->isEnabled());
  EXPECT_FALSE(window->ui.resetButton->isEnabled());
  EXPECT_EQ(window->ui.toolbartabWidget->currentWidget(), window->ui.controlsTabWidget);
  EXPECT_EQ(window->accumulatedPlayTime, 0);
  EXPECT_FLOAT_EQ(window->session().frameRate(), 25.0f);
  EXPECT_FLOAT_EQ(window->currentTracker()->frameRate(), 25.0f);
  EXPECT_EQ(window->currentTracker()->inputs().video, files.video);
  EXPECT_EQ(window->currentTracker()->inputs().mask, files.mask);
  EXPECT_FALSE(window->currentTracker()->mask().empty());
  EXPECT_EQ(window->backgroundImage.size(), cv::Size(640, 480));
  // A model file needs an alpha channel to be usable, but the image kept by the window has just
  // the three colour channels.
  EXPECT_EQ(window->modelImage.channels(), 3);
  // The check read the first frame: playback goes on from the second.
  EXPECT_EQ(window->session().playbackCapture().get(cv::CAP_PROP_POS_FRAMES), 1.0);
  // The session reads through two captures. Reading the first frame for display moves the playback
  // one and leaves this one at the start.
  EXPECT_EQ(window->session().frameCapture().get(cv::CAP_PROP_POS_FRAMES), 0.0);
}

TEST_F(ReadinessCheckTest, FailingCheckKeepsTheTrackerAndResetThenLeavesNone) {
  TempDir dir;
  const ArenaFiles files = writeArena(dir.file("arena"), 8);
  auto window = makeWindow();
  useInputs(*window, files);
  // Kept to compare addresses: after the failed check it must still be the very same tracker. It
  // must not be used once the reset has run.
  ICPTracker* const built = window->currentTracker();
  ASSERT_NE(built, nullptr);

  window->backgroundPath = dir.file("gone.png");
  window->loadNewTracker();
  EXPECT_FALSE(window->readyToTrack);
  EXPECT_FALSE(window->ui.stopButton->isEnabled());
  EXPECT_EQ(window->currentTracker(), built);

  // Reset drops the old tracker and checks again. The background is still missing, so no new
  // tracker takes its place.
  window->icpReset();
  EXPECT_EQ(window->currentTracker(), nullptr);
  EXPECT_FALSE(window->ui.stopButton->isEnabled());
  EXPECT_EQ(window->inputProblems,
            QStringList{"The background image " + dir.file("gone.png") + " does not exist."});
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
  // The check read one frame and the two ticks one each, which makes 3.
  ASSERT_EQ(window->playbackPosition(), 3.0);

  window->icpReset();

  ASSERT_NE(window->currentTracker(), nullptr);
  // No tracks and a next id of 0 show that the tracker is new, not the old one emptied of its
  // poses.
  EXPECT_TRUE(window->currentTracker()->tracks.empty());
  EXPECT_EQ(window->currentTracker()->nextTrackId(), 0);
  // Back to 1 and not 0, because the check that follows the reset reads the first frame again.
  EXPECT_EQ(window->playbackPosition(), 1.0);
  EXPECT_EQ(window->ui.stopButton->text(), "PLAY");
  EXPECT_FALSE(window->videoFinished());
}

TEST_F(ReadinessCheckTest, InputsInFoldersWithNonAsciiNamesPass) {
  TempDir dir;
  // The accented letter exists in Latin-1 but the last two characters do not, so a path squeezed
  // through that encoding on its way to a reader would no longer find the files.
  const ArenaFiles files = writeArena(dir.file(QStringLiteral("Fourmis é 日本")), 6);
  auto window = makeWindow();
  useInputs(*window, files, true);
  EXPECT_TRUE(window->readyToTrack);
  EXPECT_TRUE(window->inputProblems.isEmpty());
  EXPECT_EQ(window->ui.framesSlider->maximum(), 5);
  ASSERT_NE(window->currentTracker(), nullptr);
  // Models and mask are loaded from their own paths, so each of them has to cope with the name,
  // not the video alone.
  EXPECT_FALSE(window->currentTracker()->models().empty());
  EXPECT_FALSE(window->currentTracker()->mask().empty());
}

}  // namespace
