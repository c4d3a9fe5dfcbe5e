#pragma once

#include <thread>
#include <vector>

#include "Alignment.h"

// The image library builds its CIELAB tables at its first conversion to CIELAB, once per process
// (about 75 ms, as long as a thousand frames of one animal's look comparisons). A warm-up builds
// them on a thread of its own while a tracker loads and its first frame is detected (the batch
// tool starts one earlier, while it checks its inputs); the first look comparison waits for it.
// Only the first warm-up of a process starts a thread; destroying it waits for the thread.
class LookTablesWarmUp {
 public:
  // wanted: whether kinds are told by look (otherwise nothing is started).
  explicit LookTablesWarmUp(bool wanted);
  ~LookTablesWarmUp();
  LookTablesWarmUp(const LookTablesWarmUp&) = delete;
  LookTablesWarmUp& operator=(const LookTablesWarmUp&) = delete;

 private:
  std::thread thread_;
};

// Returns once no warm-up is building the look tables (at once when none was started), so that a
// measurement of something else does not share the machine with it.
void waitForLookTables();

// Which kind a track is: chosen at birth among the models, and voted on again at a due recheck.

// The kind an update settles on, and, at birth or a recheck, the placement of the chosen model
// (which stands for the registration the update would otherwise repeat with the same inputs).
struct KindChoice {
  int modelIndex = 0;
  bool refused = false;  // at birth: every fitting model is held by another live track
  bool voted = false;    // a birth or a recheck: votes holds the track's votes from now on
  std::vector<int> votes;
  bool placed = false;  // whether placement holds the chosen model's alignment
  Placement placement;
};

// Whether the track may take model m: not while another live track holds it (under a rule that
// gives each model to one live track).
bool modelFree(const Track& track, const TrackRules& rules, std::size_t m);

// The kind for this update: at birth the best-fitting model; for a live track with a due
// recheck the kind voted for most often; otherwise the track's own kind.
KindChoice chooseKind(const Track& track, const Target& target, const std::vector<Model>& models,
                      const RegistrationSettings& settings, const TrackRules& rules);
