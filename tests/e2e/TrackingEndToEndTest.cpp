// Generated videos with known trajectories, run through the real tracker frame by frame, checked
// for what a biologist checks: every ant found, followed closely, identities kept, kinds right.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "E2EFixtures.h"

namespace {

// Video frame index k is tracked under frame number k + 1, and the accessors take frame + 1.
int accessorFor(int videoFrame) { return videoFrame + 2; }

bool hasPoseFor(const Track& track, int videoFrame) {
  const int n = accessorFor(videoFrame);
  return n >= track.startFrame + 1 && n <= track.nextFrame;
}

double distanceTo(const Track& track, int videoFrame, const AntTruth& ant) {
  const int n = accessorFor(videoFrame);
  return std::hypot(track.getX(n) - ant.x, track.getY(n) - ant.y);
}

// The live or retired track nearest to the ant in that frame, or null.
const Track* nearestTrack(const ICPTracker& tracker, int videoFrame, const AntTruth& ant,
                          double* distance) {
  const Track* best = nullptr;
  *distance = 1e9;
  for (const auto* list : {&tracker.tracks, &tracker.deadTracks})
    for (const Track* track : *list) {
      if (!hasPoseFor(*track, videoFrame)) continue;
      const double d = distanceTo(*track, videoFrame, ant);
      if (d < *distance) {
        *distance = d;
        best = track;
      }
    }
  return best;
}

ArenaSettings separatedArena(int ants) {
  ArenaSettings settings;
  settings.kinds = defaultKinds();
  settings.frameCount = 130;
  settings.plans = separatedPlans(settings, ants, 1.2);
  return settings;
}

}  // namespace

TEST(TrackingEndToEnd, SeparatedAntsAreFoundFollowedAndIdentified) {
  ArenaRun run(separatedArena(8));
  ASSERT_TRUE(run.written) << run.writeError;
  ASSERT_EQ(run.generator.antCount(), 8);
  ASSERT_TRUE(run.useDemoSettings());
  const auto tracker = run.track(false);
  const int lastTracked = run.generator.settings().frameCount - 2;

  // Every ant has exactly one confirmed track close to it within the first frames.
  const int firstChecked = 3;
  std::map<int, int> trackOfAnt;
  for (int ant = 0; ant < run.generator.antCount(); ++ant) {
    const AntTruth& truth = run.generator.truthAt(firstChecked)[ant];
    double distance = 0;
    const Track* track = nearestTrack(*tracker, firstChecked, truth, &distance);
    ASSERT_NE(track, nullptr) << "ant " << ant << " has no track";
    EXPECT_LT(distance, 6.0) << "ant " << ant;
    trackOfAnt[ant] = track->id;
  }
  EXPECT_EQ(trackOfAnt.size(), 8u);
  std::set<int> distinct;
  for (const auto& entry : trackOfAnt) distinct.insert(entry.second);
  EXPECT_EQ(distinct.size(), 8u) << "two ants share one track";
  EXPECT_EQ(tracker->tracks.size() + tracker->deadTracks.size(), 8u)
      << "spurious or duplicate tracks were kept";

  // Each stays with its ant, within a few pixels, for the whole video; the nearest track is
  // always the same one (no identity change), and it carries the ant's kind.
  for (int frame = firstChecked; frame <= lastTracked; ++frame) {
    for (int ant = 0; ant < run.generator.antCount(); ++ant) {
      const AntTruth& truth = run.generator.truthAt(frame)[ant];
      double distance = 0;
      const Track* track = nearestTrack(*tracker, frame, truth, &distance);
      ASSERT_NE(track, nullptr);
      ASSERT_EQ(track->id, trackOfAnt[ant]) << "identity changed at frame " << frame;
      ASSERT_LT(distance, 6.0) << "ant " << ant << " frame " << frame;
    }
  }
  for (const Track* track : tracker->tracks) {
    int ant = -1;
    for (const auto& entry : trackOfAnt)
      if (entry.second == track->id) ant = entry.first;
    ASSERT_GE(ant, 0);
    const int kind = run.generator.truthAt(firstChecked)[ant].kind;
    EXPECT_EQ(tracker->models()[track->modelIndex].name.toStdString(),
              run.generator.settings().kinds[kind].name)
        << "track " << track->id;
  }
}

TEST(TrackingEndToEnd, AnAntThatLeavesIsRetiredAfterTheLostTrackLife) {
  ArenaSettings settings = separatedArena(4);
  settings.frameCount = 100;
  const int exitFrame = 40;
  settings.plans[0].exitFrame = exitFrame;
  settings.plans[0].exitSpeed = 8;
  ArenaRun run(settings);
  ASSERT_TRUE(run.written) << run.writeError;
  ASSERT_TRUE(run.useDemoSettings());
  const int life = run.options.lostTrackLife;
  const auto tracker = run.track(false);

  double distance = 0;
  const Track* leaver = nearestTrack(*tracker, 5, run.generator.truthAt(5)[0], &distance);
  ASSERT_NE(leaver, nullptr);
  ASSERT_LT(distance, 6.0);
  ASSERT_EQ(tracker->deadTracks.size(), 1u) << "the ant that left must be the one retired";
  EXPECT_EQ(tracker->deadTracks[0], leaver);
  // Retired after more than `life` unhealthy updates, not long after the ant disappeared.
  EXPECT_GE(leaver->lostCount, life + 1);
  EXPECT_GT(leaver->endFrame, exitFrame);
  EXPECT_LE(leaver->endFrame, exitFrame + 1 + life + 8);
  // Its history keeps every pose, including the lost ones at the end.
  EXPECT_EQ(static_cast<int>(leaver->poses.size()), leaver->endFrame - leaver->startFrame + 1);
  EXPECT_EQ(tracker->tracks.size(), 3u);
}
