// Settings proposed from the inputs, on generated arenas whose noise, contrast, colours and
// motion are known, and the file they are written to.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ArenaGenerator.h"
#include "ICPTracker.h"
#include "SettingsSuggestion.h"
#include "TempDir.h"

namespace {

constexpr double kArenaGrey = 200;  // the generator's floor

// Builds one generated arena on disk and hands out its paths as tracker inputs. A constructor
// cannot use ASSERT, which returns from the function, so a failed write is only recorded in
// written, and each test must assert that before it uses inputs.
struct Arena {
  explicit Arena(const ArenaSettings& settings) : generator(settings) {
    std::string error;
    written = generator.writeFolder(dir.fileStd("arena"), &error);
    EXPECT_TRUE(written) << error;
    inputs.video = dir.file("arena/video.avi");
    inputs.background = dir.file("arena/background.png");
    inputs.models = dir.file("arena/models");
    // Without a circular mask inputs.mask keeps its initial value instead of naming a mask file.
    if (settings.circularMask) inputs.mask = dir.file("arena/mask.png");
  }
  TempDir dir;
  ArenaGenerator generator;
  bool written = false;
  TrackerInputs inputs;
};

// Starts from a named scene and overrides only its length. An unknown name fails the test here but
// still yields settings, as a function that returns a value cannot use ASSERT.
ArenaSettings scene(const char* name, int frames) {
  ArenaSettings s;
  EXPECT_TRUE(sceneSettings(name, &s)) << name;
  s.frameCount = frames;
  return s;
}

// Grey difference of an ant kind's body colour to the floor: what the foreground must keep.
double darkestContrastNeeded(const std::vector<AntKind>& kinds) {
  // The largest grey difference possible, so an empty list returns 255. The result is the contrast
  // of the kind closest to the floor: kinds of grey 60 and 120 differ from it by 140 and 80, so 80
  // is returned.
  double weakest = 255;
  for (const AntKind& k : kinds) {
    cv::Mat one(1, 1, CV_8UC3, cv::Scalar(k.colour[0], k.colour[1], k.colour[2])), grey;
    cv::cvtColor(one, grey, cv::COLOR_BGR2GRAY);
    weakest = std::min(weakest, std::fabs(grey.at<uchar>(0, 0) - kArenaGrey));
  }
  return weakest;
}

}  // namespace

TEST(SettingsSuggestion, ThresholdSeparatesTheFloorFromTheAnts) {
  for (double sigma : {1.0, 4.0, 8.0}) {
    ArenaSettings settings = scene("separated8", 24);
    settings.noiseSigma = sigma;
    Arena arena(settings);
    ASSERT_TRUE(arena.written);
    const SettingsSuggestion s = suggestSettings(arena.inputs);
    ASSERT_TRUE(s.problems.isEmpty()) << s.problems.join('\n').toStdString();
    const int threshold = s.options.backgroundThreshold;
    EXPECT_GT(threshold, 3 * sigma) << "sigma " << sigma;
    EXPECT_LT(threshold, darkestContrastNeeded(settings.kinds)) << "sigma " << sigma;

    // Every sampled frame: the floor away from the ants stays below the threshold, the ants'
    // centres rise above it.
    const cv::Mat background = arena.generator.background();
    for (int f = 0; f < settings.frameCount; f += 6) {
      cv::Mat diff, grey;
      cv::absdiff(arena.generator.videoFrame(f), background, diff);
      cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
      // Discs of radius 30 px are painted around the true ant positions, because body pixels
      // differ from the background by design and must not count as floor.
      cv::Mat nearAnt = cv::Mat::zeros(grey.size(), CV_8U);
      for (const AntTruth& t : arena.generator.truthAt(f)) {
        cv::circle(nearAnt, cv::Point(cvRound(t.x), cvRound(t.y)), 30, 255, -1);
        EXPECT_GT(grey.at<uchar>(cvRound(t.y), cvRound(t.x)), threshold)
            << "ant centre, frame " << f << ", sigma " << sigma;
      }
      // Both comparisons give masks of 0 and 255, so their bitwise and keeps exactly the pixels
      // outside the discs that exceed the threshold; a single one fails the frame.
      const int floorAbove = cv::countNonZero((grey > threshold) & (nearAnt == 0));
      EXPECT_EQ(floorAbove, 0) << "frame " << f << ", sigma " << sigma;
    }
  }
}

