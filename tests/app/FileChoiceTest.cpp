// Choosing the inputs, the project folder, and saving the results: what each dialog asks, what
// the labels show, and what the user reads in the status bar.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "WindowFixtures.h"

using namespace windowtest;

namespace {

// Clicks the buttons of a real Vantrel window while queued answers stand in for the file dialogs,
// then compares the window's paths, labels, status text and the files on disk. A test writes its
// inputs into its own temporary folder, makes the window, and queues the answers in a
// DialogAnswers before the clicks that use them up. That object also records what each dialog
// asked for. The saving tests go on to run the tracker by hand, with toggleTracking to start or
// pause and tick to advance, and then look at the saved set.
class FileChoiceTest : public WindowTest {
 protected:
  static QString status(Vantrel& window) { return window.statusBar()->currentMessage(); }
  TempDir dir;
};

TEST_F(FileChoiceTest, EachDialogAsksForItsInputAndStartsWhereTheLastChoiceWas) {
  const ArenaFiles files = writeArena(dir.file("arena"), 6);
  auto window = makeWindow();
  DialogAnswers dialogs;
  // Answers are handed out in the order they are queued, so this order must match the order of the
  // clicks below.
  dialogs.answer(files.background);
  dialogs.answer(files.video);
  dialogs.answer(files.models);
  dialogs.answer(files.mask);

  window->ui.backgroundButton->click();
  window->ui.videoButton->click();
  window->ui.modelButton->click();
  // The mask is optional: background, video and models are enough to be ready, before the mask
  // dialog has been opened.
  EXPECT_TRUE(window->readyToTrack);
  window->ui.maskButton->click();

  // Restored settings start the first dialog at the stored video path, here the marker.
  struct Expected {
    FileDialogRequest::Kind kind;
    const char* caption;
    QString startPath;
    const char* filter;
  };
  const char* images =
      "Images (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.tif *.TIF *.tiff *.TIFF *.bmp *.BMP);;"
      "All files (*)";
  // Each start path is the answer given to the row before, whatever kind of input that was. The
  // folder dialog has no file types to offer, so its filter is empty.
  const Expected expected[] = {
      {FileDialogRequest::OpenFile, "Open Background File", "(none selected)", images},
      {FileDialogRequest::OpenFile, "Open Video File", files.background,
       "Videos (*.avi *.AVI *.mp4 *.MP4 *.mov *.MOV *.mkv *.MKV *.mpg *.MPG *.mpeg *.MPEG *.m4v "
       "*.M4V *.wmv *.WMV);;All files (*)"},
      {FileDialogRequest::ExistingDirectory, "Select Model File Folder", files.video, ""},
      {FileDialogRequest::OpenFile, "Open Mask File", files.models, images},
  };
  // The loop below indexes the recorded requests, so a different count has to end the test here.
  ASSERT_EQ(dialogs.requests.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].caption);
    EXPECT_EQ(dialogs.requests[i].kind, expected[i].kind);
    EXPECT_EQ(dialogs.requests[i].caption, expected[i].caption);
    EXPECT_EQ(dialogs.requests[i].startPath, expected[i].startPath);
    EXPECT_EQ(dialogs.requests[i].filter, expected[i].filter);
  }

  EXPECT_EQ(window->backgroundPath, files.background);
  EXPECT_EQ(window->videoPath, files.video);
  EXPECT_EQ(window->modelPath, files.models);
  EXPECT_EQ(window->maskPath, files.mask);
  EXPECT_EQ(window->lastPath, files.mask);
  // The label keeps only the end of the path, where the file name is, while videoPath above holds
  // the whole of it.
  EXPECT_EQ(window->ui.videoFile->text(), "..." + files.video.right(50));
  EXPECT_EQ(window->ui.maskFile->text(), "..." + files.mask.right(50));
  EXPECT_TRUE(window->readyToTrack);
  ASSERT_NE(window->currentTracker(), nullptr);
  EXPECT_EQ(window->currentTracker()->inputs().mask, files.mask);
  // Choosing inputs does not start a run: the button still offers to play.
  EXPECT_EQ(window->ui.stopButton->text(), "PLAY");
}

