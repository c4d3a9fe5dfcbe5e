/*
 * Checks that the CSV tables, the KRD columns and the interaction report agree about the same
 * tracks. Tracks with known poses go through the writers into string streams, and the text is
 * split back into rows and fields for comparison. The KRD columns serve as the reference for the
 * track table, value by value. The interaction tests fill the lists of a real tracker, so that the
 * files it writes can be held against the list found by the free functions. Tracks are raw
 * pointers: OwnedTracks frees them in the table tests, the tracker in the interaction fixture.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <QFile>
#include <sstream>
#include <string>
#include <vector>

#include "InteractionReport.h"
#include "KrdWriter.h"
#include "ResultFixtures.h"
#include "ResultSet.h"
#include "TrackingFixtures.h"
#include "TracksCsv.h"

namespace {

using results::makeTrack;
using results::pose;
using results::stillTrack;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One CSV record (no line breaks inside fields), quotes as RFC 4180 writes them.
std::vector<std::string> csvRecord(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote inside quotes is one quote character, and its second half is skipped; a
      // single one ends the quoted part. So "say ""hi"".png" becomes say "hi".png, and a comma
      // between quotes stays text.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Frees the tracks when a test ends, also when a failed ASSERT returns early. Do not copy it: both
// copies would delete the same tracks.
struct OwnedTracks {
  std::vector<Track*> dead, live;
  ~OwnedTracks() {
    for (Track* t : dead) delete t;
    for (Track* t : live) delete t;
  }
};

std::vector<Model> modelsNamed(std::initializer_list<const char*> names) {
  std::vector<Model> models;
  for (const char* name : names) {
    Model m;
    m.name = name;
    models.push_back(m);
  }
  return models;
}

TEST(TracksCsvTest, SameRowsAndValuesAsTheKrdFiles) {
  OwnedTracks t;
  std::vector<Eigen::Matrix4f> walk, turn;
  for (int k = 0; k < 25; ++k) {
    walk.push_back(pose(10.7 + 1.5 * k, 200.2 - 0.5 * k, 0.1 * k - 1.0));
    turn.push_back(pose(-2.5 + k, 30.9, -0.2 * k));
  }
  t.dead.push_back(makeTrack(4, 2, walk, 1));                  // frames 2..26
  t.dead.push_back(stillTrack(6, 0, 9, 1, 1));                 // too short: left out
  t.live.push_back(makeTrack(1, 10, turn, 0));                 // frames 10..34
  t.live.push_back(stillTrack(12, 20, 15, 300.25, 17.75, 2));  // frames 20..34
  t.live.push_back(stillTrack(3, 0, 12, 5, 5, 7));             // unknown model: no kind
  const std::vector<Model> models = modelsNamed({"ant,big.png", "ant.png", "say \"hi\".png"});
  t.live[1]->lostPoseIndices = {3, 4};  // frames 23 and 24 of track 12 are held, not found

  std::ostringstream timestamp, frames, type, id, x, y, heading, csv;
  writeKrdColumns(t.dead, t.live, models, 29.97f, {timestamp, frames, type, id, x, y, heading});
  writeTracksCsv(t.dead, t.live, models, 29.97f, csv);

  const std::vector<std::string> rows = lines(csv.str());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "frame,time_ms,id,kind,x,y,heading_rad,found");
  // Put into the order of the CSV columns, which has the frame before the time and the id before
  // the kind, unlike the KRD streams.
  const std::vector<std::vector<std::string>> columns = {
      lines(frames.str()), lines(timestamp.str()), lines(id.str()),     lines(type.str()),
      lines(x.str()),      lines(y.str()),         lines(heading.str())};
  // Tracks 4, 1, 12 and 3 give 77 rows; track 6 with its nine poses is missing, and the held poses
  // of track 12 are counted.
  ASSERT_EQ(columns[0].size(), 25u + 25u + 15u + 12u);
  for (const std::vector<std::string>& column : columns)
    ASSERT_EQ(rows.size() - 1, column.size()) << "one data row per KRD row";
  for (std::size_t r = 0; r < columns[0].size(); ++r) {
    const std::vector<std::string> fields = csvRecord(rows[r + 1]);
    ASSERT_EQ(fields.size(), 8u) << rows[r + 1];
    for (std::size_t c = 0; c < 7; ++c) EXPECT_EQ(fields[c], columns[c][r]) << "row " << r;
    // Both id and frame are needed: tracks 4 and 1 also have poses at frames 23 and 24, and those
    // were found.
    const bool held = fields[2] == "12" && (fields[0] == "23" || fields[0] == "24");
    EXPECT_EQ(fields[7], held ? "0" : "1") << rows[r + 1];
  }
  // The quoting itself, as a reader without a CSV parser would meet it.
  EXPECT_NE(csv.str().find(",\"ant,big.png\","), std::string::npos);
  EXPECT_NE(csv.str().find(",\"say \"\"hi\"\".png\","), std::string::npos);
  // Model index 7 is past the end of the three models, so track 3 has an empty kind between its id
  // and x.
  EXPECT_NE(csv.str().find(",3,,5,5,"), std::string::npos);
}

TEST(TracksCsvTest, HeldPosesAreLeftOutWhenAsked) {
  OwnedTracks t;
  t.live.push_back(stillTrack(12, 20, 15, 300.25, 17.75, 0));  // frames 20..34
  // Indices count from the track's birth: 20 + 3, 20 + 4 and 20 + 14 are frames 23, 24 and 34. The
  // last is the final pose, so a held end is covered as well as a gap.
  t.live[0]->lostPoseIndices = {3, 4, 14};
  const std::vector<Model> models = modelsNamed({"ant.png"});
  for (const bool heldRows : {true, false}) {
    std::ostringstream timestamp, frames, type, id, x, y, heading, csv;
    writeKrdColumns(t.dead, t.live, models, 25.0f, {timestamp, frames, type, id, x, y, heading},
                    nullptr, heldRows);
    writeTracksCsv(t.dead, t.live, models, 25.0f, csv, nullptr, heldRows);
    const std::vector<std::string> written = lines(frames.str());
    ASSERT_EQ(written.size(), heldRows ? 15u : 12u);
    ASSERT_EQ(lines(csv.str()).size(), written.size() + 1) << "header and one row per KRD row";
    for (const char* held : {"23", "24", "34"}) {
      const bool present = std::find(written.begin(), written.end(), held) != written.end();
      EXPECT_EQ(present, heldRows) << "frame " << held;
    }
  }
}

TEST(TracksCsvTest, NoWrittenTrackGivesTheHeaderOnly) {
  OwnedTracks t;
  t.live.push_back(stillTrack(0, 0, 9, 5, 5));
  std::ostringstream csv;
  writeTracksCsv(t.dead, t.live, modelsNamed({"a.png"}), 25.0f, csv);
  EXPECT_EQ(csv.str(), "frame,time_ms,id,kind,x,y,heading_rad,found\n");
}

TEST(CsvFieldTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"ant.png", "ant.png"},
                        {"", ""},
                        {"a,b", "\"a,b\""},
                        {"x\"y", "\"x\"\"y\""},
                        {"two\nlines", "\"two\nlines\""},
                        {"a b;c", "a b;c"}};
  for (const Case& c : cases) EXPECT_EQ(csvField(c.in), c.out) << c.in;
}

// The interaction list, its two files and the tracker's own report, over one set of tracks.
class InteractionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.addModel("ant.png", fixtures::opaqueModel(8, 8));
    tracker = scene.tracker();
    // The first three stand within 2 px of each other and so interact. Track 8 is born at frame 5,
    // which makes its interactions start later, and track 9 stands right on track 5 yet must be
    // ignored for its nine poses.
    tracker->deadTracks.push_back(stillTrack(5, 0, 20, 10, 10));
    tracker->tracks.push_back(stillTrack(-2, 0, 20, 10, 11));
    tracker->tracks.push_back(stillTrack(8, 5, 20, 10, 12));
    tracker->tracks.push_back(stillTrack(9, 0, 9, 10, 10));    // too short
    tracker->tracks.push_back(stillTrack(11, 0, 40, 90, 40));  // always far
  }
  fixtures::Scene scene{cv::Size(128, 64)};
  std::unique_ptr<ICPTracker> tracker;
};

TEST_F(InteractionFilesTest, ListCsvAndHtmlAgreeWithTheReport) {
  const std::vector<Interaction> found = findInteractions(tracker->deadTracks, tracker->tracks);
  // Steps count from 1 and the end is the step after the last close one: frames 0..19 of tracks 5
  // and -2 are steps 1..20, giving 1 and 21. Track 8 joins at frame 5, which is step 6.
  const std::vector<Interaction> expected = {{5, -2, 1, 21}, {5, 8, 6, 21}, {-2, 8, 6, 21}};
  EXPECT_EQ(found, expected);

  std::ostringstream csv;
  writeInteractionsCsv(found, csv);
  EXPECT_EQ(csv.str(), "id_a,id_b,start_frame,end_frame\n5,-2,1,21\n5,8,6,21\n-2,8,6,21\n");

  QString error;
  ASSERT_TRUE(writeInteractionFiles(*tracker, scene.dir.path(), &error)) << error.toStdString();
  QFile file(scene.dir.file("interaction_report.html"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  std::ostringstream html;
  writeInteractionsHtml(found, html);
  EXPECT_EQ(html.str(), file.readAll().toStdString());
}

TEST_F(InteractionFilesTest, PairListMatchesTheRowsOfThatPair) {
  // Close in steps 3..20 and 31..45, far elsewhere: two interactions of one pair.
  std::vector<Eigen::Matrix4f> a, b;
  for (int k = 0; k < 60; ++k) {
    const int step = k + 1;
    // 2 px apart counts as close and 30 px as far. The end is the first far step, so 3..20 becomes
    // 3 to 21 and 31..45 becomes 31 to 46.
    const bool close = (step >= 3 && step <= 20) || (step >= 31 && step <= 45);
    a.push_back(pose(60, 30));
    b.push_back(pose(close ? 62 : 90, 30));
  }
  std::unique_ptr<Track> first(makeTrack(21, 0, a));
  std::unique_ptr<Track> second(makeTrack(22, 0, b));
  const std::vector<Interaction> expected = {{21, 22, 3, 21}, {21, 22, 31, 46}};
  EXPECT_EQ(findInteractions(*first, *second), expected);

  std::ostringstream csv;
  writeInteractionsCsv({}, csv);
  EXPECT_EQ(csv.str(), "id_a,id_b,start_frame,end_frame\n");
}

}  // namespace