// Lighting that drifts through the video is followed, not measured as the floor's noise: the
// threshold stays between the noise and animals drawn only 50 grey levels off the floor, which
// the drift alone (up to 30 levels either way) would otherwise bury.
TEST(SettingsSuggestion, ChangingLightIsFollowedNotTakenForNoise) {
  for (double drift : {0.0, 0.15}) {
    ArenaSettings settings = scene("separated8", 40);
    settings.drift = drift;
    settings.faintestLevels = 50;
    Arena arena(settings);
    ASSERT_TRUE(arena.written);
    const SettingsSuggestion s = suggestSettings(arena.inputs, TrackerOptions(), 20);
    ASSERT_TRUE(s.problems.isEmpty()) << s.problems.join('\n').toStdString();
    EXPECT_EQ(s.options.followLighting, drift > 0) << "drift " << drift;
    EXPECT_GT(s.options.backgroundThreshold, 3 * settings.noiseSigma) << "drift " << drift;
    // 30 is as far as the drift moves the light, so a threshold widened to cover the drift fails
    // here. It also leaves over 20 levels between the threshold and animals drawn 50 off the
    // floor.
    EXPECT_LT(s.options.backgroundThreshold, 30) << "drift " << drift;
    EXPECT_TRUE(s.reasons.join('\n').contains(
        QStringLiteral("followlight=%1: the light").arg(drift > 0 ? 1 : 0)))
        << s.reasons.join('\n').toStdString();
  }
}

TEST(SettingsSuggestion, BlackFramesDoNotRaiseTheThreshold) {
  ArenaSettings settings = scene("blackstart", 30);
  settings.blackFrames = 18;  // most of the video: statistics over every frame would see black
  Arena arena(settings);
  ASSERT_TRUE(arena.written);
  const SettingsSuggestion s = suggestSettings(arena.inputs, TrackerOptions(), 20);
  // With 18 of 30 frames black, a noise figure that took them in would see jumps of about 200
  // levels at the floor, which could push the threshold past the contrast checked next.
  EXPECT_GT(s.options.backgroundThreshold, 3 * settings.noiseSigma);
  EXPECT_LT(s.options.backgroundThreshold, darkestContrastNeeded(settings.kinds));
}

TEST(SettingsSuggestion, ColourFactorOnlyWhereHueTellsKindsApart) {
  // The single coloured kind shows that having a hue is not enough: with no other kind to tell it
  // from, the factor stays 0.
  const struct {
    const char* what;
    std::vector<AntKind> kinds;
    bool coloured;
  } cases[] = {
      {"dark kinds", darkKinds(3), false},
      {"one coloured kind", {colourKinds()[0]}, false},
      {"coloured kinds of distinct hue", colourKinds(), true},
  };
  for (const auto& c : cases) {
    ArenaSettings settings = scene("separated8", 6);
    settings.kinds = c.kinds;
    // The plans are made from settings, so this comes after the kinds are replaced.
    settings.plans = separatedPlans(settings, 6, 1.2);
    Arena arena(settings);
    ASSERT_TRUE(arena.written);
    const SettingsSuggestion s = suggestSettings(arena.inputs, TrackerOptions(), 4);
    // Identity is rechecked whenever there is more than one kind to tell apart.
    EXPECT_EQ(s.options.recheckIdFrames, c.kinds.size() > 1 ? 25 : 0) << c.what;
    if (!c.coloured) {
      EXPECT_EQ(s.options.colorFactor, 0.0) << c.what;
      continue;
    }
    // Hue must count, yet the step between two kinds' hues must stay within a few pixels, or
    // hue would outweigh where the points lie.
    EXPECT_GT(s.options.colorFactor, 0.0) << c.what;
    double smallestGap = 180;
    std::vector<double> hues;
    for (const AntKind& k : c.kinds) {
      cv::Mat one(1, 1, CV_8UC3, cv::Scalar(k.colour[0], k.colour[1], k.colour[2])), hsv;
      cv::cvtColor(one, hsv, cv::COLOR_BGR2HSV);
      // hues holds only the kinds before this one, so each pair is compared once and the first
      // kind has nothing to compare with.
      for (double h : hues)
        smallestGap = std::min(smallestGap, std::fabs(h - hsv.at<cv::Vec3b>(0, 0)[0]));
      hues.push_back(hsv.at<cv::Vec3b>(0, 0)[0]);
    }
    // Factor times hue gap is the distance that hue adds between the two closest kinds. With a gap
    // of 30 and resolution 3 the factor must lie between 1/30 and 12/30, about 0.033 to 0.4.
    EXPECT_GE(s.options.colorFactor * smallestGap, 1.0);
    EXPECT_LE(s.options.colorFactor * smallestGap, 4.0 * s.options.resolution);
  }
}