TEST_F(FileChoiceTest, CancellingUnsetsTheInputAndDisarmsPlay) {
  const ArenaFiles files = writeArena(dir.file("arena"), 6);
  auto window = makeWindow();
  useInputs(*window, files, true);
  // Play has to be enabled first, or finding it disabled after the cancel would prove nothing.
  ASSERT_TRUE(window->ui.stopButton->isEnabled());
  // Set by hand so that the check after the cancel can tell whether lastPath was left alone.
  window->lastPath = files.video;

  DialogAnswers dialogs;
  // One cancel for each of the two clicks, video first and then mask.
  dialogs.cancel();
  dialogs.cancel();
  window->ui.videoButton->click();
  // A cancel does not keep the earlier choice: the path goes back to the marker, and the label
  // shows the marker without the leading dots. Only lastPath survives, so the next dialog can
  // still start in the same place.
  EXPECT_EQ(window->videoPath, "(none selected)");
  EXPECT_EQ(window->ui.videoFile->text(), "(none selected)");
  EXPECT_EQ(window->lastPath, files.video);
  EXPECT_FALSE(window->readyToTrack);
  EXPECT_FALSE(window->ui.stopButton->isEnabled());

  // A cancelled mask dialog leaves no mask, which is no error of its own.
  window->ui.maskButton->click();
  EXPECT_EQ(window->maskPath, "(none selected)");
  EXPECT_EQ(window->ui.maskFile->text(), "(none selected)");
  // The whole list is compared, so a message about the mask would show up as a second entry.
  EXPECT_EQ(window->inputProblems, QStringList{"Choose the video on the Files page."});
}

TEST_F(FileChoiceTest, LabelShowsTheLastFiftyCharacters) {
  // The lengths add up as 1 + 53 + 6 = 60 and 1 + 13 + 6 = 20, one path on each side of the limit
  // of fifty characters.
  const QString sixty = "/" + QString(53, 'a') + "/v.avi";
  const QString twenty = "/" + QString(13, 'b') + "/v.avi";
  ASSERT_EQ(sixty.size(), 60);
  ASSERT_EQ(twenty.size(), 20);

  struct Case {
    QString path;
    QString shown;
  };
  // Dropping the first 10 of 60 characters leaves the last 50. The path of 20 characters is shown
  // whole, yet it gets the dots as well.
  for (const Case& c : {Case{sixty, "..." + sixty.mid(10)}, Case{twenty, "..." + twenty}}) {
    // A new window for each case keeps the first choice from leaving its label or lastPath to the
    // second.
    auto window = makeWindow();
    DialogAnswers dialogs;
    dialogs.answer(c.path);
    window->ui.videoButton->click();
    EXPECT_EQ(window->ui.videoFile->text(), c.shown);
    EXPECT_EQ(window->videoPath, c.path);
    EXPECT_EQ(window->lastPath, c.path);
  }
}

TEST_F(FileChoiceTest, ChoicesInNonAsciiFoldersPass) {
  // The Japanese characters have no place in Latin-1, so a path forced through that encoding
  // anywhere on its way to the video or image reader would no longer name these files.
  const ArenaFiles files = writeArena(dir.file(QStringLiteral("été/日本の蟻")), 6);
  auto window = makeWindow();
  DialogAnswers dialogs;
  // The video comes first here, before the background, so readiness is also reached by another
  // order than in the first test.
  for (const QString& path : {files.video, files.background, files.models, files.mask})
    dialogs.answer(path);
  window->ui.videoButton->click();
  window->ui.backgroundButton->click();
  window->ui.modelButton->click();
  window->ui.maskButton->click();
  EXPECT_TRUE(window->readyToTrack);
  EXPECT_TRUE(window->inputProblems.isEmpty());
  EXPECT_FALSE(window->ui.imageLabel->pixmap().isNull()) << "the first frame is shown";
  EXPECT_EQ(window->ui.modelFile->text(), "..." + files.models.right(50));
}

