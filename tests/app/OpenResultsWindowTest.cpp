// Open Results on sets made by hand: what the Tracks page shows of a saved set, the messages for
// folders that are no set or an incomplete one, and the question before corrections are lost.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <fstream>
#include <memory>

#include "Questions.h"
#include "ResultSet.h"
#include "SettingsKeys.h"
#include "Track.h"
#include "TrackReview.h"
#include "WindowFixtures.h"

namespace {

using windowtest::WindowTest;

// A pure shift in the image plane: the rotation stays the identity and z stays 0. at(12, 40), for
// instance, is the identity matrix with 12, 40, 0, 1 as its last column.
Eigen::Matrix4f at(double x, double y) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.translate(Eigen::Vector3f(static_cast<float>(x), static_cast<float>(y), 0.0f));
  return a.matrix();
}

// Makes a track with one pose per frame and no gaps, each pose 2 further along x at a fixed y of
// 40. nextFrame is the frame after the last pose: start 1 with 30 frames fills frames 1 to 30 and
// leaves nextFrame at 31.
std::unique_ptr<Track> walker(int id, int start, int frames, double x0, int kind) {
  auto track = std::make_unique<Track>(start, pcl::PointXYZRGB(), id);
  track->modelIndex = kind;
  for (int k = 0; k < frames; ++k) track->poses.push_back(at(x0 + 2.0 * k, 40.0));
  track->nextFrame = start + frames;
  return track;
}

// A set of two ants (ids 3 and 5) over frames 1 to 30, with two junctions of which one is
// uncertain, written as the window writes a set.
void writeHandMadeSet(const QString& directory, const QString& name) {
  // The source keeps just a pointer to this vector, so it has to live until writeResultSet
  // returns. The positions matter too: the last argument of walker is an index into it, so 0 is
  // the ant and 1 the queen.
  std::vector<Model> kinds(2);
  kinds[0].name = "ant.png";
  kinds[1].name = "queen.png";
  // With 30 poses, id 3 goes from x 10 to 68 and id 5 from 100 to 158, so the two paths never
  // meet.
  const std::unique_ptr<Track> a = walker(3, 1, 30, 10, 0), b = walker(5, 1, 30, 100, 1);
  SetSource source;
  source.models = &kinds;
  source.frameRate = 25.0f;
  // The settings come from default options and markers for unchosen files, so the set can be
  // written without a window or a form.
  source.writeSettings = [](QSettings& store, const QString&) {
    writeSettingsKeys(store, TrackerOptions(), OverlayOptions(),
                      SettingsPaths{noneSelectedMarker(), noneSelectedMarker(),
                                    noneSelectedMarker(), noneSelectedMarker(), QString()});
  };
  QString error;
  // ASSERT macros return from the function they stand in, which is why this helper is void. A
  // failure ends the helper but not the test that called it.
  ASSERT_TRUE(writeResultSet(source, {a.get(), b.get()}, directory + "/", name, ResultSetContents(),
                             &error))
      << error.toStdString();
  // Written after the set, because the set's folder has to exist by then. Opening the stream
  // replaces any junctions.csv already there, and its destructor flushes the rows before the
  // caller opens the set.
  std::ofstream junctions(windowtest::local(directory + "/" + name + "/junctions.csv"));
  junctions << "frame_before,frame,id,from_track,to_track,rival_id,margin,uncertain\n"
               "11,12,5,5,5,3,0.4,1\n"
               "20,22,3,3,3,-1,7.5,0\n";
}

// Answers the question about unsaved corrections and counts how often it was asked.
struct UnsavedAnswers {
  // The installed function holds a pointer to this object, so the object must stay where it is for
  // as long as the function is in place.
  explicit UnsavedAnswers(UnsavedChoice choice) {
    setUnsavedChoiceFunction([this, choice](QWidget*, const QString&, const QString& question) {
      ++asked;
      lastQuestion = question;
      return choice;
    });
  }
  // Takes the function out again, since a later question would otherwise write to counters that no
  // longer exist.
  ~UnsavedAnswers() { setUnsavedChoiceFunction({}); }
  int asked = 0;
  QString lastQuestion;
};

class OpenResultsWindow : public WindowTest {};

}  // namespace

