// The main window's start-up, its timer-driven frame loop, play and pause, the status line, the
// display modes, the frame controls and the one-frame preview.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <stdexcept>
#include <vector>

#include "CutOffVideo.h"
#include "WindowFixtures.h"

using namespace windowtest;

namespace {

// Tests that call tick drive the loop by hand: one call is at most one frame, so the number of
// frames tracked does not depend on the machine's speed.
class WindowLoopTest : public WindowTest {
 protected:
  // A window whose inputs passed the check, on a video of frameCount frames.
  std::unique_ptr<Vantrel> readyWindow(int frameCount) {
    files = writeArena(dir.file("arena"), frameCount);
    auto window = makeWindow();
    // The parameters go into the controls first, because useInputs ends by loading the tracker.
    useTrackingParameters(*window);
    useInputs(*window, files);
    EXPECT_TRUE(window->readyToTrack);
    return window;
  }

  static QString status(Vantrel& window) { return window.statusBar()->currentMessage(); }

  // Locked while the run plays. The stop button is not in the list, since it has to stay usable
  // for the pause.
  static std::vector<QWidget*> pausedOnlyControls(Vantrel& w) {
    return {w.ui.saveKRDButton, w.ui.resetButton,   w.ui.backgroundButton,
            w.ui.videoButton,   w.ui.maskButton,    w.ui.modelButton,
            w.ui.framesSlider,  w.ui.framesspinBox, w.ui.previewtrackingButton};
  }

  TempDir dir;
  ArenaFiles files;
};

// The icon is chosen during construction, so each block changes the working directory before it
// builds its window. The cases are no file, a file that cannot be decoded and a valid 16 x 16
// picture.
TEST_F(WindowLoopTest, IconComesFromTheWorkingDirectoryOrStaysCompiledIn) {
  const QSize compiledIn = QImage(QStringLiteral(":/Vantrel/Vantrel.png")).size();
  ASSERT_FALSE(compiledIn.isEmpty());
  {
    ScopedCurrentDir cwd(dir.path());
    auto window = makeWindow();
    ASSERT_FALSE(window->windowIcon().isNull());
    // QIcon may return a smaller pixmap than asked for but does not scale one up, so the full size
    // shows that the compiled-in picture is behind it.
    EXPECT_EQ(window->windowIcon().pixmap(compiledIn).size(), compiledIn);
  }
  {
    writeBrokenFile(dir.file("Vantrel.png"));
    ScopedCurrentDir cwd(dir.path());
    auto window = makeWindow();
    EXPECT_EQ(window->windowIcon().pixmap(compiledIn).size(), compiledIn);
  }
  {
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(dir.file("Vantrel.png")));
    ScopedCurrentDir cwd(dir.path());
    auto window = makeWindow();
    // A single size means that the file takes the place of the compiled-in picture and is not
    // added beside it.
    EXPECT_EQ(window->windowIcon().availableSizes(), QList<QSize>{QSize(16, 16)});
  }
}

// The inner block ends the life of the QSettings object, which writes its values out before the
// window is built and reads them.
TEST_F(WindowLoopTest, StartUpWithStoredInputsArmsPlayAndShowsTheFirstFrame) {
  files = writeArena(dir.file("arena"), 6);
  {
    QSettings store(QStringLiteral("Peldane"), QStringLiteral("VanTrel"));
    store.setValue("bgpath1", files.background);
    store.setValue("videopath1", files.video);
    store.setValue("modelpath1", files.models);
  }
  auto window = makeWindow();
  EXPECT_TRUE(window->readyToTrack);
  // The button has three texts: PLAY once the inputs have passed, two bars while playing, and
  // lower-case play after a pause.
  EXPECT_EQ(window->ui.stopButton->text(), "PLAY");
  EXPECT_TRUE(window->ui.stopButton->isEnabled());
  // The first frame under the readiness banner, and what to do next in the status bar.
  EXPECT_FALSE(window->ui.imageLabel->pixmap().isNull());
  EXPECT_FALSE(window->ui.visualizationLabel->pixmap().isNull());
  EXPECT_EQ(window->statusBar()->currentMessage(), Vantrel::readyMessage());
  // Paused with nothing playing, no timer runs.
  EXPECT_EQ(window->frameTimer(), 0);
}