TEST_F(FileChoiceTest, ProjectDirectoryChoiceAndCancel) {
  auto window = makeWindow();
  const QString folder = dir.file("runs");
  QDir().mkpath(folder);

  DialogAnswers dialogs;
  dialogs.answer(folder);
  dialogs.cancel();
  window->ui.projectDirectoryButton->click();
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].kind, FileDialogRequest::ExistingDirectory);
  EXPECT_EQ(dialogs.requests[0].caption, "Select KRD directory");
  // The slash is added to projectPath so that a run name can be appended directly. lastPath keeps
  // the folder as the dialog gave it.
  EXPECT_EQ(window->projectPath, folder + "/");
  EXPECT_EQ(window->lastPath, folder);
  // The slash is appended after the path is cut to 50 characters, so a long folder gives a caption
  // of 3 + 50 + 1 = 54.
  EXPECT_EQ(window->ui.projectDirectoryButton->text(), "..." + folder.right(50) + "/");

  window->ui.projectDirectoryButton->click();
  EXPECT_EQ(dialogs.requests[1].startPath, folder);
  // Unlike a cancelled input, a cancelled project folder becomes an empty path and not the marker,
  // and the button then names the current folder as the place to save.
  EXPECT_TRUE(window->projectPath.isEmpty());
  EXPECT_EQ(window->ui.projectDirectoryButton->text(), "(the current folder)");
}

TEST_F(FileChoiceTest, SaveKrdReportsWhatHappened) {
  auto window = makeWindow();
  // No run has been made yet, so saving must answer with a message in the status bar.
  window->saveKRD();
  EXPECT_TRUE(status(*window).startsWith("Nothing to save yet")) << status(*window).toStdString();

  const ArenaFiles files = writeArena(dir.file("arena"), 8);
  useInputs(*window, files);
  window->toggleTracking();
  for (int k = 0; k < 3; ++k) tick(*window);
  window->toggleTracking();

  // Written with the trailing slash, as the folder dialog would have left it. The folder "out"
  // does not exist yet; saving has to create it and the run's folder inside it.
  window->projectPath = dir.file("out") + "/";
  window->ui.projectsavename->setText(QStringLiteral("fourmis é"));
  window->ui.saveKRDButton->click();
  EXPECT_EQ(status(*window), "Saved tracks.csv and the KRD files to " + dir.file("out/fourmis é"));
  EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("out/fourmis é/tracks.csv"))));
  // The plots box has not been ticked, so the first save must leave them out.
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("out/fourmis é/trajectories.png"))));

  // The report and the plots are part of the set when chosen.
  window->ui.saveReportcheckBox->setChecked(true);
  window->ui.savePlotscheckBox->setChecked(true);
  window->ui.saveKRDButton->click();
  // The sentence is put together from the chosen parts, so its wording and joining words change
  // with the check boxes.
  EXPECT_EQ(status(*window),
            "Saved tracks.csv, the KRD files and the interaction report and "
            "the plots to " +
                dir.file("out/fourmis é"));
  for (const char* name :
       {"interactions.csv", "interaction_report.html", "trajectories.png", "occupancy.png"})
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("out/fourmis é/")) + name)) << name;
  // The KRD files belong to every set, so they must still be there after the folder has been saved
  // to a second time.
  for (const char* name : {"timestamp.krd", "timestamp_frames.krd", "ximage.krd", "yimage.krd",
                           "timage.krd", "id.krd", "type.krd"})
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("out/fourmis é/")) + name)) << name;

  // A project folder below a plain file cannot be created.
  writeBrokenFile(dir.file("plain"));
  window->projectPath = dir.file("plain") + "/";
  window->saveKRD();
  EXPECT_TRUE(status(*window).startsWith("could not save KRD data: "))
      << status(*window).toStdString();
  // The message must be longer than its fixed opening, which means that a reason follows it.
  EXPECT_GT(status(*window).size(), QString("could not save KRD data: ").size());
}

// Counts by decoding until a read fails, so the number is of frames that can really be read and
// not of what the file header claims. A file that cannot be opened counts as 0.
int videoFrameCount(const QString& path) {
  cv::VideoCapture capture(local(path));
  int frames = 0;
  for (cv::Mat frame; capture.read(frame);) ++frames;
  return frames;
}

// Reads from the start up to the frame wanted instead of seeking, so index 0 takes one read and
// index 1 takes two. An index past the end gives an empty frame.
cv::Mat videoFrame(const QString& path, int index) {
  cv::VideoCapture capture(local(path));
  cv::Mat frame;
  for (int i = 0; i <= index; ++i) capture.read(frame);
  return frame;
}

