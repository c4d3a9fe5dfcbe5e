// vantrel-eval: the accuracy figures on small hand-made cases whose answers can be counted by
// hand, and the readers that turn KRD sets and truth tables into observations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "Evaluation.h"
#include "RawPng.h"
#include "TempDir.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrames = 20;

// Two animals walking to the right, 100 px apart, 3 px per frame: A (id 0) and B (id 1).
std::vector<Observation> twoAnimals() {
  std::vector<Observation> truth;
  for (int f = 0; f < kFrames; ++f) {
    truth.push_back({f, 0, "ant_a.png", 50.0 + 3 * f, 100, 0.1});
    truth.push_back({f, 1, "ant_b.png", 50.0 + 3 * f, 200, -3.1});
  }
  return truth;
}

// Tracks that follow the truth exactly: A as track 7, B as track 9.
std::vector<Observation> perfectTracks() {
  std::vector<Observation> tracks = twoAnimals();
  for (Observation& o : tracks) o.id = o.id == 0 ? 7 : 9;
  return tracks;
}

using Edit = std::function<void(std::vector<Observation>&)>;

// Applies `change` to every track row of animal B (track 9) in frames [from, to).
Edit onB(int from, int to, std::function<void(Observation&)> change) {
  return [=](std::vector<Observation>& tracks) {
    for (Observation& o : tracks)
      if (o.id == 9 && o.frame >= from && o.frame < to) change(o);
  };
}

void removeFrames(std::vector<Observation>& tracks, int id, int from, int to) {
  tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                              [&](const Observation& o) {
                                return o.id == id && o.frame >= from && o.frame < to;
                              }),
               tracks.end());
}

EvalOptions gate15() {
  EvalOptions options;
  options.gate = 15;
  return options;
}

std::vector<std::vector<double>> randomMatrix(std::mt19937& rng, int rows, int cols) {
  std::uniform_int_distribution<int> value(0, 20);
  std::vector<std::vector<double>> m(rows, std::vector<double>(cols));
  for (auto& row : m)
    for (double& v : row) v = value(rng);
  return m;
}

// The least total cost over every way of giving the smaller side distinct partners.
double bruteForceMinimum(const std::vector<std::vector<double>>& cost) {
  const int n = static_cast<int>(cost.size()), m = static_cast<int>(cost[0].size());
  const bool transposed = n > m;
  const int small = std::min(n, m), large = std::max(n, m);
  std::vector<int> columns(large);
  std::iota(columns.begin(), columns.end(), 0);
  double best = 1e300;
  do {
    double total = 0;
    for (int i = 0; i < small; ++i) total += transposed ? cost[columns[i]][i] : cost[i][columns[i]];
    best = std::min(best, total);
  } while (std::next_permutation(columns.begin(), columns.end()));
  return best;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const std::string& line : lines) out << line << '\n';
}

// A table of observations with the header frame_index,id,kind,x,y,heading.
void writeTable(const std::string& path, const std::vector<Observation>& rows) {
  std::vector<std::string> lines{"frame_index,id,kind,x,y,heading"};
  for (const Observation& o : rows) {
    std::ostringstream line;
    line << o.frame << ',' << o.id << ',' << o.kind << ',' << o.x << ',' << o.y << ',' << o.heading;
    lines.push_back(line.str());
  }
  writeLines(path, lines);
}

// A KRD set as the tracker writes it: KRD frame f is video frame f - 1, integer pixels.
void writeKrd(const TempDir& dir, const QString& name, const std::vector<Observation>& rows) {
  const std::string folder = dir.fileStd(name);
  std::filesystem::create_directories(folder);
  std::ofstream ts(folder + "/timestamp.krd"), fr(folder + "/timestamp_frames.krd"),
      type(folder + "/type.krd"), id(folder + "/id.krd"), x(folder + "/ximage.krd"),
      y(folder + "/yimage.krd"), t(folder + "/timage.krd");
  for (const Observation& o : rows) {
    ts << (o.frame + 1) * 40 << '\n';
    fr << o.frame + 1 << '\n';
    type << o.kind << '\n';
    id << o.id << '\n';
    x << static_cast<int>(o.x) << '\n';
    y << static_cast<int>(o.y) << '\n';
    char heading[32];
    std::snprintf(heading, sizeof heading, "%f", o.heading);
    t << heading << '\n';
  }
}