TEST_F(WindowLoopTest, FrameLoopTimerRunsOnlyWhilePlaying) {
  auto window = readyWindow(6);
  EXPECT_EQ(window->frameTimer(), 0);
  window->toggleTracking();
  EXPECT_NE(window->frameTimer(), 0);
  window->toggleTracking();
  EXPECT_EQ(window->frameTimer(), 0);
  // The end of the video pauses, and with it the timer.
  window->toggleTracking();
  // Six frames take five ticks: four track frames 2 to 5 and the fifth finds the end. The limit of
  // 10 keeps a loop that does not pause from hanging the test.
  for (int i = 0; i < 10 && window->playing(); ++i) tick(*window);
  EXPECT_TRUE(window->videoFinished());
  EXPECT_EQ(window->frameTimer(), 0);
}

// After the end no tick delivers another picture, so a new display size has to be filled from the
// frame that was kept.
TEST_F(WindowLoopTest, ChangingTheDisplaySizeAfterARunKeepsTheLastFrame) {
  auto window = readyWindow(5);
  window->toggleTracking();
  for (int i = 0; i < 10 && window->playing(); ++i) tick(*window);
  ASSERT_TRUE(window->videoFinished());
  // A combo box signals only a change of index, so neighbouring entries have to differ.
  for (int mode : {1, 2, 0}) {
    window->ui.displaycomboBox->setCurrentIndex(mode);
    EXPECT_FALSE(window->ui.imageLabel->pixmap().isNull()) << "display mode " << mode;
    EXPECT_FALSE(window->ui.visualizationLabel->pixmap().isNull()) << "display mode " << mode;
  }
  EXPECT_EQ(window->ui.imageLabel->pixmap().width(), window->displayWidth);
}

TEST_F(WindowLoopTest, PlayAndPauseSwitchTheButtonAndTheControls) {
  auto window = readyWindow(6);
  EXPECT_EQ(window->ui.stopButton->text(), "PLAY");

  window->toggleTracking();
  EXPECT_TRUE(window->playing());
  EXPECT_EQ(window->ui.stopButton->text(), "||");
  for (QWidget* control : pausedOnlyControls(*window))
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  EXPECT_TRUE(window->ui.stopButton->isEnabled());

  window->toggleTracking();
  EXPECT_FALSE(window->playing());
  EXPECT_EQ(window->ui.stopButton->text(), "play");
  for (QWidget* control : pausedOnlyControls(*window))
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
}

// The readiness check has already read the first frame, so playback stands at 1 and the first tick
// reads frame 2. The total in the status line is 7 for 8 frames, because the last one is not read.
TEST_F(WindowLoopTest, FirstTickTracksTheSecondFrameAndWritesTheStatusLine) {
  auto window = readyWindow(8);
  tick(*window);  // paused: nothing happens, the status line still says what to do
  EXPECT_EQ(window->playbackPosition(), 1.0);
  EXPECT_EQ(status(*window), Vantrel::readyMessage());

  window->toggleTracking();
  tick(*window);

  const QRegularExpression line(QStringLiteral(
      "^frame: 2 / 7    elapsed time: \\d+\\.\\d{3}   average frame rate \\(fps\\): \\S+   "
      "Current number of targets: (\\d+)  $"));
  const QRegularExpressionMatch match = line.match(status(*window));
  ASSERT_TRUE(match.hasMatch()) << status(*window).toStdString();
  // The number of targets in the text is held against the tracker's own list.
  EXPECT_EQ(match.captured(1).toInt(), static_cast<int>(window->currentTracker()->tracks.size()));
  EXPECT_EQ(window->statusText, status(*window));
  // Tracks born in this cycle carry the number of the frame just read.
  ASSERT_FALSE(window->currentTracker()->tracks.empty());
  for (const Track* track : window->currentTracker()->tracks) EXPECT_EQ(track->startFrame, 2);

  EXPECT_EQ(window->session().frame().size(), cv::Size(640, 480));
  EXPECT_FALSE(window->ui.imageLabel->pixmap().isNull());
  EXPECT_FALSE(window->videoImage.isNull());
  EXPECT_EQ(window->currentTracker()->visualizationImage().channels(), 4);
  EXPECT_FALSE(window->ui.visualizationLabel->pixmap().isNull());
}

