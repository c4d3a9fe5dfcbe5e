// vantrel-batch against damaged inputs and unlucky circumstances: each case ends with the exit code
// and the sentence a user needs, and an earlier result set stays byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "ArenaGenerator.h"
#include "CutOffVideo.h"
#include "TempDir.h"

namespace {

// A file that is missing or can't be opened reads as empty bytes, so comparisons see it the same
// as an empty file.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT ends this helper alone and the calling test carries on. An existing file is
// truncated, and the QFile destructor flushes and closes it, so the bytes are on disk before a run
// is started.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Every file of a result set, by name, for before/after comparisons.
std::map<QString, QByteArray> snapshot(const QString& folder) {
  std::map<QString, QByteArray> files;
  // Hidden files are listed too, so a dot file left behind in the set counts as a change.
  // Subfolders are not listed, and a folder that doesn't exist gives an empty map.
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
    files[name] = readAll(folder + "/" + name);
  return files;
}

// exitCode keeps -1 when the process did not start or did not finish in time. No test expects that
// value, so either one shows up as a failure.
struct BatchResult {
  int exitCode = -1;
  QString err;
  QString out;
};

BatchResult runBatch(const QStringList& arguments) {
  QProcess batch;
  batch.start(VANTREL_BATCH_EXE, arguments);
  BatchResult run;
  // Five minutes is the limit for one run. It turns a hang, such as a blocked read, into a failed
  // expectation with empty output; the QProcess destructor then kills the child.
  if (!batch.waitForFinished(300000)) return run;
  run.exitCode = batch.exitCode();
  run.err = QString::fromLocal8Bit(batch.readAllStandardError());
  run.out = QString::fromLocal8Bit(batch.readAllStandardOutput());
  return run;
}

class BadInputs : public ::testing::Test {
 protected:
  // Each test gets its own arena and a finished set made by a real run. A failed ASSERT here keeps
  // the test body from running, so the cases can rely on a good starting set.
  void SetUp() override {
    ArenaSettings settings;
    // Later expectations are built on these 40 frames: the tracked counts, the size change at
    // frame 21 and the duration shares.
    settings.frameCount = 40;
    settings.plans = separatedPlans(settings, 3, 1.0);
    std::string error;
    ASSERT_TRUE(ArenaGenerator(settings).writeFolder(dir.fileStd("arena"), &error)) << error;
    // The earlier set every case must leave alone.
    const BatchResult first = runBatch(arguments());
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    earlier = snapshot(dir.file("out/set"));
    ASSERT_FALSE(earlier.empty());
  }

  // A complete, valid command line, built anew on each call, so a case can spoil its copy without
  // touching the next one. The set lands in out/set, joined from --out and --name.
  QStringList arguments() const {
    return {"--video",      dir.file("arena/video.avi"),
            "--background", dir.file("arena/background.png"),
            "--models",     dir.file("arena/models"),
            "--settings",   QStringLiteral(VANTREL_DEMO_SETTINGS),
            "--out",        dir.file("out"),
            "--name",       "set",
            "--report",     "--quiet"};
  }

  // The flag must already be in the list and take a value. For an absent flag indexOf gives -1,
  // and the write would land on element 0. Flags that arguments() does not hold, such as --mask,
  // are appended by the cases instead.
  static void replace(QStringList& args, const QString& flag, const QString& value) {
    args[args.indexOf(flag) + 1] = value;
  }

  TempDir dir;
  // The set as it stood before the run under test. Tests that change the set on purpose take it
  // again.
  std::map<QString, QByteArray> earlier;
};

}  // namespace

