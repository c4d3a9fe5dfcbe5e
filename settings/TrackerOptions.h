#pragma once

#include <QString>
#include <algorithm>
#include <cstdlib>
#include <vector>

// The thread count set in the environment variable (0 when unset or not a number).
inline int threadsFromEnvironment(const char* variable) {
  const char* setting = std::getenv(variable);
  return setting ? std::max(0, std::atoi(setting)) : 0;
}

// Every parameter of the tracking engine, with the window's designed defaults. The window builds
// one from its controls, the batch tool from a settings file; the engine never reads a widget.
struct TrackerOptions {
  int backgroundThreshold = 59;  // grey-level difference above which a pixel is foreground
  int modelDataThreshold = 60;   // percent of the first model's points a track must explain
  int resolution = 8;            // analysis resolution 1/n
  int trackDistance = 20;        // registration search distance, pixels
  int lostTrackLife = 30;        // lost frames after which a track is retired
  int separation = 4;            // claiming radius around each placed template point, pixels
  int icpMaxIterations = 150;
  double icpEuclideanDistance = 1000.0;  // kept for the record; the registration ignores it
  double icpTransformationEpsilon = 0.01;
  double colorFactor = 1.0;  // weight of hue against pixel distance in the registration
  // A frame whose foreground covers more than this percentage of the analysed area (a black or
  // white frame, lights switched, the camera bumped) is flooded: it creates no track and live
  // tracks keep their poses through it. 100 switches the guard off.
  int floodShare = 50;
  // A frame that shows nothing of the arena is flooded too, whatever share of it turns
  //   foreground: its light off the background picture's by more than a factor of 2 either way,
  //   or one grey all over where the background shows the floor's texture (inputs/LightLevel.h).
  //   A black frame over a dark floor, or a white one over a light floor, differs from it by
  //   about the threshold, so texture and noise turn part of the floor into foreground.
  bool floodByLight = false;
  // Filters: the frame and the background are blurred with a box of this many pixels before the
  // difference (0 or 1: no blur), and the foreground mask is dilated by this many pixels (0: no
  // dilation). They help with sensor noise and with animals whose body breaks into pieces.
  int blur = 1;
  int dilate = 0;
  // Following the light: every frame's background is scaled by the frame's light against the
  //   background picture (the median ratio of their grey levels over the floor, see
  //   inputs/LightLevel.h) before the difference, so slow lighting drift, flicker and automatic
  //   exposure do not turn the floor into foreground.
  bool followLighting = false;
  // Joining at save time: a track that ends and one of the same kind that starts within this
  // many frames and this many pixels of where the first was heading are written as one animal,
  // when the join is unambiguous. 0 frames: no joining.
  int stitchGapFrames = 0;
  int stitchDistance = 0;
  // Linking at save time (replaces the joining above when on): tracks are cut where they touch
  //   another track or are lost, and the pieces are joined again over the whole video by one
  //   minimum-cost assignment on motion continuity, across gaps of up to this many frames (0:
  //   no linking). See results/TrackLinking.h.
  int linkGapFrames = 0;
  // With linking, every row of the tracker is written once (see LinkOptions::eachRowOnce): a
  // track's frames between two of its pieces are split between them at the middle, so linking
  // neither drops nor repeats a frame the tracker found.
  bool linkEachRowOnce = false;
  // With linking, two tracks that touched and each went on across the junction exchange
  // identities there when the crossed joins clearly fit the motion on both sides better (see
  // LinkOptions::swapThroughContacts).
  bool linkSwapThroughContacts = false;
  // With exchanges, the margin an exchange needs grows with how far apart the two tracks stayed
  // at their closest (see LinkOptions::swapByApproach).
  bool linkSwapByApproach = false;
  // With linking and kinds by area, tracklets are told apart by the kind their areas name (see
  // LinkOptions::kindsByArea).
  bool linkKindsByArea = false;
  // With linking, junctions.csv also lists the places identity may have passed to another animal
  // without a join to weigh (see LinkOptions::listDoubts).
  bool linkListDoubts = false;
  // The number of animals in the arena when the user knows it (0: unknown). No track is born
  // while that many tracks are found: a leftover of an animal already tracked cannot become a
  // second identity. With linking on, births are not capped: the tracks are given to that many
  // identities when they are linked instead.
  int animalCount = 0;
  // The scale of the video in pixels per millimetre (0: unknown). It changes no tracking: with a
  // scale, tracks.csv gains the position in millimetres and summary.csv the distances and speeds
  // in millimetres.
  double pixelsPerMm = 0.0;
  // Identity: every this many frames of its life a track's kind is identified again and the kind
  // chosen most often over its life is kept (0: once, at birth). With duplicate types not
  // allowed (false), at most one live track holds each model, for footage where each model is one
  // individually marked animal.
  int recheckIdFrames = 0;
  bool allowDuplicateTypes = true;
  // Contact between animals:
  // shareBlobs: tracks that were found in the previous frame register onto the whole frame's
  //   detections rather than onto what earlier tracks left, so two animals merged into one blob
  //   each keep their own track; births take only what no track claimed.
  // reacquireLost: lost tracks register after every found track and before any birth, with a
  //   search distance that grows with the frames they have been lost (up to 3 times), so a lost
  //   animal is found again under its own id rather than born anew.
  // birthFromGroups: a birth is seeded only from a connected group of leftover detections at
  //   least as large as a track must explain to be confirmed (the Model-Data Threshold share of
  //   the smallest model), never from the fringe a template left over (legs, antennae).
  bool shareBlobs = false;
  bool reacquireLost = false;
  bool birthFromGroups = false;
  // Whole animals (accountBlobs): the foreground is split into connected blobs, every live track
  //   is given one blob by a minimum-cost assignment over the frame (a blob takes as many tracks
  //   as its area holds animals) and registers within it; a blob bears a new track only while
  //   its tracks leave more than 0.6 of an animal of its area unaccounted for; two found tracks on
  //   one animal for 3 frames are one: the younger retires, its shared frames taken back.
  bool accountBlobs = false;
  // splitCrowdedBlobs (with accountBlobs): a blob given four found tracks or more is divided
  //   between them before they register: each detection goes to the found track whose template,
  //   placed where its registration starts, lies nearest (measured in the template's half length
  //   along the body and half width across it), and each registers onto its share only (lost
  //   tracks onto the whole blob, as without the key). In a crowd a
  //   template otherwise slides onto a neighbour's animal, two tracks end on one animal and the
  //   other animal is left to a new identity or to none.
  bool splitCrowdedBlobs = false;
  // nestedDuplicates (with accountBlobs): two found tracks in one blob, one of a smaller model
  //   whose template has 70 % of its points or more inside the other's outline, for 3 frames in
  //   a row, are one animal whatever the blob's area: the inner one retires, its shared frames
  //   taken back. A small template laid on part of a large animal otherwise leaves the rest to
  //   a second track, and a blob as large as a large animal counts as two animals of the mean
  //   size, so the two are never taken for a stack.
  bool nestedDuplicates = false;
  // birthAxis: a birth's registration starts on the centre of the leftover detections within the
  //   largest model's reach of the centre of those within reach of its seed, with the template's
  //   long axis along theirs (and the half turn), not at the seed pixel at heading 0.
  bool birthAxis = false;
  // crowdBirths (with accountBlobs): on a frame where a second track on one animal retires
  //   from a blob whose area its tracks account for, that blob still bears a track on each group
  //   of the detections its tracks left (8-connected) of 1.2 animals of the smallest model or
  //   more, one birth a group. Ants pressed together cover each other, so a crowd's blob is
  //   smaller than its animals; an ant whose template slid onto a neighbour (where it becomes
  //   the second track that retires) is otherwise counted explained and left without a track.
  bool crowdBirths = false;
  // linkRowsWithRoom (with linkrows and a known number of animals): found rows no identity wrote
  //   become identities of their own on the frames where fewer rows than animals are written (see
  //   LinkOptions::unwrittenRowsWithRoom).
  bool linkRowsWithRoom = false;
  // writeHeldPoses: the frames a lost track holds its last pose are written to the KRD files
  //   and tracks.csv like found ones (tracks.csv marks them found = 0). Off, they are left out:
  //   a long lost-track life then costs no rows where no animal was seen.
  bool writeHeldPoses = true;
  // decoderFrameTimes: the time column follows the decoder's presentation time of each frame
  //   (frame f at its presentation time plus one nominal frame period, so that a constant-rate
  //   video keeps its times), not f nominal periods: right for videos of variable frame rate.
  bool decoderFrameTimes = false;
  // Kinds by look (identifyByLook): a kind is chosen, at birth and at every recheck, by how the
  //   animal's pixels look under each placed template (the colour difference, in a perceptual
  //   colour space, between each template point and the frame's pixel it lies on) as well as by
  //   how closely the template covers the animal both ways; without it a birth compares how
  //   closely each template fits only, and colour enters through the hue alone. For kinds that
  //   differ in brightness, saturation, marks or size rather than hue.
  bool identifyByLook = false;
  // lookInside (with identifyByLook): the look is read from the frame itself rather than from
  //   the foreground: the mean over the template's points of the colour difference to the
  //   closest of the animal's pixels within one step (pixels half the background threshold or
  //   more off the background), the template as placed or turned by half a turn, whichever
  //   matches better. A paint mark covers a small share of a body, which the median over every
  //   point leaves out, and a pale mark on a light floor may be no foreground at all.
  bool lookInside = false;
  // kindsByArea (with accountBlobs): every frame, a found track alone in a blob of one animal's
  //   area votes for the model whose area (in template points, at the area per point the blob
  //   accounting learns) lies clearly nearest the blob's; its kind is the model with the most
  //   votes, where a vote of identification (at birth and at each recheck) counts as half the
  //   frames between two rechecks. Kinds that differ in size are told on every frame an
  //   animal is alone, not on a few; models of one size get no votes by area.
  bool kindsByArea = false;
  // bodyCentre: a found track reports where the detections it claimed for itself put its
  //   animal's centre (their centroid less the template's own, turned by the pose) rather than
  //   the template's centre, which a rigid template laid on a bent body leaves off the animal.
  //   The template gives the heading and the kind; a lost track, or a found one whose own claim
  //   holds under half or over one and a half times its template's points, reports the
  //   template's centre. Only what is written moves: the registration reads the template's pose.
  bool bodyCentre = false;
  // Identity rules. predictMotion: a live track that moved steadily over its
  // last frames starts its registration where that motion (damped) takes it, not where it was
  // last seen, so a fast animal stays within reach. fixHeadTail: a track that moves steadily
  // with its registered heading against its direction of travel is turned by half a turn.
  bool predictMotion = false;
  bool fixHeadTail = false;
  // headByLook: a birth faces the end whose look (the model image's light and dark along the
  //   body, relative to its mean) matches the animal's detections better, and is registered
  //   again from there; the outline alone cannot tell head from abdomen.
  bool headByLook = false;
  // Speed. localSearch: each track registers onto the detections it can reach
  // (its largest model's reach plus twice its search distance around where its registration
  // starts), gathered from one index of the frame's detections, and tracks whose reaches do not
  // meet update at the same time. Much faster with many animals; a tie between equally near
  // detections may be settled differently.
  bool localSearch = false;