TEST_F(WindowLoopTest, LoopStopsAfterTheLastButOneFrame) {
  const int frames = 6;
  auto window = readyWindow(frames);
  window->toggleTracking();
  // With 6 frames k runs from 2 to 5. Even after 5 / 5 the video does not count as finished; that
  // takes one more tick, which finds nothing left to track.
  for (int k = 2; k <= frames - 1; ++k) {
    tick(*window);
    ASSERT_TRUE(status(*window).startsWith(QString("frame: %1 / 5 ").arg(k)))
        << status(*window).toStdString();
    ASSERT_FALSE(window->videoFinished());
  }

  tick(*window);
  EXPECT_TRUE(window->videoFinished());
  EXPECT_FALSE(window->playing());
  EXPECT_FALSE(window->ui.stopButton->isEnabled());
  EXPECT_EQ(window->ui.stopButton->text(), "play");
  EXPECT_TRUE(window->ui.resetButton->isEnabled());
  // The last frame tracked stays on the display (and for a change of display size).
  EXPECT_FALSE(window->session().frame().empty());
  EXPECT_TRUE(status(*window).startsWith("frame: 5 / 5 "));
  EXPECT_TRUE(status(*window).endsWith("  ---  all frames analyzed"))
      << status(*window).toStdString();
  // The frame with index N - 1 is never read.
  EXPECT_EQ(window->playbackPosition(), 5.0);

  // A further tick has to leave the line as it is and not append the closing text again.
  const QString finished = status(*window);
  tick(*window);
  EXPECT_EQ(status(*window), finished);
}

TEST_F(WindowLoopTest, AVideoCutOffBeforeItsEndPausesWithTheTracksKept) {
  files = writeArena(dir.file("arena"), 16);
  files.video = dir.file("cut-off.avi");
  ASSERT_TRUE(writeCutOffVideo(dir.file("arena/video.avi"), files.video));
  auto window = makeWindow();
  useTrackingParameters(*window);
  useInputs(*window, files);
  ASSERT_TRUE(window->readyToTrack);

  window->toggleTracking();
  int ticks = 0;
  for (; window->playing() && ticks < 16; ++ticks) tick(*window);
  const int tracked = ticks - 1;  // the last tick met the first unreadable frame
  EXPECT_GT(tracked, 0);
  // A complete run over 16 frames would track frames 2 to 15, which is 14 of them; a smaller
  // number shows that the cut was met.
  EXPECT_LT(tracked, 14);
  EXPECT_FALSE(window->playing());
  // A cut-off video does not count as finished, yet play is disabled as at the end, since no
  // further frame can be read.
  EXPECT_FALSE(window->videoFinished());
  EXPECT_FALSE(window->ui.stopButton->isEnabled());
  EXPECT_TRUE(window->ui.resetButton->isEnabled());
  EXPECT_FALSE(window->currentTracker()->tracks.empty());
  // Frame 1 was read before the first tick, so after 5 tracked frames, for example, the last one
  // is frame 6.
  const QString last = QString::number(tracked + 1);
  EXPECT_TRUE(status(*window).startsWith("frame: " + last + " / 15 "))
      << status(*window).toStdString();
  EXPECT_TRUE(status(*window).contains("the video could not be read past frame " + last +
                                       "; the tracks up to there are kept"))
      << status(*window).toStdString();
}

// No call of tick here, so this is the test that notices a timer that is never started or has the
// wrong id. The limit on passes ends it in that case.
TEST_F(WindowLoopTest, TheWindowsOwnTimerDrivesTheLoop) {
  auto window = readyWindow(6);
  window->toggleTracking();
  // Each pass through the event loop delivers at most one tick of the zero-interval timer.
  for (int pass = 0; pass < 10000 && !window->videoFinished(); ++pass)
    QCoreApplication::processEvents();
  EXPECT_TRUE(window->videoFinished());
  EXPECT_TRUE(status(*window).endsWith(" ---  all frames analyzed"));
}

TEST_F(WindowLoopTest, PauseHoldsThePositionAndPlayGoesOnWithTheNextFrame) {
  auto window = readyWindow(8);
  window->toggleTracking();
  tick(*window);
  window->toggleTracking();
  // Ticks sent during the pause read no frame: the position stays at 2, and play goes on with
  // frame 3 without a gap.
  tick(*window);
  tick(*window);
  EXPECT_EQ(window->playbackPosition(), 2.0);

  window->toggleTracking();
  tick(*window);
  EXPECT_EQ(window->playbackPosition(), 3.0);
  EXPECT_TRUE(status(*window).startsWith("frame: 3 / 7 "));
}

TEST_F(WindowLoopTest, WithoutUpdateDisplayTheStatusAdvancesAndThePicturesStay) {
  auto window = readyWindow(8);
  window->toggleTracking();
  tick(*window);
  // The cache key changes when a label gets a new pixmap, even one that looks the same, so equal
  // keys prove that the picture was not set again.
  const qint64 video = window->ui.imageLabel->pixmap().cacheKey();
  const qint64 overlay = window->ui.visualizationLabel->pixmap().cacheKey();

  window->ui.display_pushButton->setChecked(false);
  tick(*window);
  EXPECT_TRUE(status(*window).startsWith("frame: 3 / 7 "));
  EXPECT_EQ(window->ui.imageLabel->pixmap().cacheKey(), video);
  EXPECT_EQ(window->ui.visualizationLabel->pixmap().cacheKey(), overlay);
}

