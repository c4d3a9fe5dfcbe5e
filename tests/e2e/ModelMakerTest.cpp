// Models made from the video: generated ants of known shape, heading and kind, made into model
// images, compared with the generator's own model images; and vantrel-batch --models auto.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "BatchRun.h"
#include "E2EFixtures.h"
#include "ModelImage.h"
#include "ModelLibrary.h"
#include "ModelMaker.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Ants walking their own circles, apart from each other: every one isolated.
ArenaSettings walkers(std::vector<AntKind> kinds, int ants, int frames, double speed = 1.5) {
  ArenaSettings settings;
  settings.kinds = std::move(kinds);
  settings.frameCount = frames;
  settings.noiseSigma = 2;
  settings.plans = separatedPlans(settings, ants, speed);
  settings.antCount = 0;  // no random walkers besides the planned ants
  return settings;
}

MadeModels madeFrom(const ArenaRun& arena) {
  return makeModelsFromFiles(arena.video(), arena.background(), QString());
}

// The model on the arena's floor grey, as the camera would see it: shape and shading together.
cv::Mat onFloor(const cv::Mat& bgra, cv::Size size, double turnDegrees) {
  cv::Mat canvas(size, CV_8UC4, cv::Scalar::all(0));
  const cv::Point2d centre(size.width / 2, size.height / 2);
  cv::Matx23d move =
      cv::getRotationMatrix2D(cv::Point2f(bgra.cols / 2, bgra.rows / 2), -turnDegrees, 1);
  move(0, 2) += centre.x - bgra.cols / 2;
  move(1, 2) += centre.y - bgra.rows / 2;
  cv::warpAffine(bgra, canvas, move, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
  cv::Mat seen(size, CV_64FC3, cv::Scalar::all(200));
  for (int r = 0; r < size.height; ++r)
    for (int c = 0; c < size.width; ++c) {
      const cv::Vec4b p = canvas.at<cv::Vec4b>(r, c);
      const double a = p[3] > 200 ? 1.0 : 0.0;
      for (int k = 0; k < 3; ++k) seen.at<cv::Vec3d>(r, c)[k] = a * p[k] + (1 - a) * 200;
    }
  return seen;
}

// The turn of the made model (degrees, -180 to 180) that makes it look most like the true one.
double bestTurn(const cv::Mat& made, const cv::Mat& truth) {
  const int side = 2 * std::max({made.cols, made.rows, truth.cols, truth.rows}) + 1;
  const cv::Mat target = onFloor(truth, {side, side}, 0);
  double best = 0, bestDifference = -1;
  for (int turn = -180; turn < 180; turn += 2) {
    const double difference = cv::norm(onFloor(made, {side, side}, turn), target, cv::NORM_L2SQR);
    if (bestDifference < 0 || difference < bestDifference) bestDifference = difference, best = turn;
  }
  return best;
}

}  // namespace

// The made model must face +x as the drawn one does, end for end, and be as long.
TEST(ModelMaker, MadeModelHasTheDrawnAntsHeadingAndLength) {
  const struct {
    const char* what;
    AntKind kind;
  } cases[] = {{"dark ant", darkKinds(1)[0]},
               {"blue ant", defaultKinds()[0]},
               {"small orange ant", defaultKinds()[1]}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArenaRun arena(walkers({c.kind}, 6, 80));
    ASSERT_TRUE(arena.written) << arena.writeError;
    const MadeModels made = madeFrom(arena);
    ASSERT_TRUE(made.ok) << made.error.toStdString();
    ASSERT_EQ(made.kinds.size(), 1u);
    const cv::Mat truth = arena.generator.modelImage(0);
    const ModelShape madeShape = measureModel(made.kinds[0].image);
    const ModelShape trueShape = measureModel(truth);
    EXPECT_NEAR(madeShape.length / trueShape.length, 1.0, 0.15);
    EXPECT_LT(std::abs(madeShape.axis) * 180 / kPi, 10.0);
    EXPECT_LE(std::abs(bestTurn(made.kinds[0].image, truth)), 10.0) << "head and tail swapped?";
    EXPECT_GT(made.used, 20);
  }
}