// A PNG file of the given size and colour type whose image data is the (unfiltered) `raw`.
bool writePng(const std::string& path, std::uint32_t width, std::uint32_t height, char colourType,
              const QByteArray& raw) {
  return writeRawPng(QFile::decodeName(path.c_str()), width, height, colourType, raw);
}

// An 8-bit grey-with-alpha PNG (colour type 4), which cv::imwrite cannot produce: `alpha` over a
// grey of 90.
bool writeGreyAlphaPng(const std::string& path, const cv::Mat& alpha) {
  QByteArray raw;
  for (int r = 0; r < alpha.rows; ++r) {
    raw += '\0';  // filter: none
    for (int c = 0; c < alpha.cols; ++c) {
      raw += static_cast<char>(90);
      raw += static_cast<char>(alpha.at<uchar>(r, c));
    }
  }
  return writePng(path, static_cast<std::uint32_t>(alpha.cols),
                  static_cast<std::uint32_t>(alpha.rows), '\x04', raw);
}

// A transparent model image with an opaque box `length` pixels wide.
cv::Mat modelWithBody(int length) {
  cv::Mat model = cv::Mat::zeros(12, length + 6, CV_8UC4);
  model(cv::Rect(3, 3, length, 6)).setTo(cv::Scalar(10, 20, 30, 255));
  return model;
}

// A named pipe with a partner that opens it once for writing and closes it again. A reader that
// waits for a writer is thus released and sees an empty file, so a program that reads the pipe
// instead of refusing it fails the test rather than hanging it.
class PipeWithWriter {
 public:
  explicit PipeWithWriter(std::string path) : path_(std::move(path)) {
    created_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (created_)
      writer_ = std::thread([path = path_] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
      });
  }
  ~PipeWithWriter() {
    if (!created_) return;
    // The writer may still wait for a reader: this one lets it through whenever it gets there.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    writer_.join();
    if (reader >= 0) ::close(reader);
  }
  PipeWithWriter(const PipeWithWriter&) = delete;
  PipeWithWriter& operator=(const PipeWithWriter&) = delete;
  bool created() const { return created_; }

 private:
  std::string path_;
  bool created_ = false;
  std::thread writer_;
};

struct ProgramRun {
  int status;
  std::string out, err;
};

ProgramRun runProgram(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const int status = runEvalProgram(arguments, out, err);
  return {status, out.str(), err.str()};
}

// The number after "key": in the program's JSON output.
double jsonValue(const std::string& json, const std::string& key) {
  const auto at = json.find('"' + key + "\": ");
  if (at == std::string::npos) return std::nan("");
  return std::stod(json.substr(at + key.size() + 4));
}

// The figure printed after `label` in the program's table.
std::string tableValue(const std::string& table, const std::string& label) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(label, 0) == 0) return line.substr(line.find_last_of(' ') + 1);
  return {};
}


// The two animals as the arena generator's truth.csv, kinds by index (the animal's id), animal 1
// moved offset pixels along x.
std::vector<std::string> generatorTruth(double offset) {
  std::vector<std::string> lines{"frame,ant,kind,x,y,heading,visible"};
  for (const Observation& o : twoAnimals()) {
    std::ostringstream line;
    line << o.frame << ',' << o.id << ',' << o.id << ',' << o.x + (o.id == 1 ? offset : 0) << ','
         << o.y << ',' << o.heading << ",1";
    lines.push_back(line.str());
  }
  return lines;
}
}  // namespace