// The overlay video is in the set only when chosen, and holds the frames the run tracked so far
// (the first frame is read by the input check, as in vantrel-batch), with the tracks drawn.
TEST_F(FileChoiceTest, OverlayVideoIsSavedWhenChosenWithTheFramesTracked) {
  const ArenaFiles files = writeArena(dir.file("arena"), 8);
  auto window = makeWindow();
  useTrackingParameters(*window);
  useInputs(*window, files);
  window->projectPath = dir.file("out") + "/";
  window->ui.projectsavename->setText(QStringLiteral("run"));
  const QString overlay = dir.file("out/run/overlay.avi");

  window->toggleTracking();
  // Three ticks track three frames, which is the count expected in the overlay below.
  for (int k = 0; k < 3; ++k) tick(*window);
  window->toggleTracking();
  window->ui.saveOverlayVideocheckBox->setChecked(true);
  window->ui.saveKRDButton->click();
  EXPECT_EQ(status(*window),
            "Saved tracks.csv, the KRD files and the overlay video overlay.avi to " +
                dir.file("out/run"));
  EXPECT_EQ(videoFrameCount(overlay), 3);
  cv::Mat difference;
  // Overlay frame 0 is set against video frame 1, because video frame 0 went to the input check
  // and was never tracked. absdiff needs both frames to have the same size.
  cv::absdiff(videoFrame(overlay, 0), videoFrame(files.video, 1), difference);
  // Tracks cover few pixels, so the largest single difference is taken and not an average. The
  // high limit of 100 out of 255 keeps small losses from video compression from passing as drawn
  // tracks.
  EXPECT_GT(cv::norm(difference, cv::NORM_INF), 100) << "the tracks are drawn on the frames";

  // Played to the end: the frames a run tracks (the first went to the input check, and the
  // last is never read).
  window->toggleTracking();
  // The limit of 10 ticks ends the loop even if the video never reports its end; the assertion
  // after it then fails.
  for (int k = 0; k < 10 && !window->videoFinished(); ++k) tick(*window);
  ASSERT_TRUE(window->videoFinished());
  window->ui.saveKRDButton->click();
  // Of the 8 frames, numbered 0 to 7, the run tracks 1 to 6. The new overlay replaces the one with
  // 3 frames; appending to it would give 9.
  EXPECT_EQ(videoFrameCount(overlay), 6);

  // Not chosen: a set saved again holds none.
  window->ui.saveOverlayVideocheckBox->setChecked(false);
  window->ui.saveKRDButton->click();
  EXPECT_EQ(status(*window), "Saved tracks.csv and the KRD files to " + dir.file("out/run"));
  EXPECT_TRUE(QFileInfo::exists(dir.file("out/run/tracks.csv")));
  // Saving without the overlay also removes the one left by the earlier save, so the folder never
  // mixes two sets.
  EXPECT_FALSE(QFileInfo::exists(overlay));
}

TEST_F(FileChoiceTest, InteractionReportGoesToTheWorkingDirectory) {
  // The report goes to the working directory and not to the project folder, so the temporary
  // folder has to become the working directory before anything is saved.
  ScopedCurrentDir cwd(dir.path());
  auto window = makeWindow();
  window->saveHTMLinteractions();
  EXPECT_TRUE(status(*window).startsWith("Nothing to report yet")) << status(*window).toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.file("interaction_report.html")));

  const ArenaFiles files = writeArena(dir.file("arena"), 6);
  useInputs(*window, files);
  // No frame has been ticked here: loaded inputs are enough for a report to be written.
  window->saveHTMLinteractions();
  EXPECT_EQ(status(*window), "done saving interaction report");
  EXPECT_TRUE(QFileInfo(dir.file("interaction_report.html")).isFile());
  EXPECT_TRUE(QFileInfo(dir.file("interactions.csv")).isFile()) << "the table beside the report";

  // A folder in the report's place cannot be replaced by the report.
  QFile::remove(dir.file("interaction_report.html"));
  QDir(dir.path()).mkdir("interaction_report.html");
  window->saveHTMLinteractions();
  EXPECT_TRUE(status(*window).startsWith("could not save interaction report: "))
      << status(*window).toStdString();
}

}  // namespace
