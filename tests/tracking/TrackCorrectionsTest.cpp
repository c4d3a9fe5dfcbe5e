// Corrections of finished tracks: what each edit does to the poses, what it refuses, undo and
// redo, the tracks handed to the writers and corrections.csv.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "ResultFixtures.h"
#include "Track.h"
#include "TrackCorrections.h"

namespace {

using results::makeTrack;
using results::pose;

// Two animals seen in frames [first, last]: pose x is the frame, y tells whose pose it is.
std::vector<Eigen::Matrix4f> walk(int first, int last, double y) {
  std::vector<Eigen::Matrix4f> poses;
  // The last frame is included, so walk(10, 19, 100) gives ten poses and walk(30, 34, 300) gives
  // five.
  for (int frame = first; frame <= last; ++frame) poses.push_back(pose(frame, y));
  return poses;
}

// Owns the source tracks for the length of one test. Each test builds its TrackCorrections as a
// local from the two lists, so it is destroyed before TearDown deletes the tracks it was given.
class TrackCorrectionsTest : public ::testing::Test {
 protected:
  // Track 0 in frames 10-19 at y 100 (kind 0), track 1 in frames 10-19 at y 200 (kind 1),
  // track 4 in frames 30-34 at y 300.
  void SetUp() override {
    // The highest id sits in the list that is passed first, so the expected order "0 1 4 " shows
    // that results are ordered by id and not by list. Its start at frame 30 leaves frames 20-29
    // empty after the other two tracks, which the held-pose cases need.
    retired = {makeTrack(4, 30, walk(30, 34, 300))};
    live = {makeTrack(0, 10, walk(10, 19, 100)), makeTrack(1, 10, walk(10, 19, 200), 1)};
  }
  void TearDown() override {
    for (auto* list : {&retired, &live})
      for (Track* track : *list) delete track;
  }

  // y of each pose of the corrected track id, by frame: "10:100 11:100 ...".
  static std::string posesOf(const TrackCorrections& corrections, int id) {
    // An id that is not among the corrected tracks gives an empty string, which the delete case
    // relies on. The frame is the start frame plus the index, so index 5 of a track starting at 10
    // prints as 15. Held poses get "(lost)", so a pose that is wrongly marked found also fails the
    // comparison.
    std::ostringstream text;
    for (const auto& track : corrections.correctedTracks()) {
      if (track->id != id) continue;
      for (std::size_t k = 0; k < track->poses.size(); ++k)
        text << (k ? " " : "") << track->startFrame + static_cast<int>(k) << ':'
             << track->poses[k](1, 3) << (track->foundAt(k) ? "" : "(lost)");
    }
    return text.str();
  }

  // Every id is followed by a space, the last one too, so expected strings end in a blank.
  static std::string ids(const TrackCorrections& corrections) {
    std::ostringstream text;
    for (const TrackSummary& s : corrections.summaries()) text << s.id << ' ';
    return text.str();
  }

  // Writes the format of posesOf for found poses only: range(10, 12, 100) is "10:100 11:100
  // 12:100". Held frames have to be spelled out by the caller.
  static std::string range(int first, int last, int y) {
    std::ostringstream text;
    for (int frame = first; frame <= last; ++frame)
      text << (frame > first ? " " : "") << frame << ':' << y;
    return text.str();
  }

  std::vector<Track*> retired, live;
};

TEST_F(TrackCorrectionsTest, SummariesListEveryIdentityWithKindFramesAndFramesFound) {
  // The indices count from the track's first pose, not from frame 0. Two held poses out of ten
  // leave the 8 frames found expected below.
  live[0]->lostPoseIndices = {2, 3};  // frames 12 and 13 held
  const TrackCorrections corrections(retired, live);
  const std::vector<TrackSummary> list = corrections.summaries();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 0);
  EXPECT_EQ(list[0].firstFrame, 10);
  EXPECT_EQ(list[0].lastFrame, 19);
  EXPECT_EQ(list[0].framesFound, 8);
  EXPECT_EQ(list[1].modelIndex, 1);
  EXPECT_EQ(list[2].id, 4);
  EXPECT_EQ(list[2].firstFrame, 30);
  EXPECT_EQ(list[2].framesFound, 5);
}