TEST(Hungarian, FindsTheLeastTotalCostWhereTheGreedyChoiceFails) {
  // Greedy takes the 1 and is left with the 4; the best is 2 + 2.
  EXPECT_EQ(hungarian({{1, 2}, {2, 4}}), (std::vector<int>{1, 0}));
  // More rows than columns: one row stays without a partner.
  EXPECT_EQ(hungarian({{5, 9}, {1, 9}, {9, 1}}), (std::vector<int>{-1, 0, 1}));
  EXPECT_TRUE(hungarian({}).empty());

  std::mt19937 rng(11);
  for (const auto& [rows, cols] : {std::pair{3, 3}, {2, 5}, {5, 2}, {6, 6}, {4, 7}}) {
    for (int trial = 0; trial < 20; ++trial) {
      const auto cost = randomMatrix(rng, rows, cols);
      const std::vector<int> assigned = hungarian(cost);
      ASSERT_EQ(static_cast<int>(assigned.size()), rows);
      double total = 0;
      std::vector<int> taken;
      for (int i = 0; i < rows; ++i) {
        if (assigned[i] < 0) continue;
        total += cost[i][assigned[i]];
        taken.push_back(assigned[i]);
      }
      std::sort(taken.begin(), taken.end());
      ASSERT_EQ(static_cast<int>(taken.size()), std::min(rows, cols));
      ASSERT_TRUE(std::adjacent_find(taken.begin(), taken.end()) == taken.end())
          << "a column twice";
      ASSERT_EQ(total, bruteForceMinimum(cost)) << rows << "x" << cols << " trial " << trial;
    }
  }
}

