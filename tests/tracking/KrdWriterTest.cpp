/*
 * Checks the exported columns first in memory and then as a set of files on disk. The column tests
 * hand tracks to writeKrdColumns through string streams and compare text; the file tests put
 * tracks into a tracker, call writeResultSet and inspect contents, folder listings and error
 * messages. Failures are provoked with blocking files and folders, withdrawn permissions, a
 * replaced rename function and a child process that exits in mid-save. The rename hook is shared
 * by the whole process and must be taken out again, whereas the exchange hook is set in a forked
 * child and vanishes with it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <sstream>

#include "AtomicFileSet.h"
#include "AtomicFolder.h"
#include "KrdWriter.h"
#include "ResultFixtures.h"
#include "ResultSet.h"
#include "TrackingFixtures.h"

namespace {

using results::makeTrack;
using results::pose;
using results::stillTrack;

// The seven columns written in memory.
struct Columns {
  std::ostringstream timestamp, frames, type, id, x, y, heading;

  // The export runs in the constructor, so a test simply reads the streams afterwards. The brace
  // list binds streams to columns by position; swapping two would check a column against another
  // one's values.
  Columns(const std::vector<Track*>& dead, const std::vector<Track*>& live,
          const std::vector<Model>& models, float frameRate) {
    writeKrdColumns(dead, live, models, frameRate, {timestamp, frames, type, id, x, y, heading});
  }
};

// Only the name is filled in. A model's place in the list is the index that a track refers to.
std::vector<Model> modelsNamed(std::initializer_list<const char*> names) {
  std::vector<Model> models;
  for (const char* name : names) {
    Model m;
    m.name = name;
    models.push_back(m);
  }
  return models;
}

// Owns hand-made tracks for the in-memory tests.
struct Tracks {
  std::vector<Track*> dead, live;
  ~Tracks() {
    for (Track* t : dead) delete t;
    for (Track* t : live) delete t;
  }
};

TEST(KrdColumnsTest, WorkedExampleOneTrackAt25Fps) {
  Tracks t;
  std::vector<Eigen::Matrix4f> poses;
  // The fractions are chosen to tell truncation from rounding: 10.9 must come out as 10, not 11.
  // The y values fall by 2 per frame, from 20.5 to 4.5 at k = 8.
  for (int k = 0; k < 10; ++k) poses.push_back(pose(10.9 + k, 20.5 - 2 * k, 0.5));
  poses[9] = pose(-3.7, 4.2, -M_PI / 2);  // truncated toward zero: -3
  // Born in frame 5 with model index 1, so the frames run from 5 to 14 and the type column must
  // show the second name.
  t.live.push_back(makeTrack(0, 5, poses, 1));

  Columns c(t.dead, t.live, modelsNamed({"ant0.png", "ant1.png"}), 25.0f);
  // At 25 frames per second a frame lasts 40 ms: frame 5 is at 200 and frame 14 at 560.
  EXPECT_EQ(c.timestamp.str(), "200\n240\n280\n320\n360\n400\n440\n480\n520\n560\n");
  EXPECT_EQ(c.frames.str(), "5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n");
  std::string names;
  for (int k = 0; k < 10; ++k) names += "ant1.png\n";
  EXPECT_EQ(c.type.str(), names);
  EXPECT_EQ(c.id.str(), "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n");
  EXPECT_EQ(c.x.str(), "10\n11\n12\n13\n14\n15\n16\n17\n18\n-3\n");
  EXPECT_EQ(c.y.str(), "20\n18\n16\n14\n12\n10\n8\n6\n4\n4\n");
  EXPECT_EQ(c.heading.str(),
            "0.500000\n0.500000\n0.500000\n0.500000\n0.500000\n"
            "0.500000\n0.500000\n0.500000\n0.500000\n-1.570796\n");
}

TEST(KrdColumnsTest, TracksShorterThanTenPosesAreLeftOut) {
  Tracks t;
  // Nine poses are one too few and ten are just enough, whether the track is retired or live.
  t.dead.push_back(stillTrack(3, 1, 9, 5, 5));
  t.live.push_back(stillTrack(4, 1, 10, 5, 5));
  t.live.push_back(stillTrack(5, 1, 1, 5, 5));
  Columns c(t.dead, t.live, modelsNamed({"a.png"}), 25.0f);
  EXPECT_EQ(c.id.str(), "4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n");

  Tracks none;
  none.live.push_back(stillTrack(0, 1, 9, 5, 5));
  Columns empty(none.dead, none.live, modelsNamed({"a.png"}), 25.0f);
  // Joining the seven columns checks them in one go: with no track long enough there is no output
  // at all, not even a heading or a blank line.
  EXPECT_EQ(empty.timestamp.str() + empty.frames.str() + empty.type.str() + empty.id.str() +
                empty.x.str() + empty.y.str() + empty.heading.str(),
            "");
}

TEST(KrdColumnsTest, RowsByFrameWithRetiredTracksFirst) {
  Tracks t;
  t.dead.push_back(stillTrack(7, 3, 10, 70, 70));  // frames 3..12
  t.live.push_back(stillTrack(1, 0, 10, 10, 10));  // frames 0..9
  t.live.push_back(stillTrack(2, 8, 10, 20, 20));  // frames 8..17
  Columns c(t.dead, t.live, modelsNamed({"a.png"}), 25.0f);

  std::istringstream frames(c.frames.str()), ids(c.id.str()), xs(c.x.str());
  std::vector<std::pair<int, int>> rows;
  int f, id, x;
  // One value is taken from each column per turn, so row n of one column is matched with row n of
  // the others. The loop stops at the shortest column, and the row count below catches a column
  // that ended early.
  while (frames >> f && ids >> id && xs >> x) {
    rows.push_back({f, id});
    EXPECT_EQ(x, id == 7 ? 70 : id == 1 ? 10 : 20) << "the columns stay parallel";
  }
  // This has to be fatal, because the iterators below reach up to row 19.
  ASSERT_EQ(rows.size(), 30u);
  // Frame 8 and 9: the retired track, then the live ones in birth order.
  const std::vector<std::pair<int, int>> frame8to9 = {{8, 7}, {8, 1}, {8, 2},
                                                      {9, 7}, {9, 1}, {9, 2}};
  // Thirteen rows precede frame 8: eight of track 1 (frames 0 to 7) and five of track 7 (frames 3
  // to 7). Frames 8 and 9 then have three rows each, which are rows 13 to 18.
  const std::vector<std::pair<int, int>> written(rows.begin() + 13, rows.begin() + 19);
  EXPECT_EQ(written, frame8to9);
  EXPECT_TRUE(
      std::is_sorted(rows.begin(), rows.end(), [](auto a, auto b) { return a.first < b.first; }));
}

TEST(KrdColumnsTest, TimeIsTruncatedSinglePrecisionMilliseconds) {
  struct Case {
    float fps;
    int frame;
    const char* expected;
  };
  // The length of a frame is computed first and then multiplied by the frame number, so its
  // rounding error grows with the frame. Results near a whole millisecond show which precision was
  // used; switching to double would change the two cases marked below.
  const Case cases[] = {
      {25.0f, 3, "120\n"},     {30.0f, 1, "33\n"},
      {30.0f, 15, "499\n"},    // 33.333332 * 15 in single precision; 500 in double
      {24.0f, 195, "8125\n"},  // 8124 in double
      {29.97f, 100, "3336\n"},
  };
  for (const Case& k : cases) {
    Tracks t;
    t.live.push_back(stillTrack(0, k.frame, 10, 1, 1));
    Columns c(t.dead, t.live, modelsNamed({"a.png"}), k.fps);
    // The track is born in the frame under test, so the first line, newline included, holds the
    // time to check.
    EXPECT_EQ(c.timestamp.str().substr(0, c.timestamp.str().find('\n') + 1), k.expected)
        << k.fps << " fps, frame " << k.frame;
  }
}

TEST(KrdColumnsTest, QuarterTurnIsWrittenWithSixDecimals) {
  Tracks t;
  t.live.push_back(makeTrack(0, 1, std::vector<Eigen::Matrix4f>(10, pose(1, 1, M_PI / 2))));
  Columns c(t.dead, t.live, modelsNamed({"a.png"}), 25.0f);
  // Nine characters take in the newline, so a seventh decimal would fail too.
  EXPECT_EQ(c.heading.str().substr(0, 9), "1.570796\n");
}

// Writing through the tracker: folders, files and failures.
class KrdFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.addModel("ant1.png", fixtures::opaqueModel(8, 8));
    tracker = scene.tracker();
    // The type column needs a model to name, so a scene without its model stops the test here.
    ASSERT_EQ(tracker->models().size(), 1u);
    // Ten poses are the shortest track that is exported. The half pixels make the position files
    // show truncation, 12 and 30.
    tracker->tracks.push_back(stillTrack(0, 5, 10, 12.5, 30.5));
  }

  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  // Every entry of a folder, hidden ones included.
  static QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
  }

  // The column names come from the writer's own list, so a column added there is expected here as
  // well. The result is sorted to match the order in which entries lists a folder.
  static QStringList krdSet() {
    QStringList names;
    for (const char* name : kKrdFileNames) names << name;
    names << "settings.ini" << "tracks.csv" << "summary.csv";
    names.sort();
    return names;
  }

  fixtures::Scene scene{cv::Size(64, 48)};
  std::unique_ptr<ICPTracker> tracker;
};

TEST_F(KrdFilesTest, WritesTheSetAndItsSettingsIntoANewFolder) {
  // The trailing slash matters, because the project name is appended to this text as it stands.
  // Neither of the two inner folders exists yet, so the save has to create the whole path.
  const QString directory = scene.dir.path() + "/runs/2024/";
  QString error;
  ASSERT_TRUE(writeResultSet(*tracker, directory, "colony A", {}, &error)) << error.toStdString();

  const QString folder = directory + "colony A";
  EXPECT_EQ(entries(folder), krdSet()) << "no temporaries are left behind";
  EXPECT_EQ(read(folder + "/timestamp_frames.krd"), "5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n");
  EXPECT_EQ(read(folder + "/type.krd").left(9), "ant1.png\n");
  EXPECT_EQ(read(folder + "/ximage.krd").left(3), "12\n");
  EXPECT_EQ(read(folder + "/yimage.krd").left(3), "30\n");
  EXPECT_EQ(read(folder + "/timage.krd").left(9), "0.000000\n");

  QSettings settings(folder + "/settings.ini", QSettings::IniFormat);
  EXPECT_EQ(settings.value("bgsubthresh").toInt(), tracker->options().backgroundThreshold);
  EXPECT_EQ(settings.value("resolutionAnal").toInt(), 1);
  EXPECT_EQ(settings.value("bgpath1").toString(), scene.backgroundPath);
  EXPECT_EQ(settings.value("modelpath1").toString(), scene.modelFolder);
  EXPECT_EQ(settings.value("projpath1").toString(), directory);
}

TEST_F(KrdFilesTest, DefaultProjectGoesUnderTheWorkingDirectory) {
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(scene.dir.path()));
  const bool written = writeResultSet(*tracker, QString(), "projectname", {});
  // The working directory belongs to the whole process. It is restored before the assertion, which
  // would otherwise leave the test early and strand later tests in a temporary folder.
  QDir::setCurrent(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(read(scene.dir.file("projectname/id.krd")), "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n");
}

TEST_F(KrdFilesTest, SavingAgainReplacesTheWholeSet) {
  const QString folder = scene.dir.file("out");
  // The retired track covers frames 1 to 10 and the live one 5 to 14: four rows of 9 alone, six
  // shared frames with 9 before 0, then four rows of 0 alone.
  tracker->deadTracks.push_back(stillTrack(9, 1, 10, 1, 1));
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "out", {}));
  // The retired track (frames 1 to 10) comes first wherever the two share a frame.
  EXPECT_EQ(read(folder + "/id.krd"), QByteArray("9\n").repeated(4) +
                                          QByteArray("9\n0\n").repeated(6) +
                                          QByteArray("0\n").repeated(4));

  // A shorter second set leaves nothing of the first behind.
  delete tracker->deadTracks.back();
  // The list holds plain pointers, so clearing it frees nothing; the track is deleted first.
  tracker->deadTracks.clear();
  tracker->tracks.front()->id = 4;
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "out", {}));
  EXPECT_EQ(read(folder + "/id.krd"), QByteArray("4\n").repeated(10));
  EXPECT_EQ(read(folder + "/timestamp_frames.krd"), "5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n");
  EXPECT_EQ(entries(folder), krdSet());
}

TEST_F(KrdFilesTest, FailedSaveKeepsTheEarlierSet) {
  const QString folder = scene.dir.file("kept");
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "kept", {}));
  const QByteArray earlier = read(folder + "/ximage.krd");
  // Moving the track from x = 12 to 50 makes the new ximage.krd differ from the old one, so a
  // replaced file would be noticed.
  tracker->tracks.front()->poses.assign(10, pose(50, 40));

  // A folder standing where one of the files must go stops the save before anything is
  // replaced, even for a user whose permissions cover everything.
  ASSERT_TRUE(QFile::remove(folder + "/settings.ini"));
  ASSERT_TRUE(QDir(folder).mkdir("settings.ini"));
  QString error;
  EXPECT_FALSE(writeResultSet(*tracker, scene.dir.path() + "/", "kept", {}, &error));
  EXPECT_EQ(error, "could not write " + folder + "/settings.ini: Is a directory");
  EXPECT_EQ(read(folder + "/ximage.krd"), earlier);
  // The listing includes folders, so the settings.ini folder stands in for the file and the
  // expected names stay the same.
  QStringList expected = krdSet();
  EXPECT_EQ(entries(folder), expected) << "no temporaries are left behind";
}

// A disk can fail between two renames of one commit; the files already replaced go back.
TEST_F(KrdFilesTest, RenameFailingHalfWayPutsTheEarlierSetBack) {
  const QString folder = scene.dir.file("halfway");
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "halfway", {}));
  QMap<QString, QByteArray> earlier;
  // The complete set is remembered, since any of the files could be among those already replaced
  // when the failure comes.
  for (const QString& name : krdSet()) earlier[name] = read(folder + "/" + name);
  tracker->tracks.front()->poses.assign(10, pose(50, 40));
  tracker->tracks.front()->id = 7;

  // Static, because the hook is a plain function pointer: a lambda that captures cannot become
  // one, but a static local needs no capture.
  static int renames;
  // Set back on every run, as the static is initialised just once and the test may be repeated in
  // one process.
  renames = 0;
  AtomicFileSet::setRenameFunction([](const char* from, const char* to) {
    // Only the fourth rename fails. Later calls go through to the real one, which leaves the
    // writer able to move the replaced files back.
    if (++renames == 4) {
      errno = EIO;
      return -1;
    }
    return std::rename(from, to);
  });
  QString error;
  const bool saved = writeResultSet(*tracker, scene.dir.path() + "/", "halfway", {}, &error);
  // Taken out before any check, so that other tests do not save through this hook.
  AtomicFileSet::setRenameFunction(nullptr);

  EXPECT_FALSE(saved);
  EXPECT_TRUE(error.contains("Input/output error")) << error.toStdString();
  for (const QString& name : krdSet())
    EXPECT_EQ(read(folder + "/" + name), earlier[name]) << name.toStdString();
  EXPECT_EQ(entries(folder), krdSet()) << "no temporaries or kept copies are left behind";
}

TEST_F(KrdFilesTest, ReadOnlyFolderIsReportedAndLeftAlone) {
  const QString folder = scene.dir.file("locked");
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "locked", {}));
  const QByteArray earlier = read(folder + "/ximage.krd");
  // Without write permission on the folder, files in it can still be read, but none can be created
  // or renamed there.
  ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
  // Asks the system rather than comparing user ids, because what counts is whether writing is
  // really refused.
  if (::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    GTEST_SKIP() << "permissions do not stop this user (root)";
  }
  tracker->tracks.front()->poses.assign(10, pose(50, 40));
  QString error;
  const bool written = writeResultSet(*tracker, scene.dir.path() + "/", "locked", {}, &error);
  // Write permission returns before the checks, so the folder can be removed whichever of them
  // fail.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "could not write " + folder + "/timestamp.krd: Permission denied");
  EXPECT_EQ(read(folder + "/ximage.krd"), earlier);
  EXPECT_EQ(entries(folder), krdSet());
}

TEST_F(KrdFilesTest, FolderThatCannotBeCreatedIsReported) {
  // A plain file in the middle of the path stops folder creation for every user, root included, so
  // no skip is needed here.
  QFile blocker(scene.dir.file("plain-file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QString error;
  EXPECT_FALSE(writeResultSet(*tracker, scene.dir.file("plain-file") + "/", "run", {}, &error));
  EXPECT_EQ(error,
            "could not create folder " + scene.dir.file("plain-file/run") + ": Not a directory");
  EXPECT_EQ(entries(scene.dir.path()).filter("run"), QStringList());
}

}  // namespace

// A set replaces an earlier one as a whole: what the earlier run wrote and this one does not
// (a report, plots) does not survive into it.
TEST_F(KrdFilesTest, AReplacedSetKeepsNoFileOfTheEarlierRun) {
  const QString folder = scene.dir.file("whole");
  ResultSetContents everything;
  everything.interactions = true;
  everything.plots = true;
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "whole", everything));
  // Makes sure that the first run did write a plot; otherwise its absence after the second save
  // would prove nothing.
  ASSERT_TRUE(QFile::exists(folder + "/trajectories.png"));
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "whole", {}));
  EXPECT_EQ(entries(folder), krdSet());
  // The filter matches any name containing the folder's, so a staged or set-aside copy next to it
  // would be found as well.
  EXPECT_EQ(entries(scene.dir.path()).filter("whole"), QStringList({"whole"})) << "nothing beside";
}

// A folder that holds the user's own files is theirs: the set's files are replaced in it and
// nothing else is touched.
TEST_F(KrdFilesTest, AFolderWithOtherFilesKeepsThem) {
  const QString folder = scene.dir.file("mine");
  ASSERT_TRUE(QDir().mkpath(folder + "/notes"));
  {
    // The inner scope closes the file, which puts its text on disk before the save runs.
    QFile notes(folder + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("my notes");
  }
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "mine", {}));
  // The user's two names go at the end, so the list needs sorting again before it can be compared.
  QStringList expected = krdSet() << "notes" << "notes.txt";
  expected.sort();
  EXPECT_EQ(entries(folder), expected);
  EXPECT_EQ(read(folder + "/notes.txt"), QByteArray("my notes"));
}

namespace {

// Ends the process without running destructors or exit handlers, so whatever would normally tidy
// up the staged folders gets no chance to.
void endAtOnce() { ::_exit(0); }

// Runs save in a child process that ends without cleaning up, as a killed run does.
void saveAndDie(const std::function<void()>& save) {
  // The child works on a copy of this process: the hooks it sets and the objects it changes do not
  // reach the parent, but the files it writes do.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    save();
    ::_exit(0);
  }
  int status = 0;
  // Waiting for the child means the checks that follow see the disk as it finally left it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace

// A run killed while its set is staged, or right after the exchange, leaves the earlier set or
// the new one whole; the next save clears what it left beside the folder.
TEST_F(KrdFilesTest, ARunKilledWhileSavingLeavesOneWholeSet) {
  const QString folder = scene.dir.file("killed");
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "killed", {}));
  const QByteArray earlier = read(folder + "/ximage.krd");
  tracker->tracks.front()->poses.assign(10, pose(50, 40));

  // Killed with the new set staged: the earlier set stands.
  saveAndDie([&] {
    // The exit comes while this object is still in scope, so its destructor does not run and the
    // staged folder remains beside the earlier set.
    AtomicFolder staged(folder, {"ximage.krd"});
    QFile part(staged.path() + "/ximage.krd");
    if (part.open(QIODevice::WriteOnly)) part.write("half");
    ::_exit(0);
  });
  EXPECT_EQ(read(folder + "/ximage.krd"), earlier);
  EXPECT_EQ(entries(folder), krdSet());

  // Killed right after the exchange: the new set stands, whole.
  saveAndDie([&] {
    // The hook ends the child inside writeResultSet, at a point where the folders have changed
    // places but the earlier one has not been removed.
    AtomicFolder::setAfterExchangeHook(&endAtOnce);
    writeResultSet(*tracker, scene.dir.path() + "/", "killed", {});
  });
  const QByteArray newer = read(folder + "/ximage.krd");
  EXPECT_NE(newer, earlier);
  EXPECT_EQ(newer, QByteArray("50\n").repeated(10));
  EXPECT_EQ(entries(folder), krdSet());
  // The first leftover went with the second save; the earlier folder stands beside the new one.
  EXPECT_EQ(entries(scene.dir.path()).filter("killed").size(), 2);

  // An ordinary save with no hook, since the parent's was never set. It must clear the leftover as
  // well as write its own set.
  ASSERT_TRUE(writeResultSet(*tracker, scene.dir.path() + "/", "killed", {}));
  EXPECT_EQ(entries(scene.dir.path()).filter("killed"), QStringList({"killed"}));
}
