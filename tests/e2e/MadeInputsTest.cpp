// vantrel-batch with the background and the mask made from the video.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "BatchRun.h"
#include "E2EFixtures.h"

namespace {

// A dish with four ants walking fast enough that each covers a spot of the floor in few frames.
ArenaSettings dishArena() {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  settings.frameCount = 60;
  settings.circularMask = true;
  settings.noiseSigma = 2;
  settings.plans = separatedPlans(settings, 4, 3.0);
  return settings;
}

BatchOptions madeInputOptions(const ArenaRun& run, const QString& outDir) {
  BatchOptions options;
  options.video = run.video();
  options.background = "auto";
  options.mask = "auto";
  options.models = run.models();
  options.settings = QStringLiteral(VANTREL_DEMO_SETTINGS);
  options.outDir = outDir;
  options.name = "run";
  options.quiet = true;
  return options;
}

cv::Mat greyOf(const QString& path) {
  return cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_GRAYSCALE);
}

// The largest grey difference after a 3 x 3 mean: one noisy pixel is no fault.
double largestGreyDifference(const QString& made, const QString& truth) {
  const cv::Mat a = greyOf(made), b = greyOf(truth);
  if (a.empty() || a.size() != b.size()) return 255;
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  cv::blur(difference, difference, {3, 3});
  double largest = 0;
  cv::minMaxLoc(difference, nullptr, &largest);
  return largest;
}

int differingPixels(const QString& made, const QString& truth) {
  const cv::Mat a = greyOf(made), b = greyOf(truth);
  if (a.empty() || a.size() != b.size()) return a.rows * a.cols + 1;
  return cv::countNonZero(a != b);
}

}  // namespace

TEST(MadeInputs, TheSetHoldsTheMadeBackgroundAndMaskAndTheRunTracksWithThem) {
  ArenaRun run(dishArena());
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  std::ostringstream stdOut, stdErr;
  ASSERT_EQ(runBatch(madeInputOptions(run, out.path()), stdOut, stdErr, false), BatchSuccess)
      << stdErr.str();
  EXPECT_NE(stdOut.str().find("made the background from 60 frames"), std::string::npos)
      << stdOut.str();
  EXPECT_NE(stdOut.str().find("Found the dish"), std::string::npos) << stdOut.str();
  EXPECT_NE(stdOut.str().find("tracks written 4"), std::string::npos) << stdOut.str();
  EXPECT_LT(largestGreyDifference(out.file("run/background.png"), run.background()), 8);
  // The made mask is the dish: at most the pixels along its rim (2 pi 232 of them) differ.
  EXPECT_LT(differingPixels(out.file("run/mask.png"), run.mask()), 1458);
  // The settings name the set's own files, so the run can be repeated from the set.
  const QSettings saved(out.file("run/settings.ini"), QSettings::IniFormat);
  const QString keys = saved.allKeys().join(' ');
  bool namesBackground = false, namesMask = false;
  for (const QString& key : saved.allKeys()) {
    namesBackground |= saved.value(key).toString() == out.file("run/background.png");
    namesMask |= saved.value(key).toString() == out.file("run/mask.png");
  }
  EXPECT_TRUE(namesBackground && namesMask) << keys.toStdString();
  const EvalResult score = scoreAgainstTruth(run, out.fileStd("run"), 60);
  EXPECT_GE(score.mota, 0.9) << "misses " << score.misses << ", false " << score.falsePositives;

  // Repeated with the set's background as the given one, the set keeps that file.
  BatchOptions again = madeInputOptions(run, out.path());
  again.background = out.file("run/background.png");
  again.mask = out.file("run/mask.png");
  std::ostringstream out2, err2;
  ASSERT_EQ(runBatch(again, out2, err2, false), BatchSuccess) << err2.str();
  EXPECT_TRUE(QFile::exists(out.file("run/background.png")));
  EXPECT_TRUE(QFile::exists(out.file("run/mask.png")));
}