TEST_F(OpenResultsWindow, FoldersThatAreNoSetOrAnIncompleteOneAreRefusedWithAReason) {
  TempDir dir;
  auto window = makeWindow();
  QDir().mkpath(dir.file("empty"));
  QDir().mkpath(dir.file("half"));
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // window looks. With tracks.csv present, the message has to name just the other two files.
  std::ofstream(windowtest::local(dir.file("half/tracks.csv")))
      << "frame,time_ms,id,kind,x,y,heading_rad,found\n";
  struct Case {
    const char* folder;
    const char* says;
  } cases[] = {
      {"empty", "is not a result set"},
      {"half", "is incomplete: settings.ini, timestamp.krd"},
      {"nothing-here", "is not a folder"},
  };
  // One window serves all three cases, so a refusal must also leave it able to take the next
  // folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    windowtest::DialogAnswers dialogs;
    dialogs.answer(dir.file(c.folder));
    window->openResults();
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(c.says))
        << window->statusBar()->currentMessage().toStdString();
    EXPECT_FALSE(window->reviewPanel->reviewing());
    EXPECT_EQ(window->openedReview(), nullptr);
  }
}

TEST_F(OpenResultsWindow, ListsIdentitiesWithTheirUncertainJunctions) {
  TempDir dir;
  writeHandMadeSet(dir.path(), "colony");
  auto window = makeWindow();
  windowtest::DialogAnswers dialogs;
  dialogs.answer(dir.file("colony"));
  window->openResults();
  ASSERT_NE(window->openedReview(), nullptr) << window->statusBar()->currentMessage().toStdString();
  TrackReviewPanel* panel = window->reviewPanel;
  ASSERT_TRUE(panel->reviewing());
  auto* table = panel->findChild<QTableWidget*>("trackTable");
  ASSERT_EQ(table->rowCount(), 2);
  // id, kind, first, last, found, uncertain junctions
  const char* expected[2][6] = {{"3", "ant", "1", "30", "30", "0"},
                                {"5", "queen", "1", "30", "30", "1"}};
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 6; ++column)
      EXPECT_EQ(table->item(row, column)->text().toStdString(), expected[row][column])
          << row << "," << column;
  // Column 5 holds the number of uncertain junctions and has to be visible here, as track 5 has
  // one.
  EXPECT_FALSE(table->isColumnHidden(5));

  // Only the uncertain junction is listed, and choosing it asks the display for its frame.
  ASSERT_EQ(panel->uncertainJunctions().size(), 1u);
  // The junction spans frames 11 and 12; the one shown is the later, from the frame column and not
  // from frame_before.
  EXPECT_EQ(panel->uncertainJunctions()[0].frame, 12);
  // A spy records what is emitted after it is made, so it has to exist before the junction is
  // chosen.
  QSignalSpy shown(panel, &TrackReviewPanel::frameChosen);
  panel->showUncertainJunction(0);
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(shown.takeFirst().at(0).toInt(), 12);
}

TEST_F(OpenResultsWindow, ResetAsksBeforeCorrectionsAreLostAndCancelKeepsThem) {
  TempDir dir;
  writeHandMadeSet(dir.path(), "colony");
  auto window = makeWindow();
  // Opens the folder directly, so no dialog answer has to be prepared.
  ASSERT_TRUE(window->openResultsFolder(dir.file("colony")));
  TrackReviewPanel* panel = window->reviewPanel;
  // The button acts on the selected track, so track 5 must be selected before the click. That
  // makes the single edit counted further down.
  ASSERT_TRUE(panel->selectTrack(5));
  panel->findChild<QPushButton*>("deleteButton")->click();
  ASSERT_TRUE(panel->unsavedEdits());

  {
    UnsavedAnswers answers(UnsavedChoice::Cancel);
    window->icpReset();
    EXPECT_EQ(answers.asked, 1);
    EXPECT_TRUE(answers.lastQuestion.contains("RESET"));
    EXPECT_TRUE(panel->reviewing());
    EXPECT_TRUE(panel->unsavedEdits());
    EXPECT_EQ(panel->corrections()->edits().size(), 1u);
  }
  {
    // Opening another set asks as well; discarding lets it go on.
    UnsavedAnswers answers(UnsavedChoice::Discard);
    // Two questions come up on this path, one about the corrections and one for the folder, so
    // both kinds of answer must be in place before the call.
    windowtest::DialogAnswers dialogs;
    dialogs.answer(dir.file("colony"));
    window->openResults();
    EXPECT_EQ(answers.asked, 1);
    EXPECT_FALSE(panel->unsavedEdits());
    // Two rows again: the deletion of track 5 was discarded and never reached the saved set.
    EXPECT_EQ(panel->findChild<QTableWidget*>("trackTable")->rowCount(), 2);
  }
  {
    // Without corrections nothing is asked.
    UnsavedAnswers answers(UnsavedChoice::Cancel);
    // The prepared answer is Cancel on purpose. If the question did come up, the review would stay
    // open and the last check would fail as well.
    window->icpReset();
    EXPECT_EQ(answers.asked, 0);
    EXPECT_FALSE(panel->reviewing());
  }
}
