#include <gtest/gtest.h>

#include <QFile>
#include <cstdio>
#include <string>

#include "E2EFixtures.h"
#include "ResultSet.h"

// Bodies that bend (bodycentre): fish whose tails beat as they swim, tracked with the demo
// settings with and without the key. The rigid template sits off a bent body; the body centre
// follows the animal, while the tracks themselves must not change.

namespace {

constexpr int kFrames = 60;

ArenaSettings swimmingFish() {
  ArenaSettings s;
  s.frameCount = kFrames;
  s.seed = 5;
  s.noiseSigma = 2;
  s.kinds = fishKinds(2);
  // Lanes apart, so that every error is the template's and none a neighbour's.
  s.plans = {AntPlan{0, 120, 100, 0, 2.5, 0.01}, AntPlan{1, 500, 240, 3.1, 2.0, -0.01},
             AntPlan{0, 160, 380, 0.3, 1.5, 0.0}};
  return s;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Tracked {
  std::unique_ptr<ICPTracker> tracker;
  EvalResult score;
};

Tracked trackWith(ArenaRun& arena, bool bodyCentre, const QString& name) {
  arena.options.bodyCentre = bodyCentre;
  Tracked run{arena.track(false), {}};
  QString error;
  EXPECT_TRUE(writeResultSet(*run.tracker, arena.dir.file("out/"), name, {}, &error))
      << error.toStdString();
  run.score = scoreAgainstTruth(arena, arena.dir.file("out/" + name).toStdString(), kFrames);
  return run;
}

}  // namespace

TEST(BodyCentre, BendingFishAreWrittenWhereTheirBodiesAreWithTheSameTracks) {
  ArenaRun arena(swimmingFish());
  ASSERT_TRUE(arena.written) << arena.writeError;
  ASSERT_TRUE(arena.useDemoSettings());
  ASSERT_GT(arena.options.linkGapFrames, 0) << "the written tracks are linked copies";
  ASSERT_GT(arena.options.resolution, 1) << "detections stand for blocks of pixels";
  const Tracked templates = trackWith(arena, false, "template");
  const Tracked bodies = trackWith(arena, true, "body");
  std::printf("template centres: MOTA %.3f, mean error %.2f px; body centres: %.3f, %.2f px\n",
              templates.score.mota, templates.score.motp, bodies.score.mota, bodies.score.motp);

  // Every animal followed by one track both ways.
  EXPECT_EQ(templates.score.mota, 1.0);
  EXPECT_EQ(bodies.score.mota, 1.0);
  EXPECT_EQ(bodies.score.tracksWritten, 3);
  // The template centre lies about 2.5 px off on these fish, the body centre about 1.3 px.
  EXPECT_GT(templates.score.motp, 1.5);
  EXPECT_LT(bodies.score.motp, 0.75 * templates.score.motp);

  // Registration read the template's poses only: the same poses, losses and kinds.
  ASSERT_EQ(bodies.tracker->tracks.size(), templates.tracker->tracks.size());
  for (std::size_t t = 0; t < bodies.tracker->tracks.size(); ++t) {
    const Track& with = *bodies.tracker->tracks[t];
    const Track& without = *templates.tracker->tracks[t];
    EXPECT_EQ(with.id, without.id);
    EXPECT_EQ(with.modelIndex, without.modelIndex);
    EXPECT_EQ(with.lostPoseIndices, without.lostPoseIndices);
    ASSERT_EQ(with.poses.size(), without.poses.size());
    for (std::size_t k = 0; k < with.poses.size(); ++k) EXPECT_EQ(with.poses[k], without.poses[k]);
    EXPECT_TRUE(without.bodyCentres.empty());
  }
  // Only the positions move in what is written.
  for (const char* same : {"id.krd", "type.krd", "timage.krd", "timestamp_frames.krd"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(readAll(arena.dir.file("out/body/") + same),
              readAll(arena.dir.file("out/template/") + same));
  }
  EXPECT_NE(readAll(arena.dir.file("out/body/ximage.krd")),
            readAll(arena.dir.file("out/template/ximage.krd")));
}