TEST_F(TrackCorrectionsTest, EachEditChangesTheTracksAsAUserExpects) {
  struct Case {
    const char* name;
    TrackEdit edit;
    std::string ids;    // the identities afterwards
    int shownId;        // the track whose poses are checked
    std::string poses;  // its poses afterwards
  };
  // Edits that need no frame carry -1. In the swap at frame 32, track 0 ends at 19, so frames
  // 20-31 repeat its last pose as lost before track 4's poses take over. A merge keeps the first
  // id given even if the second track starts earlier, as with 4 and 1. A split takes the id after
  // the highest one, here 5.
  const Case cases[] = {
      {"swap from frame 15",
       {TrackEdit::Swap, 15, 0, 1},
       "0 1 4 ",
       0,
       range(10, 14, 100) + " " + range(15, 19, 200)},
      {"swap from frame 15, the other",
       {TrackEdit::Swap, 15, 0, 1},
       "0 1 4 ",
       1,
       range(10, 14, 200) + " " + range(15, 19, 100)},
      {"swap with a track that ends before the frame",
       {TrackEdit::Swap, 32, 0, 4},
       "0 1 4 ",
       0,
       range(10, 19, 100) +
           " 20:100(lost) 21:100(lost) 22:100(lost) 23:100(lost) 24:100(lost) "
           "25:100(lost) 26:100(lost) 27:100(lost) 28:100(lost) 29:100(lost) 30:100(lost) "
           "31:100(lost) 32:300 33:300 34:300"},
      {"merge: the first keeps its own poses",
       {TrackEdit::Merge, -1, 0, 1},
       "0 4 ",
       0,
       range(10, 19, 100)},
      {"merge fills the gap with held poses",
       {TrackEdit::Merge, -1, 4, 1},
       "0 4 ",
       4,
       range(10, 19, 200) +
           " 20:200(lost) 21:200(lost) 22:200(lost) 23:200(lost) 24:200(lost) "
           "25:200(lost) 26:200(lost) 27:200(lost) 28:200(lost) 29:200(lost) " +
           range(30, 34, 300)},
      {"split: the part from the frame gets a new id",
       {TrackEdit::Split, 16, 1},
       "0 1 4 5 ",
       5,
       range(16, 19, 200)},
      {"split: the first part keeps the id",
       {TrackEdit::Split, 16, 1},
       "0 1 4 5 ",
       1,
       range(10, 15, 200)},
      {"delete", {TrackEdit::Delete, -1, 1}, "0 4 ", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row so that edits do not add up. The rows share the fixture's tracks, so
    // they also depend on apply leaving those untouched.
    TrackCorrections corrections(retired, live);
    QString why;
    ASSERT_TRUE(corrections.apply(c.edit, &why)) << why.toStdString();
    EXPECT_EQ(ids(corrections), c.ids);
    EXPECT_EQ(posesOf(corrections, c.shownId), c.poses);
  }
}

TEST_F(TrackCorrectionsTest, KindChangeKeepsThePoses) {
  TrackCorrections corrections(retired, live);
  // The fields are edit, frame, first id, second id and new kind; frame and second id are unused
  // here and set to -1.
  ASSERT_TRUE(corrections.apply({TrackEdit::ChangeKind, -1, 0, -1, 1}));
  EXPECT_EQ(corrections.summaries()[0].modelIndex, 1);
  EXPECT_EQ(corrections.correctedTracks()[0]->modelIndex, 1);
  EXPECT_EQ(posesOf(corrections, 0), range(10, 19, 100));
}

TEST_F(TrackCorrectionsTest, ImpossibleEditsAreRefusedWithASentenceAndChangeNothing) {
  const TrackEdit refused[] = {
      {TrackEdit::Delete, -1, 7},    // no such track
      {TrackEdit::Merge, -1, 0, 0},  // with itself
      {TrackEdit::Swap, 15, 0, 9},   // no second track
      {TrackEdit::Swap, 40, 0, 1},   // neither has poses from frame 40 on
      {TrackEdit::Split, 10, 0},     // at its first frame: nothing before
      {TrackEdit::Split, 25, 0},     // after its last frame: nothing from there
      {TrackEdit::ChangeKind, -1, 0, -1, -1},
  };
  for (const TrackEdit& edit : refused) {
    SCOPED_TRACE(editName(edit.kind));
    TrackCorrections corrections(retired, live);
    // Declared inside the loop, so a message from an earlier row cannot satisfy the check on the
    // full stop.
    QString why;
    EXPECT_FALSE(corrections.apply(edit, &why));
    EXPECT_TRUE(why.endsWith('.')) << why.toStdString();
    // A refused edit must not enter the history, or undo would appear to do nothing.
    EXPECT_FALSE(corrections.canUndo());
    EXPECT_EQ(ids(corrections), "0 1 4 ");
    EXPECT_EQ(posesOf(corrections, 0), range(10, 19, 100));
  }
}

TEST_F(TrackCorrectionsTest, UndoAndRedoReturnToEachEarlierState) {
  TrackCorrections corrections(retired, live);
  ASSERT_TRUE(corrections.apply({TrackEdit::Swap, 15, 0, 1}));
  const std::string afterSwap = posesOf(corrections, 0);
  ASSERT_TRUE(corrections.apply({TrackEdit::Split, 17, 0}));
  // Id 5 is the part the split just cut from track 0, frames 17-19. Track 1 already has poses
  // there and keeps them, so the merge only removes id 5.
  ASSERT_TRUE(corrections.apply({TrackEdit::Merge, -1, 1, 5}));
  const std::string afterAll = posesOf(corrections, 1);

  EXPECT_TRUE(corrections.undo());
  EXPECT_TRUE(corrections.undo());
  EXPECT_EQ(ids(corrections), "0 1 4 ");
  EXPECT_EQ(posesOf(corrections, 0), afterSwap);
  // The redone merge names id 5, so it works only if the redone split hands out that id again.
  EXPECT_TRUE(corrections.redo());
  EXPECT_TRUE(corrections.redo());
  EXPECT_FALSE(corrections.redo());
  EXPECT_EQ(ids(corrections), "0 1 4 ");
  EXPECT_EQ(posesOf(corrections, 1), afterAll) << "the split gave the same new id again";

  EXPECT_TRUE(corrections.undo());
  EXPECT_TRUE(corrections.canRedo());
  ASSERT_TRUE(corrections.apply({TrackEdit::Delete, -1, 4}));
  EXPECT_FALSE(corrections.canRedo()) << "a new edit forgets what was undone";
  // Swap, split and delete remain; the undone merge no longer counts.
  EXPECT_EQ(corrections.edits().size(), 3u);

  // undo returns false once no edit is left, which ends the loop at the original tracks.
  while (corrections.undo()) {
  }
  EXPECT_EQ(ids(corrections), "0 1 4 ");
  EXPECT_EQ(posesOf(corrections, 0), range(10, 19, 100));
}

TEST_F(TrackCorrectionsTest, CorrectionsCsvRecordsEveryEditInForce) {
  TrackCorrections corrections(retired, live);
  ASSERT_TRUE(corrections.apply({TrackEdit::Swap, 15, 0, 1}));
  ASSERT_TRUE(corrections.apply({TrackEdit::Split, 12, 1}));
  ASSERT_TRUE(corrections.apply({TrackEdit::Merge, -1, 0, 4}));
  ASSERT_TRUE(corrections.apply({TrackEdit::ChangeKind, -1, 0, -1, 1}));
  ASSERT_TRUE(corrections.apply({TrackEdit::Delete, -1, 5}));
  // Takes back the delete, so the file must have no row for it.
  ASSERT_TRUE(corrections.undo());
  std::ostringstream csv;
  // The kind is an index into these names: kind 1 is written as the second one, quoted because it
  // contains a comma. The split row shows the new id 5 in id_b, although the edit did not supply
  // it.
  corrections.writeCsv(csv, {QStringLiteral("ant.png"), QStringLiteral("queen, large.png")});
  EXPECT_EQ(csv.str(),
            "edit,frame,id_a,id_b,kind\n"
            "swap,15,0,1,\n"
            "split,12,1,5,\n"
            "merge,,0,4,\n"
            "kind,,0,,\"queen, large.png\"\n");
}

}  // namespace