  // Threads (not settings: the results do not depend on them). updateThreads: for the live
  // tracks' updates with local search, 0 = automatic (as many as the frame's tracks and
  // detections are worth sharing among, at most four and the CPUs the process is allotted, see
  // tracking/UpdateScheduler.h); VANTREL_TRACK_THREADS sets it.
  // identificationThreads: for identification's alignments, 0 = one per allotted CPU; one by
  // default, as an alignment at the usual resolutions takes less time than waking a thread.
  int updateThreads = threadsFromEnvironment("VANTREL_TRACK_THREADS");
  int identificationThreads = 1;

  // One sentence per value outside its allowed range, or not a finite number. Empty when every
  // value can be used.
  struct Finding {
    QString key;       // settings key, e.g. "bgsubthresh"
    QString value;     // the value as given
    QString range;     // the allowed range, e.g. "0 to 254"
    QString sentence;  // for the user: names the key, the value and the range
  };
  std::vector<Finding> check() const;

  bool operator==(const TrackerOptions& other) const;
  bool operator!=(const TrackerOptions& other) const { return !(*this == other); }
};

// What the overlay draws. Drawing changes no tracking result.
struct OverlayOptions {
  bool display = true;  // draw the overlay at all ("Update Display")
  bool showTrackDistance = true;
  bool showSeparation = true;
  bool showModel = true;
  bool showTrails = true;
  bool showBox = true;
  bool showText = true;
  bool showSubtraction = false;  // the foreground mask beneath the overlay
};