// Kinds are told apart by length alone (the same colour), by colour alone or by both, and one
// kind is not split by the spread of its own sizes, nor are sizes closer than the rule's 15 %;
// slow walkers are followed long enough to tell their heading.
TEST(ModelMaker, FindsTheDrawnKinds) {
  const std::vector<AntKind> dark = darkKinds(3);
  const AntKind blue{"ant_a.png", cv::Vec3b(200, 90, 30), 34, 13};
  const AntKind orange{"ant_b.png", cv::Vec3b(20, 85, 170), 34, 13};
  const AntKind nearBlack{"ant_near.png", dark[0].colour, 37, 13};
  const struct {
    const char* what;
    std::vector<AntKind> kinds;
    double speed = 1.5;
    std::size_t found = 0;  // 0: as many as drawn
  } cases[] = {{"one dark kind", {dark[0]}},
               {"one blue kind", {defaultKinds()[0]}},
               {"blue and orange", defaultKinds()},
               {"blue and orange walking slowly", defaultKinds(), 0.6},
               {"black and brown", {dark[0], dark[1]}},
               {"brown and chestnut, the same colour", {dark[1], dark[2]}},
               {"one size in two colours", {blue, orange}},
               {"black ants 8 % apart in length", {dark[0], nearBlack}, 1.5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArenaRun arena(walkers(c.kinds, 8, 80, c.speed));
    ASSERT_TRUE(arena.written) << arena.writeError;
    const MadeModels made = madeFrom(arena);
    ASSERT_TRUE(made.ok) << made.error.toStdString();
    ASSERT_EQ(made.kinds.size(), c.found ? c.found : c.kinds.size());
    if (c.found) continue;
    // Longest first, as the kinds are listed here.
    for (std::size_t k = 0; k < c.kinds.size(); ++k)
      EXPECT_NEAR(measureModel(made.kinds[k].image).length /
                      measureModel(arena.generator.modelImage(int(k))).length,
                  1.0, 0.15)
          << made.kinds[k].name.toStdString();
  }
}

// What cannot give models says so in a sentence, with frames where it can.
TEST(ModelMaker, SaysWhyNoModelOrOnlyADoubtfulOneWasMade) {
  const struct {
    const char* what;
    ArenaSettings arena;
    bool ok;
    const char* says;
  } cases[] = {
      {"no animal", walkers(darkKinds(1), 0, 30), false, "No isolated animal was found"},
      {"animals standing still", walkers(darkKinds(1), 4, 30, 0.0), false,
       "did not walk between the frames compared (for example at frame"},
      {"two animals, a short video", walkers(darkKinds(1), 2, 12), true, "the models may be poor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArenaRun arena(c.arena);
    ASSERT_TRUE(arena.written) << arena.writeError;
    const MadeModels made = madeFrom(arena);
    EXPECT_EQ(made.ok, c.ok) << made.error.toStdString();
    const QString said = made.error + made.warnings.join(' ');
    EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
  }
}

// The progress told while the models are made only grows and ends at the total, and telling it
// changes nothing made; a cancel stops the maker at once, with nothing made.
TEST(ModelMaker, TellsItsProgressAndStopsWhenCancelled) {
  ArenaRun arena(walkers({defaultKinds()[0]}, 6, 60));
  ASSERT_TRUE(arena.written) << arena.writeError;
  const auto run = [&](const ModelMakerProgress& progress) {
    return makeModelsFromFiles(arena.video(), arena.background(), QString(), ModelMakerOptions(),
                               progress);
  };

  std::vector<std::pair<int, int>> told;
  const MadeModels made = run([&](int examined, int total) {
    told.emplace_back(examined, total);
    return true;
  });
  ASSERT_TRUE(made.ok) << made.error.toStdString();
  ASSERT_GT(told.size(), 4u);
  for (std::size_t k = 0; k < told.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(told[k].second, 0);
    EXPECT_LE(told[k].first, told[k].second);
    if (k > 0) {
      EXPECT_GE(told[k].first, told[k - 1].first);
    }
  }
  EXPECT_EQ(told.back().first, told.back().second) << "the last pass ends the count";
  EXPECT_GE(told.back().second, 4 * made.framesSampled) << "four passes over the frames";

  // The same models as without anyone listening (as vantrel-batch makes them).
  const MadeModels quiet = run({});
  ASSERT_EQ(quiet.kinds.size(), made.kinds.size());
  for (std::size_t k = 0; k < made.kinds.size(); ++k)
    EXPECT_EQ(cv::norm(quiet.kinds[k].image, made.kinds[k].image, cv::NORM_INF), 0);

  int calls = 0;
  const MadeModels cancelled = run([&](int examined, int) {
    ++calls;
    return examined < 3;
  });
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_TRUE(cancelled.kinds.empty());
  EXPECT_EQ(calls, 3) << "no frame is examined after the cancel";
  EXPECT_TRUE(cancelled.error.contains("cancelled")) << cancelled.error.toStdString();
}

namespace {

BatchOptions autoOptions(const ArenaRun& arena, const QString& outDir) {
  BatchOptions options;
  options.video = arena.video();
  options.background = arena.background();
  options.models = "auto";
  options.settings = QStringLiteral(VANTREL_DEMO_SETTINGS);
  options.outDir = outDir;
  options.name = "run";
  options.quiet = true;
  return options;
}

QString settingsValue(const QString& file, const QString& key) {
  return QSettings(file, QSettings::IniFormat).value(key).toString();
}

}  // namespace

// The made models go beside the set, load as the tracker loads models, are named in the set's
// settings, and track the animals.
TEST(BatchAutoModels, MakesModelsBesideTheSetAndTracksWithThem) {
  ArenaRun arena(walkers(defaultKinds(), 6, 60));
  ASSERT_TRUE(arena.written) << arena.writeError;
  const QString outDir = arena.dir.file("out");
  // A model of an earlier run that this one does not make must not survive into its models.
  ASSERT_TRUE(QDir().mkpath(outDir + "/run.models"));
  QFile stale(outDir + "/run.models/kind_6.png");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();

  std::ostringstream out, err;
  ASSERT_EQ(runBatch(autoOptions(arena, outDir), out, err, false), BatchSuccess) << err.str();
  EXPECT_NE(out.str().find("2 kinds"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("model images in " + (outDir + "/run.models").toStdString()),
            std::string::npos)
      << out.str();

  const QString models = outDir + "/run.models";
  EXPECT_EQ(listModelImages(models), QStringList({"kind_1.png", "kind_2.png"}));
  EXPECT_EQ(loadModelLibrary(models, 4, 0).models.size(), 2u);
  EXPECT_EQ(
      QFileInfo(settingsValue(outDir + "/run/settings.ini", "modelpath1")).canonicalFilePath(),
      QFileInfo(models).canonicalFilePath());
  const EvalResult score = scoreAgainstTruth(arena, (outDir + "/run").toStdString(), 60);
  EXPECT_GE(score.mota, 0.95);
}

// --suggest with --models auto keeps the models beside the settings file, which names them.
TEST(BatchAutoModels, SuggestionNamesTheModelsItMade) {
  ArenaRun arena(walkers(darkKinds(1), 4, 40));
  ASSERT_TRUE(arena.written) << arena.writeError;
  BatchOptions options = autoOptions(arena, arena.dir.file("out"));
  options.settings.clear();
  options.suggest = arena.dir.file("suggested.ini");
  std::ostringstream out, err;
  ASSERT_EQ(runBatch(options, out, err, false), BatchSuccess) << err.str();
  const QString models = arena.dir.file("suggested.models");
  EXPECT_EQ(listModelImages(models), QStringList({"kind_1.png"}));
  EXPECT_EQ(settingsValue(options.suggest, "modelpath1"), models);

  // A second suggestion into the same file is refused before any model is made again.
  std::ostringstream out2, err2;
  EXPECT_EQ(runBatch(options, out2, err2, false), BatchBadInput);
  EXPECT_NE(err2.str().find("exists already"), std::string::npos) << err2.str();
}

TEST(BatchAutoModels, RefusesWhatItCannotDo) {
  ArenaRun empty(walkers(darkKinds(1), 0, 20));
  ASSERT_TRUE(empty.written) << empty.writeError;
  std::ostringstream out, err;
  EXPECT_EQ(runBatch(autoOptions(empty, empty.dir.file("out")), out, err, false), BatchBadInput);
  EXPECT_NE(err.str().find("No isolated animal was found"), std::string::npos) << err.str();
  EXPECT_FALSE(QFileInfo::exists(empty.dir.file("out/run")));

  // A folder of the user's in the models' place is not replaced.
  ArenaRun arena(walkers(darkKinds(1), 4, 30));
  ASSERT_TRUE(arena.written) << arena.writeError;
  const QString outDir = arena.dir.file("out");
  ASSERT_TRUE(QDir().mkpath(outDir + "/run.models"));
  QFile notes(outDir + "/run.models/notes.txt");
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.close();
  std::ostringstream out2, err2;
  EXPECT_EQ(runBatch(autoOptions(arena, outDir), out2, err2, false), BatchBadInput);
  EXPECT_NE(err2.str().find("run.models cannot be made"), std::string::npos) << err2.str();
  EXPECT_TRUE(QFileInfo::exists(outDir + "/run.models/notes.txt"));

  BatchOptions jobs;
  QString error;
  EXPECT_FALSE(parseBatchArguments(
      {"--make-jobs", "videos", "--background", "b.png", "--models", "auto", "--jobs", "jobs.csv"},
      &jobs, &error));
  EXPECT_TRUE(error.contains("--models auto")) << error.toStdString();
}
