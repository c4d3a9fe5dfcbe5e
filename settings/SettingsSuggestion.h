#pragma once

#include <QString>
#include <QStringList>

#include "InputCheck.h"
#include "SettingsKeys.h"
#include "TrackerOptions.h"

// Proposes tracker options from the inputs themselves: the video, its background, the mask and
// the model images. A user starts from these and adjusts; every value says where it came from.
//
// The rules:
// - Analysis resolution 1/n: the largest n at which every model, sampled as the model library
//   samples it, still gives at least 40 template points (fewer leave registration
//   without enough correspondences to hold a pose), at least 1.
// - Background threshold: sampledFrames frames are read evenly through the video, each with the
//   frame after it (for the motion below); frames that are nearly black or flooded (the median
//   grey difference to the background above 25, i.e. most pixels differ) are skipped. The noise
//   level is median + 8 MAD of the grey differences |frame - background| inside the mask: robust to
//   the few pixels that animals cover. The animals' contrast is the 25th percentile of |model grey
//   - background grey| over the opaque pixels of the weakest model: most of every animal differs by
//   at least this much. The threshold lies at 40 % of the way from the noise to the contrast (the
//   edge of a blurred animal is at half its contrast), and never closer than 3 grey levels to the
//   noise.
// - Colour factor: a model's hue is trusted when the chroma (max - min of B, G, R) of its median
//   colour is at least 40 grey levels: below that, sensor noise moves hue by many steps. The
//   factor is 0 unless two or more models have trusted hues whose smallest pairwise (circular)
//   difference is at least 15 hue steps; then it is chosen so that this difference weighs as
//   much as 2 n pixels, which lets the registration tell kinds apart without pulling a template
//   off the animal. One coloured model gains nothing from hue and gets 0 too.
// - Model-data threshold (percent of the first model's points a new track must claim): the
//   designed default, lowered to 75 % of the smallest model's share of the first model's points
//   when the default would keep the smallest kind from ever being confirmed.
// - Track search distance: the motion of single animals between consecutive frames (95th
//   percentile of the moves animalMoves measures, which pairs an animal-sized blob only with
//   its own mutually nearest blob of any size and only when no third blob stands as close) plus
//   2 n pixels for the sampling lattice, but at least half the longest model's length.
// - Separation (claiming radius): 1.5 n rounded up, at most a third of the narrowest model's
//   width (so that a track does not claim a touching neighbour), and never below 2, which wins
//   over the width (a placed template point must reach the detections around it on the n-pixel
//   lattice, including the blurred rim). Motion does not enter: claiming follows registration.
// - Lost Track Life: the frames an animal moving at that motion takes to leave the search
//   distance (a lost track holds its last pose, which is a false position once the animal can
//   no longer be found from it), kept between 0.2 s and 1 s of frames at the video's frame rate.
// - Recheck ID: every 25 frames when the folder holds several models (a kind chosen at birth,
//   often while the newborn track covers two animals, is then outvoted over the track's life),
//   never with one model.
// - Identity rules: motion prediction, the head/tail rule, re-acquisition of lost tracks and
//   births from animal-sized groups are switched on; they assume only that animals walk head
//   first. Shared blobs stay off: on the generated scenes they cost more identities than they
//   kept.
// - Light following: on when, among 12 frames spread through the video, one's light (lightGain)
//   differs from the background picture's by 3 % or more; the noise above is then measured
//   against the background scaled to each frame's light, as the tracker will compare them.
// - Everything else keeps the starting value.
struct SettingsSuggestion {
  TrackerOptions options;
  QStringList reasons;         // one line per derived value: what it was derived from
  QStringList problems;        // inputs that could not be read; the options then keep the start
  bool severalModels = false;  // the model folder holds more than one usable model
};

SettingsSuggestion suggestSettings(const TrackerInputs& inputs,
                                   const TrackerOptions& start = TrackerOptions(),
                                   int sampledFrames = 40);

// Writes the suggestion as an INI settings file: the reasons as comment lines ("; ...") at the
// top, then the keys as "Save Settings" writes them. An existing file is replaced only when overwrite is true; the file
// appears whole or not at all. Returns false with *error set when nothing was written.
bool writeSuggestedSettings(const QString& fileName, const SettingsSuggestion& suggestion,
                            const SettingsPaths& paths, bool overwrite, QString* error);