TEST_F(WindowLoopTest, DisplayModesSizeBothLabels) {
  auto window = readyWindow(6);
  // The window is shown before fit is measured, so that the layout has given the scroll area its
  // real size.
  window->show();
  const QSize fit = window->ui.scrollArea->size() - QSize(20, 20);

  struct Mode {
    int index;
    QSize size;
  };
  // For the 640 x 480 arena, mode 1 is full size and mode 2 half size in each direction. Mode 0
  // takes the scroll area less 20 pixels each way.
  for (const Mode& mode : {Mode{2, QSize(320, 240)}, Mode{1, QSize(640, 480)}, Mode{0, fit}}) {
    SCOPED_TRACE(mode.index);
    window->ui.displaycomboBox->setCurrentIndex(mode.index);
    EXPECT_EQ(QSize(window->displayWidth, window->displayHeight), mode.size);
    EXPECT_EQ(window->ui.imageLabel->size(), mode.size);
    EXPECT_EQ(window->ui.visualizationLabel->size(), mode.size);
    EXPECT_EQ(window->ui.scrollAreaWidgetContents->size(), mode.size);
  }
}

// Modes 1 and 2 have no picture size to work from here, so they fall back to the size of mode 0.
TEST_F(WindowLoopTest, WithoutBackgroundEveryModeFitsTheWindow) {
  auto window = makeWindow();
  window->show();
  const QSize fit = window->ui.scrollArea->size() - QSize(20, 20);
  for (int index : {1, 2}) {
    window->ui.displaycomboBox->setCurrentIndex(index);
    EXPECT_EQ(QSize(window->displayWidth, window->displayHeight), fit) << index;
  }
}

TEST_F(WindowLoopTest, PreviewLeavesTheRunUntouched) {
  auto window = readyWindow(8);
  window->toggleTracking();
  for (int k = 0; k < 3; ++k) tick(*window);
  window->toggleTracking();

  ICPTracker* const run = window->currentTracker();
  ASSERT_FALSE(run->tracks.empty());
  // Id and number of poses of each track, compared after the preview, show whether it added,
  // dropped, reordered or extended one.
  std::vector<std::pair<int, size_t>> before;
  for (const Track* track : run->tracks) before.emplace_back(track->id, track->poses.size());
  const int nextId = run->nextTrackId();
  const double position = window->playbackPosition();

  const qint64 shown = window->ui.imageLabel->pixmap().cacheKey();

  window->ui.framesspinBox->setValue(5);
  ASSERT_EQ(window->ui.framesSlider->value(), 5);
  window->ui.previewtrackingButton->click();

  EXPECT_EQ(window->previewTracker, nullptr);
  EXPECT_EQ(window->currentTracker(), run);
  std::vector<std::pair<int, size_t>> after;
  for (const Track* track : run->tracks) after.emplace_back(track->id, track->poses.size());
  EXPECT_EQ(after, before);
  EXPECT_EQ(run->nextTrackId(), nextId);
  EXPECT_EQ(window->playbackPosition(), position);
  // The preview reads through a capture separate from playback. OpenCV reports the index of the
  // next frame, so 6 means that index 5, the one set in the spin box, was read last.
  EXPECT_EQ(window->session().frameCapture().get(cv::CAP_PROP_POS_FRAMES), 6.0);
  EXPECT_FALSE(window->ui.imageLabel->pixmap().isNull());
  EXPECT_NE(window->ui.imageLabel->pixmap().cacheKey(), shown);
}

TEST_F(WindowLoopTest, EngineFailureDuringAPreviewIsReported) {
  auto window = readyWindow(8);
  ICPTracker* const run = window->currentTracker();
  // The preview tracker loads the background again; one of another size makes the cycle throw.
  window->backgroundPath = dir.file("small.png");
  // The picture is 320 x 240 against the video's 640 x 480. The path is changed without another
  // readiness check, so the wrong size gets as far as the preview's cycle, while the run's tracker
  // keeps the background it has.
  writeColourImage(window->backgroundPath, 320, 240);
  window->ui.previewtrackingButton->click();

  EXPECT_TRUE(status(*window).startsWith("tracking stopped: ")) << status(*window).toStdString();
  EXPECT_EQ(window->previewTracker, nullptr);
  EXPECT_EQ(window->currentTracker(), run);
}