TEST(MadeInputs, SuggestedSettingsNameTheMadeBackgroundBesideThem) {
  ArenaRun run(dishArena());
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  BatchOptions options = madeInputOptions(run, out.path());
  options.suggest = out.file("suggested.ini");
  std::ostringstream stdOut, stdErr;
  ASSERT_EQ(runBatch(options, stdOut, stdErr, false), BatchSuccess) << stdErr.str();
  EXPECT_TRUE(QFile::exists(out.file("suggested_background.png")));
  EXPECT_TRUE(QFile::exists(out.file("suggested_mask.png")));
  QFile suggestion(out.file("suggested.ini"));
  ASSERT_TRUE(suggestion.open(QIODevice::ReadOnly));
  EXPECT_TRUE(suggestion.readAll().contains("suggested_background.png"));

  // Never over a file that is there: the second suggestion is refused before any work.
  options.suggest = out.file("suggested.ini");
  QFile::remove(out.file("suggested.ini"));
  std::ostringstream out2, err2;
  EXPECT_EQ(runBatch(options, out2, err2, false), BatchBadInput);
  EXPECT_NE(err2.str().find("suggested_background.png"), std::string::npos) << err2.str();
  EXPECT_FALSE(QFile::exists(out.file("suggested.ini")));
}

TEST(MadeInputs, WithoutADishTheRunGoesOnWithoutAMaskAndSaysSo) {
  ArenaSettings settings = dishArena();
  settings.circularMask = false;
  settings.plans = separatedPlans(settings, 4, 3.0);
  ArenaRun run(settings);
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  BatchOptions options = madeInputOptions(run, out.path());
  options.background = run.background();
  std::ostringstream stdOut, stdErr;
  ASSERT_EQ(runBatch(options, stdOut, stdErr, false), BatchSuccess) << stdErr.str();
  EXPECT_NE(stdOut.str().find("No round dish edge was found"), std::string::npos) << stdOut.str();
  EXPECT_NE(stdOut.str().find("tracks written 4"), std::string::npos) << stdOut.str();
  EXPECT_FALSE(QFile::exists(out.file("run/mask.png")));
  EXPECT_FALSE(QFile::exists(out.file("run/background.png")));

  // A video that cannot be read makes no background and tracks nothing.
  options.background = "auto";
  options.video = out.file("missing.avi");
  std::ostringstream out2, err2;
  EXPECT_EQ(runBatch(options, out2, err2, false), BatchBadInput);
  EXPECT_NE(err2.str().find("cannot be opened"), std::string::npos) << err2.str();
}

TEST(MadeInputs, FromTheVideoAloneOneCommandMakesEveryInputAndTracks) {
  ArenaRun run(dishArena());
  ASSERT_TRUE(run.written) << run.writeError;
  TempDir out;
  BatchOptions options = madeInputOptions(run, out.path());
  options.models = "auto";
  options.settings = "auto";
  std::ostringstream stdOut, stdErr;
  ASSERT_EQ(runBatch(options, stdOut, stdErr, false), BatchSuccess) << stdErr.str();
  EXPECT_NE(stdOut.str().find("settings suggested for this video"), std::string::npos)
      << stdOut.str();
  // The set records what it was tracked with: the made inputs and the suggested settings.
  const QSettings saved(out.file("run/settings.ini"), QSettings::IniFormat);
  EXPECT_EQ(saved.value("bgpath1").toString(), out.file("run/background.png"));
  EXPECT_EQ(saved.value("modelpath1").toString(), out.file("run.models"));
  EXPECT_EQ(saved.value("blobaccount").toString(), "1") << "the suggestion's switches";
  EXPECT_EQ(saved.value("splitblobs").toString(), "1") << "the suggestion's switches";
  const EvalResult score = scoreAgainstTruth(run, out.fileStd("run"), 60);
  EXPECT_GE(score.mota, 0.9) << "misses " << score.misses << ", false " << score.falsePositives;
}