TEST_F(BadInputs, EachEndsWithItsExitCodeAndSentenceAndLeavesTheEarlierSet) {
  // Damaged inputs, made here.
  const QByteArray video = readAll(dir.file("arena/video.avi"));
  // Half the bytes keep the start of the container and drop its tail, so reading begins normally
  // and breaks off part-way.
  writeFile(dir.file("truncated.avi"), video.left(video.size() / 2));
  {
    // A raw Motion JPEG stream: no container, no frame count.
    QFile stream(dir.file("stream.mjpeg"));
    ASSERT_TRUE(stream.open(QIODevice::WriteOnly));
    cv::VideoCapture capture(dir.fileStd("arena/video.avi"));
    cv::Mat frame;
    std::vector<uchar> jpeg;
    // The counter is tested before the read, so exactly 12 images at most go into the stream; the
    // matching case expects 11 tracked frames.
    for (int i = 0; i < 12 && capture.read(frame); ++i) {
      cv::imencode(".jpg", frame, jpeg);
      stream.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<qint64>(jpeg.size()));
    }
  }
  {
    cv::VideoCapture capture(dir.fileStd("arena/video.avi"));
    cv::Mat frame;
    capture.read(frame);
    // The first frame is read beforehand because the writer needs its size. The writer's
    // destructor at the end of the block completes the file before a run opens it.
    cv::VideoWriter two(dir.fileStd("two.avi"), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                        frame.size());
    two.write(frame);
    two.write(frame);
  }
  {
    // The arena filmed at 5,000 frames per second.
    cv::VideoCapture capture(dir.fileStd("arena/video.avi"));
    cv::Mat frame;
    capture.read(frame);
    cv::VideoWriter fast(dir.fileStd("fast.mp4"), cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                         5000, frame.size());
    // One frame was already read to learn the size, so the loop writes before it reads; a plain
    // while loop would lose that frame.
    do fast.write(frame);
    while (capture.read(frame));
  }
  // At 25 frames per second the 40 frames last 1600 ms. A share of 0.45 leaves 720 ms, or 18
  // frames; 0.03 leaves 48 ms, just over one frame. Both cases still expect 38 tracked frames, the
  // same as the high-speed video with its full count.
  for (const auto& [name, share] : {std::pair<const char*, double>{"short.mkv", 0.45},
                                    {"one-frame.mkv", 0.03}}) {
    // The arena in a container whose duration falls short of its frames.
    cv::VideoCapture capture(dir.fileStd("arena/video.avi"));
    cv::Mat frame;
    capture.read(frame);
    cv::VideoWriter mkv(dir.fileStd(name), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                        frame.size());
    do mkv.write(frame);
    while (capture.read(frame));
    // The container has to be finished and closed before its duration is edited in place;
    // otherwise the writer would still be holding it open.
    mkv.release();
    ASSERT_TRUE(scaleMatroskaDuration(dir.file(name), share));
  }
  {
    // Two recordings of different sizes joined: the arena, then the same at half size.
    QFile joined(dir.file("resized.mjpeg"));
    ASSERT_TRUE(joined.open(QIODevice::WriteOnly));
    cv::VideoCapture capture(dir.fileStd("arena/video.avi"));
    cv::Mat frame;
    std::vector<uchar> jpeg;
    for (int i = 0; capture.read(frame); ++i) {
      // Index 20 is the 21st frame, which is the number the expected message names. Each read
      // refills the frame at 640 x 480, so the halving gives 320 x 240 every time and does not add
      // up.
      if (i >= 20) cv::resize(frame, frame, frame.size() / 2);
      cv::imencode(".jpg", frame, jpeg);
      joined.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<qint64>(jpeg.size()));
    }
  }
  // cv::Mat takes rows before columns, so this matches the 640 x 480 arena.
  cv::imwrite(dir.fileStd("black-mask.png"), cv::Mat(480, 640, CV_8UC1, cv::Scalar(0)));
  // --models takes a folder, so the single-pixel image gets one of its own and is the sole model
  // there.
  QDir().mkpath(dir.file("tiny"));
  cv::imwrite(dir.fileStd("tiny/dot.png"), cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 255)));
  writeFile(dir.file("negative.ini"), "[General]\nbgsubthresh=-5\ntrackdist=-1\n");
  writeFile(dir.file("text.ini"), "[General]\nresolutionAnal=half\n");
  writeFile(dir.file("random.ini"), "just some words\nthat are not settings\n");
  writeFile(dir.file("a-file"), "x");
  // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here. A
  // run that opened the path without checking its type would hang until runBatch gives up.
  ASSERT_EQ(::mkfifo(dir.fileStd("pipe.ini").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.fileStd("pipe.avi").c_str(), 0600), 0);
  writeFile(dir.file("misspelt.ini"), "[General]\nbgsubthresh=40\nbgsubtresh=30\nresolutionAnal=2\n"
                                      "resolutionAnal=2\n[Other]\nseparation=3\n");
  const QByteArray inputVideo = readAll(dir.file("arena/video.avi"));

  // One row per case. Exit codes 0 and 3 go with a replaced set, 2 with an untouched one.
  const struct {
    const char* what;
    // Edits a fresh copy of the valid arguments, so each case differs from a good run in one
    // respect.
    std::function<void(QStringList&)> spoil;
    int exitCode;
    // A fragment looked for in both output streams together, so it doesn't matter which one
    // carries it.
    const char* says;
    bool replacesTheSet;
  } cases[] = {
      {"stream without a frame count",
       [&](QStringList& a) { replace(a, "--video", dir.file("stream.mjpeg")); }, 0,
       "tracked 11 frames", true},
      {"truncated video", [&](QStringList& a) { replace(a, "--video", dir.file("truncated.avi")); },
       3, "PARTIAL: the video could not be read past frame", true},
      {"video of two frames", [&](QStringList& a) { replace(a, "--video", dir.file("two.avi")); },
       2, "has only 2 frame(s)", false},
      {"mask that leaves nothing",
       [&](QStringList& a) { a << "--mask" << dir.file("black-mask.png"); }, 0, "Warning: the mask",
       true},
      {"1 x 1 model", [&](QStringList& a) { replace(a, "--models", dir.file("tiny")); }, 2,
       "gives no template point at analysis resolution", false},
      {"negative settings",
       [&](QStringList& a) { replace(a, "--settings", dir.file("negative.ini")); }, 2,
       "The setting bgsubthresh is -5, outside its allowed range 0 to 254.", false},
      {"text where a number goes",
       [&](QStringList& a) { replace(a, "--settings", dir.file("text.ini")); }, 2,
       "The setting resolutionAnal is \"half\"", false},
      {"a text file that is no settings file",
       [&](QStringList& a) { replace(a, "--settings", dir.file("random.ini")); }, 2,
       "holds none of Vantrel's settings keys", false},
      {"settings path that is a named pipe",
       [&](QStringList& a) { replace(a, "--settings", dir.file("pipe.ini")); }, 2,
       "not a regular file", false},
      {"output folder that is a file",
       [&](QStringList& a) { replace(a, "--out", dir.file("a-file")); }, 2,
       "is a file, not a folder", false},
      {"video that is a named pipe",
       [&](QStringList& a) { replace(a, "--video", dir.file("pipe.avi")); }, 2,
       "is not a regular file", false},
      {"set name with a folder", [&](QStringList& a) { replace(a, "--name", "a/b"); }, 2,
       "must be a plain name", false},
      {"set name that is the parent folder", [&](QStringList& a) { replace(a, "--name", ".."); },
       2, "must be a plain name", false},
      {"overlay video over the input video",
       [&](QStringList& a) { a << "--overlay-video" << dir.file("arena/video.avi"); }, 2,
       "would be written over it", false},
      {"high-speed video", [&](QStringList& a) { replace(a, "--video", dir.file("fast.mp4")); }, 0,
       "tracked 38 frames", true},
      {"container announcing fewer frames than it holds",
       [&](QStringList& a) { replace(a, "--video", dir.file("short.mkv")); }, 0,
       "tracked 38 frames", true},
      {"container announcing one frame of 40",
       [&](QStringList& a) { replace(a, "--video", dir.file("one-frame.mkv")); }, 0,
       "tracked 38 frames", true},
      {"frame size changing part-way",
       [&](QStringList& a) { replace(a, "--video", dir.file("resized.mjpeg")); }, 3,
       "the video's frame size changes at frame 21, from 640 x 480 to 320 x 240 pixels", true},
      {"misspelt, repeated and misplaced keys",
       [&](QStringList& a) { replace(a, "--settings", dir.file("misspelt.ini")); }, 0,
       "line 3: the key bgsubtresh is not a Vantrel setting and is ignored (did you mean "
       "bgsubthresh?)",
       true},
  };
  // The cases share one folder and run in order, so the set that one case writes is the one the
  // next must leave alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList args = arguments();
    c.spoil(args);
    const BatchResult run = runBatch(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE((run.err + run.out).contains(c.says)) << (run.err + run.out).toStdString();
    EXPECT_FALSE(run.err.contains("OpenCV")) << "the video library's own lines stay silent";
    EXPECT_FALSE(run.err.contains("no usable frame rate")) << run.err.toStdString();
    // Checked after every case, though the overlay case is the one that names the input as an
    // output.
    EXPECT_EQ(readAll(dir.file("arena/video.avi")), inputVideo) << "an input is never written";
    if (!c.replacesTheSet) {
      EXPECT_EQ(snapshot(dir.file("out/set")), earlier);
    } else {
      // The new set becomes the baseline. After the truncated video, for example, the two-frame
      // case must preserve that partial set.
      earlier = snapshot(dir.file("out/set"));
      // A partial set says where and why beside its tracks; a complete one does not.
      EXPECT_EQ(readAll(dir.file("out/set/settings.ini")).contains("runended="), c.exitCode == 3);
    }
  }
}