// Without inputs the click leaves both the label's text and the preview tracker as they were.
TEST_F(WindowLoopTest, PreviewIsRefusedUntilTheInputsPass) {
  auto window = makeWindow();
  const QString text = window->ui.imageLabel->text();
  window->ui.previewtrackingButton->click();
  EXPECT_EQ(window->ui.imageLabel->text(), text);
  EXPECT_EQ(window->previewTracker, nullptr);
}

TEST_F(WindowLoopTest, EngineFailureDuringATickPausesAndKeepsTheTracks) {
  auto window = readyWindow(8);
  window->toggleTracking();
  tick(*window);
  ICPTracker* const run = window->currentTracker();
  const size_t tracks = run->tracks.size();

  // A library that throws inside the cycle: here the stop check, asked before every update.
  run->setStopCheck([]() -> bool { throw std::runtime_error("the image library failed"); });
  // Qt does not support exceptions that pass through its event loop, so the window has to catch
  // this one inside its handler. It then pauses and reports, and the save button is enabled for
  // the tracks found so far.
  tick(*window);

  EXPECT_FALSE(window->playing());
  EXPECT_EQ(window->ui.stopButton->text(), "play");
  EXPECT_TRUE(window->ui.saveKRDButton->isEnabled());
  EXPECT_TRUE(status(*window).startsWith("tracking stopped: ")) << status(*window).toStdString();
  EXPECT_EQ(window->currentTracker(), run);
  EXPECT_EQ(run->tracks.size(), tracks);
}

TEST_F(WindowLoopTest, FrameControlsFollowEachOtherButNotThePlayback) {
  auto window = readyWindow(8);
  window->ui.framesspinBox->setValue(4);
  EXPECT_EQ(window->ui.framesSlider->value(), 4);
  // A drag by the user emits sliderMoved, setValue alone does not, so the test emits the signal
  // itself.
  emit window->ui.framesSlider->sliderMoved(6);
  EXPECT_EQ(window->ui.framesspinBox->value(), 6);
  EXPECT_EQ(window->playbackPosition(), 1.0);
}

TEST_F(WindowLoopTest, VisualizationSwitchPutsTheOverlayAboveOrBelowTheVideo) {
  auto window = makeWindow();
  const auto onTop = [&] {
    // Qt stacks sibling widgets in the order of their parent's child list, so the last child lies
    // on top.
    return window->ui.scrollAreaWidgetContents->children().last() == window->ui.visualizationLabel;
  };
  // Unchecked first, so that checking it below is a real change and signals in any case.
  window->ui.visualizationcheckBox->setChecked(false);
  EXPECT_FALSE(onTop());
  window->ui.visualizationcheckBox->setChecked(true);
  EXPECT_TRUE(onTop());
}

TEST_F(WindowLoopTest, MessagesStayInTheStatusBar) {
  auto window = makeWindow();
  window->messageToStatusBar(QStringLiteral("saving KRD report..."));
  EXPECT_EQ(status(*window), "saving KRD report...");
  window->messageToStatusBar(QStringLiteral("done saving KRD data for project: fourmis é"));
  EXPECT_EQ(status(*window), QStringLiteral("done saving KRD data for project: fourmis é"));
}

}  // namespace

TEST_F(WindowLoopTest, ProgressBarShowsFramesDoneWhileTrackingOnly) {
  auto window = readyWindow(8);
  auto* bar = window->findChild<QProgressBar*>("trackingProgress");
  ASSERT_NE(bar, nullptr);
  // isHidden tells whether the bar itself was hidden. isVisible would be no use, as it stays false
  // while the window is not shown.
  EXPECT_TRUE(bar->isHidden());
  window->toggleTracking();
  tick(*window);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(bar->value(), 2);
  EXPECT_EQ(bar->maximum(), 7);
  EXPECT_TRUE(bar->text().startsWith("2 / 7 frames")) << bar->text().toStdString();
  window->toggleTracking();
  EXPECT_TRUE(bar->isHidden());
}

TEST(TrackingProgressText, SaysFramesDoneAndTheTimeLeftAtThePaceSoFar) {
  const struct {
    int done, total;
    double seconds;
    const char* text;
  } cases[] = {
      {2, 100, 1.0, "2 / 100 frames"},  // too few frames for a pace
      {50, 100, 10.0, "50 / 100 frames, less than a minute left"},
      {100, 1000, 60.0, "100 / 1000 frames, about 9 min left"},
      {100, 10000, 100.0, "100 / 10000 frames, about 2 h 45 min left"},
      {100, 100, 100.0, "100 / 100 frames"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trackingProgressText(c.done, c.total, c.seconds).toStdString(), c.text);
}
