/*
 * Checks how stretches of closeness between two tracks turn into report rows, and how the finished
 * report reaches the disk. Tracks are built by hand with known poses; the pair tests pass two of
 * them straight to findInteractions and compare the HTML rows, while the file tests fill the
 * tracker's live and retired lists and call writeInteractionFiles. Expected text is assembled from
 * the same few helpers, so the comparison is exact down to the line breaks. The last test puts
 * obstacles in the way of the save and checks both the message and what is left in the folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "InteractionReport.h"
#include "ResultFixtures.h"
#include "ResultSet.h"
#include "TrackingFixtures.h"

namespace {

using results::makeTrack;
using results::pose;
using results::stillTrack;

const std::string kHeader =
    "<html><title>Vantrel Interactions Report</title>\n"
    "<body><font face=\"arial, helvetica\"><table border=\"1\" >\n"
    "<tr><td><b>Ant 1 ID</b></td><td><b>Ant 2 ID</b></td><td><b>Interaction start "
    "frame</b></td><td><b>Interaction end frame</b></td></tr>\n";
const std::string kFooter = "</table></font></body>\n</html>\n";

std::string row(int a, int b, int start, int end) {
  // The fixed text takes 46 characters and four ints take at most 11 each, so the longest row is
  // 90 characters and fits the buffer with its terminator.
  char line[128];
  std::snprintf(line, sizeof line, "<tr><td>%d</td><td>%d</td><td>%d</td><td>%d</td></tr>\n", a, b,
                start, end);
  return line;
}

class InteractionReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model goes into the scene before the scene is asked for its tracker, so it is there when
    // the tracker is set up.
    scene.addModel("ant.png", fixtures::opaqueModel(8, 8));
    tracker = scene.tracker();
  }

  // The report's rows for one pair.
  std::string rowsOf(Track* a, Track* b) {
    std::ostringstream rows;
    for (const Interaction& interaction : findInteractions(*a, *b))
      writeInteractionHtmlRow(interaction, rows);
    return rows.str();
  }

  // Tracks born in frame `start`; pose k of the second is 1 px (close) or 20 px (far) from the
  // first, as close(step) says for the step k + start + 1 that compares it.
  std::pair<Track*, Track*> pair(int start, int frames, const std::function<bool(int)>& close) {
    // With start 0 and closeIn({{21, 40}}), poses 20 to 39 of the second track lie at x = 51 and
    // the others at x = 70, because step 21 compares pose 20.
    std::vector<Eigen::Matrix4f> a, b;
    for (int k = 0; k < frames; ++k) {
      a.push_back(pose(50, 50));
      b.push_back(pose(close(start + k + 1) ? 51 : 70, 50));
    }
    Track* first = makeTrack(1, start, a);
    Track* second = makeTrack(2, start, b);
    tracker->tracks.push_back(first);
    tracker->tracks.push_back(second);
    return {first, second};
  }

  static std::function<bool(int)> closeIn(std::vector<std::pair<int, int>> runs) {
    // The runs are captured by value, since the returned predicate outlives the argument. Both
    // ends of a run count as close.
    return [runs](int step) {
      for (auto [from, to] : runs)
        if (step >= from && step <= to) return true;
      return false;
    };
  }

  static std::string read(const QString& path) {
    QFile file(path);
    // The marker keeps an unreadable file distinguishable from an empty one in a failed
    // comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<missing>";
  }

  // Declared before the tracker, so the scene and its folder are destroyed after it.
  fixtures::Scene scene{cv::Size(64, 48)};
  std::unique_ptr<ICPTracker> tracker;
};

TEST_F(InteractionReportTest, CloseRunsBecomeRows) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> closeSteps;
    std::string rows;
  };
  // Two tracks sharing frames 0 to 99 compare in steps 1 to 100.
  const Case cases[] = {
      {"the worked example: close 21..40, far at 41", {{21, 40}}, row(1, 2, 21, 41)},
      {"exactly 11 close steps, then far", {{30, 40}}, row(1, 2, 30, 41)},
      {"10 close steps are not an interaction", {{30, 39}}, ""},
      {"two interactions", {{5, 20}, {50, 70}}, row(1, 2, 5, 21) + row(1, 2, 50, 71)},
      {"a short contact is dropped, not merged with the next run",
       {{11, 15}, {20, 30}},
       row(1, 2, 20, 31)},
      {"a long run still open at the end", {{90, 100}}, row(1, 2, 90, 101)},
      {"a short run open at the end", {{91, 100}}, ""},
      {"close throughout", {{1, 100}}, row(1, 2, 1, 101)},
  };
  for (const Case& c : cases) {
    // A row starts at the first close step and ends one past the last: close in 30 to 40 is 11
    // steps and gives 30 and 41, also when the tracks end while still close (90 to 100 gives 101).
    // Pairs of earlier cases stay in the tracker under the same ids, which does no harm because
    // rowsOf looks at the two tracks it is given.
    auto [a, b] = pair(0, 100, closeIn(c.closeSteps));
    EXPECT_EQ(rowsOf(a, b), c.rows) << c.what;
  }
}

// An interaction needs more than 10 close steps, so two tracks must share more than 10 frames.
TEST_F(InteractionReportTest, NeedsElevenCommonSteps) {
  struct Case {
    int startB;
    std::string rows;
  };
  // The first track covers frames 0 to 19. A second one born in frame 9 shares 9 to 19 with it,
  // compared in steps 10 to 20, hence the row 10 to 21.
  const Case cases[] = {
      {11, ""},                // frames 11 to 19 in common: too short to be analysed
      {10, ""},                // 10 steps, all close
      {9, row(1, 2, 10, 21)},  // 11 steps
  };
  for (const Case& c : cases) {
    Track* a = stillTrack(1, 0, 20, 50, 50);
    Track* b = stillTrack(2, c.startB, 20, 50, 50);
    tracker->tracks.push_back(a);
    tracker->tracks.push_back(b);
    EXPECT_EQ(rowsOf(a, b), c.rows) << "second track from frame " << c.startB;
  }
}

TEST_F(InteractionReportTest, CloseMeansUnderThirtyQuarterPixels) {
  struct Case {
    double dx, dy;
    bool close;
  };
  // The limit is strict: squared distances of 841 and 884 are close, while 900 itself is not.
  const Case cases[] = {
      {7.5, 0.0, false},                     // 30 quarter pixels
      {7.25, 0.0, true},                     // 29
      {0.0, -7.5, false}, {5.0, 5.5, true},  // 20² + 22² = 884
      {5.25, 5.5, false},                    // 21² + 22² = 925
  };
  for (const Case& c : cases) {
    Track* a = stillTrack(1, 0, 20, 40.0, 40.0);
    Track* b = stillTrack(2, 0, 20, 40.0 + c.dx, 40.0 + c.dy);
    tracker->tracks.push_back(a);
    tracker->tracks.push_back(b);
    EXPECT_EQ(rowsOf(a, b), c.close ? row(1, 2, 1, 21) : "") << c.dx << ", " << c.dy;
  }
}

TEST_F(InteractionReportTest, ReportVisitsEveryPairRetiredTracksFirst) {
  // The positions are 1 or 2 px apart, so closeness lasts as long as two tracks overlap. Track 8
  // is born in frame 5, which makes its rows start at step 6. Each pair appears once, retired
  // track first and live ones in list order, and the negative id is written as it is.
  tracker->deadTracks.push_back(stillTrack(5, 0, 20, 10, 10));
  tracker->tracks.push_back(stillTrack(-2, 0, 20, 10, 11));
  tracker->tracks.push_back(stillTrack(8, 5, 20, 10, 12));
  tracker->tracks.push_back(stillTrack(9, 0, 9, 10, 10));  // too short
  const QString folder = scene.dir.file("report");
  // The folder must exist before the call; a missing one is an error, as the last test shows.
  ASSERT_TRUE(QDir().mkpath(folder));
  QString error;
  ASSERT_TRUE(writeInteractionFiles(*tracker, folder, &error)) << error.toStdString();
  EXPECT_EQ(read(folder + "/interaction_report.html"),
            kHeader + row(5, -2, 1, 21) + row(5, 8, 6, 21) + row(-2, 8, 6, 21) + kFooter);
  // Hidden files are listed too, so a leftover temporary would show up here.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
            QStringList({"interaction_report.html", "interactions.csv"}));
}

TEST_F(InteractionReportTest, FewerThanTwoLongTracksGiveHeaderAndFooterOnly) {
  tracker->tracks.push_back(stillTrack(0, 0, 30, 10, 10));
  tracker->tracks.push_back(stillTrack(1, 0, 9, 10, 10));
  // The error argument is optional and left out here.
  ASSERT_TRUE(writeInteractionFiles(*tracker, scene.dir.path()));
  EXPECT_EQ(read(scene.dir.file("interaction_report.html")), kHeader + kFooter);
}

TEST_F(InteractionReportTest, UnwritableReportIsReported) {
  QString error;
  EXPECT_FALSE(writeInteractionFiles(*tracker, scene.dir.file("missing"), &error));
  // The start and the end of the message are checked, not the file name between them, so the test
  // does not depend on which file is tried first.
  EXPECT_TRUE(error.startsWith("could not write " + scene.dir.file("missing/"))) << error.toStdString();
  EXPECT_TRUE(error.endsWith(": No such file or directory")) << error.toStdString();

  // A folder in the report's place is left as it is, and so is the table beside it.
  ASSERT_TRUE(QDir(scene.dir.path()).mkdir("interaction_report.html"));
  EXPECT_FALSE(writeInteractionFiles(*tracker, scene.dir.path(), &error));
  EXPECT_EQ(error, "could not write " + scene.dir.file("interaction_report.html") +
                       ": Is a directory");
  EXPECT_TRUE(QDir(scene.dir.file("interaction_report.html")).isEmpty());
  // The background image belongs to the scene. Its being alone shows that no table was written,
  // although only the report's place was blocked.
  EXPECT_EQ(QDir(scene.dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({"background.png"}));
}

}  // namespace