TEST_F(BadInputs, AReportThatCannotBeWrittenLeavesTheWholeEarlierSet) {
  ASSERT_TRUE(QFile::remove(dir.file("out/set/interaction_report.html")));
  // A folder in the report's place makes writing a file there fail whatever the user's
  // permissions, which a read-only file would not do for root.
  ASSERT_TRUE(QDir().mkpath(dir.file("out/set/interaction_report.html")));
  // Taken again because the report was just removed. The folder standing in for it is not listed,
  // as snapshot takes files alone.
  earlier = snapshot(dir.file("out/set"));
  const BatchResult run = runBatch(arguments());
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("an earlier set stays as it was")) << run.err.toStdString();
  // Covers the other files as well: a run whose report fails must not leave new tracks next to
  // older files.
  EXPECT_EQ(snapshot(dir.file("out/set")), earlier);
}

TEST_F(BadInputs, ASecondRunOnALockedSetIsRefusedAtStart) {
  // Another run holds the set's lock.
  const int fd = ::open(dir.fileStd("out/.set.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The text is 29 bytes long. The refused run quotes it in its message, which is how the test
  // knows the holder's note was read.
  ASSERT_EQ(::write(fd, "process 4242, started earlier", 29), 29);
  // A flock belongs to the open file description, so the child's own open of the file conflicts
  // with it. The descriptor stays open until the run has ended. LOCK_NB makes the test fail at
  // once, instead of waiting, if the lock is already taken.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const BatchResult run = runBatch(arguments());
  ::close(fd);
  EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("is being written by another run (process 4242"))
      << run.err.toStdString();
  EXPECT_EQ(snapshot(dir.file("out/set")), earlier);
}

TEST_F(BadInputs, SuggestedSettingsAreWrittenOnceAndNeverOverAFile) {
  // No --out, --name or --settings here: the suggestion is derived from the video, background and
  // models.
  const QStringList suggest{
      "--suggest",    dir.file("suggested.ini"),        "--video",  dir.file("arena/video.avi"),
      "--background", dir.file("arena/background.png"), "--models", dir.file("arena/models")};
  const BatchResult first = runBatch(suggest);
  ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
  const QByteArray written = readAll(dir.file("suggested.ini"));
  EXPECT_TRUE(written.startsWith(";")) << "says what the values were derived from";
  EXPECT_TRUE(written.contains("bgsubthresh=")) << written.toStdString();
  EXPECT_EQ(snapshot(dir.file("out/set")), earlier) << "suggesting tracks nothing";

  // The same command again must be refused now that its target exists, and the file must keep its
  // bytes.
  const BatchResult again = runBatch(suggest);
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_EQ(readAll(dir.file("suggested.ini")), written);

  // The suggested file is a settings file the tool takes.
  QStringList args = arguments();
  replace(args, "--settings", dir.file("suggested.ini"));
  const BatchResult tracked = runBatch(args);
  EXPECT_EQ(tracked.exitCode, 0) << tracked.err.toStdString();
}

TEST_F(BadInputs, AVariableFrameRateVideoIsWholeAndTimedByItsDecoder) {
  // The arena's frames 40 ms apart, then 120 ms apart; the duration at the nominal 25 frames per
  // second announces more frames than there are.
  std::vector<int> times;
  {
    cv::VideoCapture capture(dir.fileStd("arena/video.avi"));
    cv::VideoWriter mkv(dir.fileStd("variable.mkv"), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                        25, cv::Size(640, 480));
    for (cv::Mat frame; capture.read(frame);) {
      const int k = static_cast<int>(times.size());
      // k is the index of the frame just read. Frame 19 falls at 760 ms, 20 at 800, 21 at 920 and
      // the last, 39, at 3080.
      times.push_back(k < 20 ? 40 * k : 800 + 120 * (k - 20));
      mkv.write(frame);
    }
  }
  ASSERT_TRUE(retimeMatroskaFrames(dir.file("variable.mkv"), times));
  // The last frame also gets 120 ms, so the duration is 3200 ms against the nominal 1600: a factor
  // of 2, which announces 80 frames where there are 40.
  ASSERT_TRUE(scaleMatroskaDuration(dir.file("variable.mkv"),
                                    (times.back() + 120.0) / (40.0 * times.size())));
  QByteArray settings = readAll(QStringLiteral(VANTREL_DEMO_SETTINGS));
  // Any such line is taken out first, so one file lacks the key and the other gets it from the
  // line appended below.
  settings.replace("frametimes=1\n", "");
  writeFile(dir.file("nominal-times.ini"), settings);
  writeFile(dir.file("decoder-times.ini"), settings + "frametimes=1\n");

  for (const bool decoderTimes : {false, true}) {
    SCOPED_TRACE(decoderTimes ? "frametimes=1" : "without the key");
    QStringList args = arguments();
    replace(args, "--video", dir.file("variable.mkv"));
    replace(args, "--settings",
            dir.file(decoderTimes ? "decoder-times.ini" : "nominal-times.ini"));
    const BatchResult run = runBatch(args);
    // Fatal, because a failed run could leave the earlier tracks.csv in place and the rows below
    // would be checked against the wrong video.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("PARTIAL")) << run.out.toStdString();
    // tracks.csv: frame,time_ms,...; frame f is the video's frame f - 1.
    const QList<QByteArray> rows = readAll(dir.file("out/set/tracks.csv")).split('\n');
    // A header, one data row and the empty piece after the final newline make three, so the loop
    // below has something to check.
    ASSERT_GT(rows.size(), 2);
    for (qsizetype r = 1; r < rows.size(); ++r) {
      const QList<QByteArray> fields = rows[r].split(',');
      // Passes over the empty piece that split leaves after the last newline.
      if (fields.size() < 2) continue;
      const int frame = fields[0].toInt();
      // Both clocks count from 40 ms at frame 1 and agree up to frame 21, at 840 ms. At frame 22
      // the decoder's time is 920 + 40 = 960 ms, the nominal one 880, so from there the two
      // settings can be told apart.
      const int expected = decoderTimes ? times[frame - 1] + 40 : 40 * frame;
      ASSERT_EQ(fields[1].toInt(), expected) << "frame " << frame;
    }
  }
}