// Kinds are told by look when their models differ in look or length; models alike in both are
// left to shape. Two kinds of one colour a little apart in lightness (black and brown faded
// towards the floor by low contrast) fall into one coarse colour step: their typical colours
// must still count.
TEST(SettingsSuggestion, KindsByLookWhereModelsDifferInLookOrLength) {
  std::vector<AntKind> twins = scaledKinds(brightnessKinds(1), 46);
  twins.push_back(twins[0]);
  twins[1].name = "ant_twin.png";
  std::vector<AntKind> sizes = twins;
  sizes[1].length *= 0.8;
  const struct {
    const char* what;
    std::vector<AntKind> kinds;
    double faintest;
    bool byLook;
  } cases[] = {
      {"faded black and brown", scaledKinds(brightnessKinds(2), 46), 49, true},
      {"one look, one length", twins, 0, false},
      {"one look, lengths 20 % apart", sizes, 0, true},
  };
  for (const auto& c : cases) {
    ArenaSettings settings = scene("separated8", 6);
    settings.kinds = c.kinds;
    settings.faintestLevels = c.faintest;
    settings.plans = separatedPlans(settings, 4, 1.2);
    Arena arena(settings);
    ASSERT_TRUE(arena.written) << c.what;
    const SettingsSuggestion s = suggestSettings(arena.inputs, TrackerOptions(), 4);
    EXPECT_EQ(s.options.identifyByLook, c.byLook)
        << c.what << ": " << s.reasons.join("\n").toStdString();
    EXPECT_EQ(s.options.lookInside, c.byLook) << c.what;
  }
}

TEST(SettingsSuggestion, ResolutionIsTheCoarsestThatKeepsEnoughTemplatePoints) {
  for (double scale : {0.5, 1.0, 2.5}) {
    ArenaSettings settings = scene("separated8", 4);
    settings.kinds = darkKinds(3);
    for (AntKind& k : settings.kinds) k.length *= scale, k.width *= scale;
    settings.plans = separatedPlans(settings, 3, 1.0);
    Arena arena(settings);
    ASSERT_TRUE(arena.written);
    const SettingsSuggestion s = suggestSettings(arena.inputs, TrackerOptions(), 2);
    ASSERT_GE(s.options.resolution, 1);
    // Small narrow ants must not push the claim radius below what the outline needs to reach.
    EXPECT_GE(s.options.separation, 2) << "scale " << scale;

    // The model library itself, built at the suggested resolution and one coarser.
    ICPTracker tracker(25.0f, arena.inputs.background, arena.inputs.models, QString(), s.options);
    // All three kinds must have made it into the library; otherwise the fewest points would be
    // taken over the remaining models and could pass without the missing one.
    ASSERT_EQ(tracker.models().size(), 3u);
    EXPECT_GE(tracker.fewestModelPoints(), 40) << "scale " << scale;
    TrackerOptions coarser = s.options;
    ++coarser.resolution;
    ICPTracker coarse(25.0f, arena.inputs.background, arena.inputs.models, QString(), coarser);
    // One step coarser must fail in either of two ways: a model drops out of the library, or the
    // smallest falls under 40 points. If it still passed, the suggestion would be finer than
    // needed.
    EXPECT_TRUE(coarse.models().size() < 3 || coarse.fewestModelPoints() < 40) << "scale " << scale;
  }
}

TEST(SettingsSuggestion, SearchDistanceCoversTheFastestWalkerAndLostLifeItsWayOut) {
  std::vector<int> lostLives;
  for (double speed : {1.5, 24.0, 40.0}) {
    ArenaSettings settings = scene("separated8", 12);
    settings.kinds = darkKinds(1);
    settings.plans.clear();
    for (int i = 0; i < 3; ++i) settings.plans.push_back({0, 40, 100.0 + 140 * i, 0, speed, 0});
    Arena arena(settings);
    ASSERT_TRUE(arena.written);
    const SettingsSuggestion s = suggestSettings(arena.inputs, TrackerOptions(), 10);
    // Together the three bounds ask for at least the larger of speed and half a body length, and
    // at most speed plus one body length. For a 30 px ant at 1.5 px a frame that is 15 to 31.5 px.
    EXPECT_GE(s.options.trackDistance, speed) << "speed " << speed;
    EXPECT_GE(s.options.trackDistance, settings.kinds[0].length / 2) << "speed " << speed;
    // Not the whole frame either: a search this wide would pull tracks onto neighbours.
    EXPECT_LE(s.options.trackDistance, speed + settings.kinds[0].length) << "speed " << speed;
    // Between a fifth of a second and a second at 25 frames per second.
    EXPECT_GE(s.options.lostTrackLife, 5) << "speed " << speed;
    EXPECT_LE(s.options.lostTrackLife, 25) << "speed " << speed;
    // Kept in the order of the speeds, so entries 0 and 1 below belong to speeds 1.5 and 24; the
    // run at 40 is held only to the range above.
    lostLives.push_back(s.options.lostTrackLife);
  }
  // A slow walker is still within reach of its lost track for longer than a fast one.
  EXPECT_GT(lostLives[0], lostLives[1]);
}