TEST(Evaluation, HandMadeCasesGiveTheCountedFigures) {
  const double nan = std::nan("");  // not checked
  const struct Case {
    const char* name;
    Edit edit;
    double mota, idf1;
    long switches, fragmentations, misses, falsePositives;
    int mostlyTracked, mostlyLost, tracksWritten;
    double motp, kindAccuracy, flips;
  } cases[] = {
      {"perfect", [](auto&) {}, 1, 1, 0, 0, 0, 0, 2, 0, 2, 0, 1, 0},
      // From frame 10 on the two tracks carry each other's animal: each animal switches once.
      // Identity: each track keeps its best animal for 10 of 20 frames.
      {"swap mid-way",
       [](auto& tracks) {
         for (Observation& o : tracks)
           if (o.frame >= 10) o.id = o.id == 7 ? 9 : 7;
       },
       1 - 2.0 / 40, 0.5, 2, 0, 0, 0, 2, 0, 2, 0, 1, 0},
      {"dropped animal", [](auto& tracks) { removeFrames(tracks, 9, 0, kFrames); }, 0.5,
       2.0 * 20 / 60, 0, 0, 20, 0, 1, 1, 1, 0, 1, 0},
      {"ghost track",
       [](auto& tracks) {
         for (int f = 0; f < kFrames; ++f) tracks.push_back({f, 5, "ant_a.png", 400, 400, 0});
       },
       0.5, 2.0 * 40 / 100, 0, 0, 0, 20, 2, 0, 3, 0, 1, 0},
      {"track 30 px off, beyond the gate", onB(0, kFrames, [](Observation& o) { o.y += 30; }), 0,
       0.5, 0, 0, 20, 20, 1, 1, 2, 0, 1, 0},
      {"track 6 px off, within the gate", onB(0, kFrames, [](Observation& o) { o.x += 6; }), 1, 1,
       0, 0, 0, 0, 2, 0, 2, 3, 1, 0},
      // Lost for four frames and found again under the same id: a fragment, no switch.
      {"gap, same id", [](auto& tracks) { removeFrames(tracks, 9, 8, 12); }, 1 - 4.0 / 40,
       2.0 * 36 / 76, 0, 1, 4, 0, 2, 0, 2, 0, 1, 0},
      // Found again under a new id: a fragment and a switch; two tracks for B.
      {"gap, new id",
       [](auto& tracks) {
         removeFrames(tracks, 9, 8, 12);
         for (Observation& o : tracks)
           if (o.id == 9 && o.frame >= 12) o.id = 11;
       },
       1 - 5.0 / 40, 2.0 * 28 / 76, 1, 1, 4, 0, 2, 0, 3, 0, 1, 0},
      {"wrong kind", onB(0, kFrames, [](Observation& o) { o.kind = "ant_a.png"; }), 1, 1, 0, 0, 0,
       0, 2, 0, 2, 0, 0.5, 0},
      // Facing backwards in 5 of B's frames: 5 flips among 40 matches.
      {"head/tail flip", onB(0, 5, [](Observation& o) { o.heading += kPi; }), 1, 1, 0, 0, 0, 0, 2,
       0, 2, 0, 1, 5.0 / 40},
      {"kind missing in the KRD set", onB(0, kFrames, [](Observation& o) { o.kind.clear(); }), 1, 1,
       0, 0, 0, 0, 2, 0, 2, nan, 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Observation> tracks = perfectTracks();
    c.edit(tracks);
    const EvalResult r = evaluate(twoAnimals(), tracks, gate15());
    EXPECT_EQ(r.frames, kFrames);
    EXPECT_EQ(r.truthAnimals, 2);
    EXPECT_EQ(r.truthObservations, 40);
    EXPECT_NEAR(r.mota, c.mota, 1e-12);
    EXPECT_NEAR(r.idf1, c.idf1, 1e-12);
    EXPECT_EQ(r.idSwitches, c.switches);
    ASSERT_EQ(r.switches.size(), static_cast<std::size_t>(c.switches));
    if (std::string(c.name) == "gap, new id") {
      // B (truth id 2, tracked as 9) is matched to track 11 from frame 12 on.
      EXPECT_EQ(r.switches[0].frame, 12);
      EXPECT_EQ(r.switches[0].fromTrack, 9);
      EXPECT_EQ(r.switches[0].toTrack, 11);
    }
    EXPECT_EQ(r.fragmentations, c.fragmentations);
    EXPECT_EQ(r.misses, c.misses);
    EXPECT_EQ(r.falsePositives, c.falsePositives);
    EXPECT_EQ(r.mostlyTracked, c.mostlyTracked);
    EXPECT_EQ(r.mostlyLost, c.mostlyLost);
    EXPECT_EQ(r.tracksWritten, c.tracksWritten);
    if (!std::isnan(c.motp)) {
      EXPECT_NEAR(r.motp, c.motp, 1e-12);
    }
    EXPECT_NEAR(r.kindAccuracy, c.kindAccuracy, 1e-12);
    EXPECT_NEAR(r.headTailFlips, c.flips, 1e-12);
  }
}

TEST(Evaluation, HeadingErrorIsTheAngleBetweenHeadingsAcrossTheWrap) {
  // B's truth faces -3.1 rad; a track at +3.1 is 0.083 rad (4.8 degrees) away, not a flip.
  std::vector<Observation> tracks = perfectTracks();
  for (Observation& o : tracks)
    if (o.id == 9) o.heading = 3.1;
  const EvalResult r = evaluate(twoAnimals(), tracks, gate15());
  EXPECT_EQ(r.headTailFlips, 0);
  // 20 errors of 0 (A) and 20 of 2 pi - 6.2 rad (B): the median lies half-way.
  EXPECT_NEAR(r.headingErrorMedian, (2 * kPi - 6.2) * 180 / kPi / 2, 1e-9);
}

TEST(Evaluation, AMatchOfThePreviousFrameStandsWhileWithinTheGate) {
  // Two animals 20 px apart; in frame 1 their tracks drift towards each other, each still
  // within the gate of its own animal but nearer the other one. The nearest pairing would
  // switch both identities; the kept correspondences switch none.
  const std::vector<Observation> truth = {
      {0, 0, "k", 0, 0, 0}, {0, 1, "k", 20, 0, 0}, {1, 0, "k", 0, 0, 0}, {1, 1, "k", 20, 0, 0}};
  const std::vector<Observation> tracks = {
      {0, 7, "k", 0, 0, 0}, {0, 9, "k", 20, 0, 0}, {1, 7, "k", 12, 0, 0}, {1, 9, "k", 8, 0, 0}};
  const EvalResult r = evaluate(truth, tracks, gate15());
  EXPECT_EQ(r.idSwitches, 0);
  EXPECT_EQ(r.matches, 4);
  EXPECT_NEAR(r.motp, 12.0 * 2 / 4, 1e-12);
}

TEST(Evaluation, TheGateOfAKindIsHalfItsBodyLength) {
  // A 12 px offset lies within half of a 40 px body but beyond half of a 20 px one.
  std::vector<Observation> truth = {{0, 0, "big.png", 100, 100, 0},
                                    {0, 1, "small.png", 300, 100, 0}};
  std::vector<Observation> tracks = truth;
  for (Observation& o : tracks) o.x += 12;
  EvalOptions options;
  options.kindLength = {{"big.png", 40}, {"small.png", 20}};
  EvalResult r = evaluate(truth, tracks, options);
  EXPECT_EQ(r.matches, 1);
  EXPECT_EQ(r.misses, 1);
  options.gate = 13;
  r = evaluate(truth, tracks, options);
  EXPECT_EQ(r.matches, 2) << "--gate holds for every kind";
}

TEST(EvalProgram, ReadsKrdSetsAndBothTruthFormats) {
  TempDir dir;
  // Moving animals: KRD frame f must meet truth frame f - 1, or nothing matches.
  writeKrd(dir, "krd", perfectTracks());
  std::vector<std::string> named{"frame_index,id,kind,x,y,heading"};
  for (const Observation& o : twoAnimals()) {
    std::ostringstream line;
    line << o.frame << ',' << o.id << ',' << o.kind << ',' << o.x << ',' << o.y << ',' << o.heading;
    named.push_back(line.str());
  }
  writeLines(dir.fileStd("named.csv"), named);

  ProgramRun run =
      runProgram({"--krd", dir.fileStd("krd"), "--truth", dir.fileStd("named.csv"), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonValue(run.out, "mota"), 1);
  EXPECT_EQ(jsonValue(run.out, "idf1"), 1);
  EXPECT_EQ(jsonValue(run.out, "kind_accuracy"), 1);
  EXPECT_EQ(jsonValue(run.out, "tracks_written"), 2);
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one JSON object on one line";

  // The same table as a spreadsheet program saves it: a UTF-8 byte-order mark in front of the
  // header and CR LF line ends.
  {
    std::ofstream bom(dir.fileStd("bom.csv"), std::ios::binary);
    bom << "\xEF\xBB\xBF";
    for (const std::string& line : named) bom << line << "\r\n";
  }
  run = runProgram({"--krd", dir.fileStd("krd"), "--truth", dir.fileStd("bom.csv"), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonValue(run.out, "truth_observations"), 40);
  EXPECT_EQ(jsonValue(run.out, "mota"), 1);

  // The generator's table: kind indices name the sorted model files, columns in its order,
  // invisible rows left out. Model bodies of 40 and 12 px give gates of 20 and 6 px.
  std::filesystem::create_directories(dir.fileStd("models"));
  for (const auto& [name, length] : {std::pair{"ant_b.png", 12}, {"ant_a.png", 40}}) {
    cv::Mat model = cv::Mat::zeros(15, 50, CV_8UC4);
    model(cv::Rect(2, 3, length, 8)).setTo(cv::Scalar(10, 20, 30, 255));
    model(cv::Rect(length + 2, 3, 4, 8)).setTo(cv::Scalar(10, 20, 30, 200));  // not opaque
    ASSERT_TRUE(cv::imwrite(dir.fileStd(QString("models/") + name), model));
  }
  // B is 10 px off: within A's gate, beyond its own.
  std::vector<std::string> generated = generatorTruth(10);
  generated.push_back("20,0,0,1000,1000,0,0");  // outside the view: no observation
  writeLines(dir.fileStd("truth.csv"), generated);
  run = runProgram({"--krd", dir.fileStd("krd"), "--truth", dir.fileStd("truth.csv"), "--models",
                    dir.fileStd("models"), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonValue(run.out, "frames"), kFrames);
  EXPECT_EQ(jsonValue(run.out, "matches"), 20);
  EXPECT_EQ(jsonValue(run.out, "misses"), 20);
  EXPECT_EQ(jsonValue(run.out, "kind_accuracy"), 1);

  // --frames restricts the frames; the table names every figure.
  run = runProgram(
      {"--krd", dir.fileStd("krd"), "--truth", dir.fileStd("named.csv"), "--frames", "1:18"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tableValue(run.out, "frames evaluated"), "18") << run.out;
  EXPECT_NE(run.out.find("MOTA"), std::string::npos);
  EXPECT_NE(run.out.find("IDF1"), std::string::npos);
}

TEST(EvalProgram, ScoresTheTrackTableOfAnotherTracker) {
  // A track table counts frames from 0 like the truth (a KRD set from 1) and keeps sub-pixel
  // positions: tracks 0.4 px off match with that distance, and a table read one frame late would
  // match nothing, the animals moving 3 px per frame with a gate of 1 px.
  TempDir dir;
  std::vector<Observation> tracks = perfectTracks();
  for (Observation& o : tracks) o.y += 0.4;
  writeTable(dir.fileStd("tracks.csv"), tracks);
  writeTable(dir.fileStd("truth.csv"), twoAnimals());
  const ProgramRun run = runProgram({"--tracks", dir.fileStd("tracks.csv"), "--truth",
                                     dir.fileStd("truth.csv"), "--gate", "1", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonValue(run.out, "matches"), 40);
  EXPECT_EQ(jsonValue(run.out, "mota"), 1);
  EXPECT_EQ(jsonValue(run.out, "idf1"), 1);
  EXPECT_NEAR(jsonValue(run.out, "motp_px"), 0.4, 1e-4);
  EXPECT_EQ(jsonValue(run.out, "tracks_written"), 2);
  EXPECT_EQ(jsonValue(run.out, "kind_accuracy"), 1);
}

TEST(EvalProgram, UnusableInputIsRefusedWithASentence) {
  TempDir dir;
  writeKrd(dir, "krd", perfectTracks());
  writeKrd(dir, "short", perfectTracks());
  writeLines(dir.fileStd("short/id.krd"), {"7", "9"});
  writeKrd(dir, "damaged", perfectTracks());
  std::vector<std::string> damagedColumn(40, "5");
  damagedColumn[2] = "5.5x";
  writeLines(dir.fileStd("damaged/ximage.krd"), damagedColumn);
  writeKrd(dir, "incomplete", perfectTracks());
  std::filesystem::remove(dir.fileStd("incomplete/timage.krd"));
  writeLines(dir.fileStd("good.csv"),
             {"frame_index,id,kind,x,y,heading", "0,0,ant_a.png,50,100,0"});
  writeLines(dir.fileStd("nohead.csv"), {"0,0,ant_a.png,50,100,0"});
  writeLines(dir.fileStd("badrow.csv"),
             {"frame_index,id,kind,x,y,heading", "0,0,a,50,100,0", "1,0,a,fifty,100,0"});
  writeLines(dir.fileStd("shortrow.csv"), {"frame_index,id,kind,x,y,heading", "0,0,a,50,100"});
  writeLines(dir.fileStd("index.csv"), {"frame,ant,kind,x,y,heading,visible", "0,0,1,5,5,0,1"});
  writeLines(dir.fileStd("twice.csv"),
             {"frame_index,id,kind,x,y,heading", "0,3,a,1,1,0", "0,3,a,2,2,0"});
  writeLines(dir.fileStd("hidden.csv"), {"frame,ant,kind,x,y,heading,visible", "0,0,a,5,5,0,0"});
  writeLines(dir.fileStd("negative.csv"),
             {"frame_index,id,kind,x,y,heading", "0,0,a,1,1,0", "-3,0,a,1,1,0"});
  writeLines(dir.fileStd("negative_hidden.csv"),
             {"frame,ant,kind,x,y,heading,visible", "-1,0,a,5,5,0,0"});
  // Files that are no regular files: read, a pipe would block the program until a writer came.
  const PipeWithWriter truthPipe(dir.fileStd("pipe.csv"));
  ASSERT_TRUE(truthPipe.created());
  writeKrd(dir, "piped", perfectTracks());
  std::filesystem::remove(dir.fileStd("piped/id.krd"));
  const PipeWithWriter krdPipe(dir.fileStd("piped/id.krd"));
  ASSERT_TRUE(krdPipe.created());
  writeKrd(dir, "foldered", perfectTracks());
  std::filesystem::remove(dir.fileStd("foldered/type.krd"));
  std::filesystem::create_directories(dir.fileStd("foldered/type.krd"));
  // A model folder whose images the tracker would leave out, every one.
  std::filesystem::create_directories(dir.fileStd("unusable"));
  ASSERT_TRUE(cv::imwrite(dir.fileStd("unusable/rgb.png"), cv::Mat(5, 5, CV_8UC3, cv::Scalar(1))));
  writeLines(dir.fileStd("unusable/text.png"), {"not an image"});
  // A header claiming 100000 x 100000 pixels makes the image library throw a text of several
  // lines; the refusal must still be one line.
  ASSERT_TRUE(writePng(dir.fileStd("unusable/vast.png"), 100000, 100000, '\x06', "\0"));

  const std::string krd = dir.fileStd("krd"), good = dir.fileStd("good.csv");
  const std::string tracks = dir.fileStd("tracks.csv");
  writeTable(tracks, perfectTracks());
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {{"--krd", krd}, "--truth"},
      {{"--truth", good}, "either as --krd DIR or as --tracks FILE.csv, one of them is needed"},
      {{"--krd", krd, "--tracks", tracks, "--truth", good}, "not both"},
      {{"--tracks", dir.fileStd("missing.csv"), "--truth", good},
       "The track table " + dir.fileStd("missing.csv") +
           " cannot be read; check the path (--tracks)."},
      {{"--tracks", dir.fileStd("twice.csv"), "--truth", good}, "line 3: track 3 appears twice"},
      {{"--tracks", dir.fileStd("index.csv"), "--truth", good}, "--models"},
      {{"--krd", krd, "--truth", good, "--bogus"}, "--bogus"},
      {{"--krd", krd, "--truth", good, "--gate", "-3"}, "--gate"},
      {{"--krd", krd, "--truth", good, "--frames", "9:2"}, "--frames"},
      {{"--krd", dir.fileStd("nowhere"), "--truth", good}, "timestamp_frames.krd"},
      {{"--krd", dir.fileStd("incomplete"), "--truth", good}, "timage.krd"},
      {{"--krd", dir.fileStd("short"), "--truth", good}, "id.krd has 2 rows"},
      {{"--krd", dir.fileStd("damaged"), "--truth", good}, "ximage.krd line 3"},
      {{"--krd", krd, "--truth", dir.fileStd("missing.csv")}, "missing.csv"},
      {{"--krd", krd, "--truth", dir.fileStd("nohead.csv")}, "header"},
      {{"--krd", krd, "--truth", dir.fileStd("badrow.csv")}, "badrow.csv line 3: x \"fifty\""},
      {{"--krd", krd, "--truth", dir.fileStd("shortrow.csv")}, "line 2: has 5 fields"},
      {{"--krd", krd, "--truth", dir.fileStd("index.csv")}, "--models"},
      {{"--krd", krd, "--truth", dir.fileStd("twice.csv")}, "twice"},
      {{"--krd", krd, "--truth", dir.fileStd("hidden.csv")}, "no visible animal"},
      {{"--krd", krd, "--truth", good, "--models", dir.fileStd("krd")}, "no .png"},
      {{"--krd", krd, "--truth", dir.fileStd("negative.csv")},
       "negative.csv line 3: frame_index -3 is negative; frames count from 0."},
      {{"--krd", krd, "--truth", dir.fileStd("negative_hidden.csv")},
       "line 2: frame -1 is negative"},
      {{"--krd", krd, "--truth", dir.fileStd("krd")}, "krd is a folder, not a table"},
      {{"--krd", krd, "--truth", dir.fileStd("pipe.csv")}, "pipe.csv is not a regular file"},
      {{"--krd", dir.fileStd("piped"), "--truth", good}, "id.krd is not a regular file"},
      {{"--krd", dir.fileStd("foldered"), "--truth", good}, "type.krd is not a regular file"},
      {{"--krd", krd, "--truth", good, "--models", dir.fileStd("unusable")},
       "No image in the model folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const ProgramRun run = runProgram(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  EXPECT_EQ(runProgram({"--krd", krd, "--truth", good}).status, 0);

  const ProgramRun unusable =
      runProgram({"--krd", krd, "--truth", good, "--models", dir.fileStd("unusable")});
  for (const char* name : {"rgb.png: ", "text.png: ", "vast.png: "})
    EXPECT_NE(unusable.err.find(name), std::string::npos) << name << " in " << unusable.err;
  EXPECT_EQ(unusable.err.find('\n'), unusable.err.size() - 1) << unusable.err;
}

TEST(EvalProgram, TakesTheModelImagesTheTrackerTakesInItsOrder) {
  // What the tracker makes of this folder: a grey-with-alpha image and one whose name ends in
  // upper case are models, ordered by name ignoring case (a before B); an image without alpha,
  // one without an opaque pixel, a hidden file, a folder and a text file are not.
  TempDir dir;
  const std::string models = dir.fileStd("models");
  std::filesystem::create_directories(models + "/d_folder.png");
  cv::Mat greyAlpha = cv::Mat::zeros(10, 40, CV_8UC1);
  greyAlpha(cv::Rect(4, 2, 30, 5)).setTo(255);
  ASSERT_TRUE(writeGreyAlphaPng(models + "/a_grey.png", greyAlpha));
  ASSERT_TRUE(cv::imwrite(models + "/B_big.PNG", modelWithBody(40)));
  ASSERT_TRUE(cv::imwrite(models + "/.e_hidden.png", modelWithBody(20)));
  ASSERT_TRUE(cv::imwrite(models + "/c_rgb.png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(9, 9, 9))));
  cv::Mat clear = modelWithBody(20);
  cv::Mat alpha;
  cv::extractChannel(clear, alpha, 3);
  alpha.setTo(200, alpha > 200);  // 200 itself is background
  cv::insertChannel(alpha, clear, 3);
  ASSERT_TRUE(cv::imwrite(models + "/c_clear.png", clear));
  writeLines(models + "/notes.txt", {"not a model"});

  ModelSizes sizes;
  std::string why;
  ASSERT_TRUE(readModelSizes(models, &sizes, &why)) << why;
  EXPECT_EQ(sizes.names, (std::vector<std::string>{"a_grey.png", "B_big.PNG"}));
  EXPECT_EQ(sizes.length, (std::map<std::string, double>{{"a_grey.png", 30}, {"B_big.PNG", 40}}));
  ASSERT_EQ(sizes.leftOut.size(), 2u);
  EXPECT_NE(sizes.leftOut[0].find("c_clear.png"), std::string::npos) << sizes.leftOut[0];
  EXPECT_NE(sizes.leftOut[1].find("c_rgb.png"), std::string::npos) << sizes.leftOut[1];

  // Through the program: the generator's kind indices name the models in that order. Animal 1
  // is 18 px off: within half of B_big's body (20 px), beyond half of a_grey's (15 px).
  std::vector<Observation> tracks = perfectTracks();
  for (Observation& o : tracks) o.kind = o.id == 7 ? "a_grey.png" : "B_big.PNG";
  writeKrd(dir, "krd", tracks);
  const std::vector<std::string> generated = generatorTruth(18);
  writeLines(dir.fileStd("truth.csv"), generated);
  const ProgramRun run = runProgram({"--krd", dir.fileStd("krd"), "--truth",
                                     dir.fileStd("truth.csv"), "--models", models, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonValue(run.out, "matches"), 40);
  EXPECT_EQ(jsonValue(run.out, "kind_accuracy"), 1);
  EXPECT_NE(run.err.find("c_rgb.png in " + models + " is left out"), std::string::npos) << run.err;
}