TEST(SettingsSuggestion, IdentityRulesAreSwitchedOnAndWritten) {
  Arena arena(scene("separated8", 12));
  ASSERT_TRUE(arena.written);
  const SettingsSuggestion s = suggestSettings(arena.inputs, TrackerOptions(), 10);
  ASSERT_TRUE(s.problems.isEmpty()) << s.problems.join("; ").toStdString();
  EXPECT_EQ(s.options.predictMotion, 1);
  EXPECT_EQ(s.options.fixHeadTail, 1);
  EXPECT_EQ(s.options.reacquireLost, 1);
  EXPECT_EQ(s.options.birthFromGroups, 1);
  EXPECT_EQ(s.options.shareBlobs, 0) << "measured to cost identities on the generated scenes";
  EXPECT_EQ(s.options.localSearch, 1);
  EXPECT_EQ(s.options.bodyCentre, 1) << "on rigid bodies too: it moves no track";
  EXPECT_EQ(s.reasons
                .filter(QRegularExpression(
                    "^(predict|headtail|reacquire|birthgroups|localsearch|bodycentre)=1: "))
                .size(),
            6)
      << s.reasons.join("\n").toStdString();

  const QString file = arena.dir.file("suggested.ini");
  QString error;
  ASSERT_TRUE(writeSuggestedSettings(file, s, SettingsPaths(), false, &error))
      << error.toStdString();
  const QSettings written(file, QSettings::IniFormat);
  EXPECT_EQ(written.value("predict").toString(), "1");
  EXPECT_EQ(written.value("headtail").toString(), "1");
  EXPECT_EQ(written.value("reacquire").toString(), "1");
  EXPECT_EQ(written.value("birthgroups").toString(), "1");
  EXPECT_EQ(written.value("localsearch").toString(), "1");
  EXPECT_EQ(written.value("bodycentre").toString(), "1");
}

TEST(SettingsSuggestion, UnreadableInputsKeepTheStartAndSaySo) {
  TempDir dir;
  TrackerOptions start;
  start.backgroundThreshold = 33;
  const SettingsSuggestion s =
      suggestSettings({dir.file("none.avi"), dir.file("none.png"), QString(), dir.path()}, start);
  EXPECT_FALSE(s.problems.isEmpty());
  // The whole set of options is compared, so a failed reading may not change even one value.
  EXPECT_EQ(s.options, start);
}

TEST(SuggestedSettingsFile, ReadsBackWithCommentsAndNeverReplacesUnasked) {
  TempDir dir;
  SettingsSuggestion s;
  s.options.backgroundThreshold = 47;
  s.options.resolution = 3;
  s.options.colorFactor = 0.043;
  s.options.trackDistance = 23;
  s.reasons << "bgsubthresh=47: from the noise"
            << "resolutionAnal=3: from the smallest model";
  const SettingsPaths paths{"/b.png", "/v.avi", noneSelectedMarker(), "/models", ""};
  const QString file = dir.file("suggested.ini");

  for (int recheck : {25, 0}) {
    s.options.recheckIdFrames = recheck;
    // The file of the round before would make the write below refuse, as it is called without
    // leave to replace.
    QFile::remove(file);
    QString error;
    ASSERT_TRUE(writeSuggestedSettings(file, s, paths, false, &error)) << error.toStdString();

    TrackerOptions read;
    OverlayOptions overlay;
    SettingsPaths readPaths;
    std::vector<OptionFinding> findings;
    ASSERT_TRUE(loadSettingsFile(file, read, overlay, readPaths, &findings, &error));
    EXPECT_TRUE(findings.empty());
    EXPECT_EQ(read, s.options);
    EXPECT_EQ(readPaths.video, "/v.avi");
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("recheckid").toInt(), recheck);

    // Read as raw text because QSettings skips comment lines, which are what is checked here. The
    // first is a heading of free wording; the reasons follow directly, in the order they were
    // added.
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = in.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("; "));
    EXPECT_EQ(lines[1], "; bgsubthresh=47: from the noise");
    EXPECT_EQ(lines[2], "; resolutionAnal=3: from the smallest model");
  }

  // Opening for writing empties the suggested file, which then stands for one the user has edited:
  // a single key with a value unlike the suggested 47.
  QFile mine(file);
  ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
  mine.write("[General]\nbgsubthresh=12\n");
  mine.close();
  QString error;
  EXPECT_FALSE(writeSuggestedSettings(file, s, paths, false, &error));
  EXPECT_TRUE(error.contains("exists")) << error.toStdString();
  ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
  EXPECT_EQ(mine.readAll(), "[General]\nbgsubthresh=12\n");
  mine.close();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
      << "no temporary left behind";

  ASSERT_TRUE(writeSuggestedSettings(file, s, paths, true, &error)) << error.toStdString();
  EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("bgsubthresh").toInt(), 47);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
