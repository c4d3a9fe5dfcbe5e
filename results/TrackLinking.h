#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Track.h"

// Identities over the whole video, decided once the frame cycle has run.
//
// The frame cycle decides identity frame by frame; where two animals touch, or one is lost for a
// while, that decision is a guess. Linking cuts every track into tracklets where its identity is
// uncertain and joins the tracklets again by one minimum-cost assignment over the whole video:
//   - a track is cut where it comes into contact with another track (centres closer than
//     kContactBodyLengths body lengths) and where it is lost for a frame or more; the part of a
//     track in contact or lost is the junction's gap;
//   - an end of a tracklet may join a start of another within maxGapFrames frames, at a cost from
//     motion continuity: the end's position carried on by its velocity over the gap against the
//     start's position, and the start's position carried back by its velocity against the end's,
//     in body lengths, plus a term for a change of direction and one for a change of kind;
//   - a track's own continuation across its junction costs half as much, and never more than
//     kOwnLinkCostCap: the frame cycle's choice stands unless motion clearly says otherwise;
//   - an end that joins nothing, or a start that nothing joins, costs kNoLinkCost each;
//   - optionally, two continuations through one contact are exchanged where the motion on both
//     sides clearly says the tracks swapped animals there (LinkOptions::swapThroughContacts).
// The frames of a junction's gap are written from the earlier tracklet's track for its first half
// and from the later one's for the second (a lost frame is written held, as the tracker holds it).
// A video where every junction keeps the frame cycle's choice gives the tracks it had.
// With the number of animals known, the chains linking leaves are then given to that many
// animals (KnownAnimalCount.h): more joins, over any gap, and chains no animal takes are dropped.

inline constexpr double kContactBodyLengths = 1.0;
inline constexpr int kLinkVelocityPoses = 5;
inline constexpr int kShortestFreeRun = 3;  // shorter stretches between contacts are not tracklets
inline constexpr double kNoLinkCost = 0.75;
inline constexpr double kOwnLinkCostCap = 1.0;
// Two continuations are exchanged (LinkOptions::swapThroughContacts) only when the crossed joins
// fit the motion better than both continuations by more than the price of ending one tracklet
// and starting another anew.
inline constexpr double kSwapMargin = 2.0 * kNoLinkCost;
// Templates slide from one animal to another only where the bodies overlap. With
// LinkOptions::swapByApproach, two tracks whose centres stayed more than kOverlapBodyLengths
// apart at their closest need kSwapMarginPerBodyLength more margin per body length beyond it: an
// animal turning back beside another, the motion alone reads as a crossing.
inline constexpr double kOverlapBodyLengths = 0.5;
inline constexpr double kSwapMarginPerBodyLength = 2.0;
// With LinkOptions::kindsByArea, a tracklet names a kind where at least kAreaKindFrames of its
// free poses, and kAreaKindShare of those measured, had the area of that kind (fewer can be two
// small animals in one blob that lost a track).
inline constexpr int kAreaKindFrames = 10;
inline constexpr double kAreaKindShare = 0.75;
// A junction whose margin is below this is listed as uncertain: on generated scenes most identity
// switches that linking leaves fall on one.
inline constexpr double kUncertainMargin = 1.0;

struct LinkOptions {
  int maxGapFrames = 0;      // 0 = no linking
  double bodyLength = 0.0;   // pixels, of the smallest kind; the unit of every distance
  int animals = 0;           // the animals in the arena when known (0: unknown); see KnownAnimalCount.h
  // Every row of the tracker written once (settings key linkrows): a track's frames between two
  // of its tracklets (in contact, or lost) are split at the middle, the first half owned by the
  // earlier tracklet and the second by the later; an identity writes the frames its tracklets
  // own, so no frame of a track is written twice or dropped where its tracklets are linked. Two
  // linked tracklets whose owned frames overlap hand over at the middle of the overlap; frames
  // between owned stretches are held. Off: the gap between two linked tracklets is filled from
  // the earlier tracklet's track for its first half and the later one's for the second.
  bool eachRowOnce = false;
  // Exchanges through a contact (settings key linkswap): the cap on a continuation's cost keeps
  // the frame cycle's choice however badly each continuation fits. Where two tracks that touched
  // each went on across a junction, and the two crossed joins fit the motion on both sides,
  // uncapped, better by kSwapMargin than the two continuations, their identities are exchanged
  // there; with eachRowOnce they hand over after the frame the two tracks came closest, where
  // the templates most likely slid over. Off: every continuation the assignment kept stands.
  bool swapThroughContacts = false;
  // With swapThroughContacts, the margin an exchange needs grows with how far apart the two tracks
  // stayed at their closest (settings key linkswapnear; kSwapMarginPerBodyLength). Off: one
  // margin, kSwapMargin, wherever they came within kContactBodyLengths.
  bool swapByApproach = false;
  // Kinds told by area along a track (settings key linkkinds, with kindarea): a tracklet names
  // the kind its free poses' areas had (Track::areaKinds; an unnamed one takes its track's
  // nearest named kind), and joins compare those kinds instead of the tracks' models. Where two
  // tracks that touched between their tracklets changed kind crosswise (each one's kind before
  // is the other's after), their continuations are exchanged, whatever the motion: two ants
  // meeting head on, one turning back, read in the motion alone like two walking on. A track
  // that changes kind alone keeps its continuation: in a crowd one animal may have lost its
  // track, and cutting there fragments the identities. Off: kinds are the tracks' models.
  bool kindsByArea = false;
  // The junctions also list, as uncertain (margin 0), the places where the linker had no choice
  // to weigh though identity may have passed to another animal (settings key linkdoubt): where an
  // identity begins or ends inside the video, and where a track is in contact with another up to
  // its end or from its start, or throughout (no tracklet on that side to link). With
  // swapThroughContacts, a continuation kept against an exchange that fell short of its margin by
  // less than kUncertainMargin gets that shortfall as its margin. Off: junctions are the joins.
  bool listDoubts = false;
  // With eachRowOnce and a known number of animals (settings key linkroom): found rows no
  // identity wrote become identities of their own (as where the number is unknown) on the frames
  // where the identities write fewer rows than there are animals. Off: with a known number they
  // are left out, even where an animal then goes unwritten.
  bool unwrittenRowsWithRoom = false;
};

// A join of two tracklets, for the user to check: where identity was decided and how sure.
struct Junction {
  int frameBefore = 0;  // the last frame of the earlier tracklet
  int frame = 0;        // the first frame of the later tracklet
  int id = 0;           // the identity that goes on across the junction
  int fromTrack = 0;    // the tracker's track the identity came from
  int toTrack = 0;      // the tracker's track it goes on in
  // fromTrack is -1 where the identity begins and toTrack -1 where it ends (LinkOptions::listDoubts).
  int rivalId = -1;     // the identity that was the next best choice, -1 when none
  double margin = 0.0;  // the next best choice's cost minus the chosen one's; small = uncertain
  bool uncertain() const { return margin < kUncertainMargin; }
};

struct LinkResult {
  // One track per identity, ordered by id; a track's pieces are copies of the tracker's poses.
  std::vector<std::unique_ptr<Track>> identities;
  std::vector<Junction> junctions;  // ordered by frame
  int links = 0;                    // junctions joining tracklets of two different tracks
  std::vector<Track*> tracks() const;

  // How sure the linking is that an identity's row on this frame is the animal it began with:
  // the smallest margin of its junctions up to the frame, in [0, 1] (1: no junction, or none
  // with a rival within one body length's cost).
  double confidence(int id, int frame) const;

  // Per identity, the frames where its confidence falls, with the value from there on.
  std::map<int, std::vector<std::pair<int, double>>> confidenceSteps;

  // The identity each written row of the tracker went to: (tracker track id, frame) -> identity
  // id, frames numbered as the KRD rows are (a track's first pose is its startFrame). Rows no
  // identity took (a dropped chain, a held gap) are absent; a row two identities took maps to
  // the first.
  std::map<std::pair<int, int>, int> identityOfRow;
  // The identity of the tracker's row, -1 when no identity took it.
  int identityOf(int trackId, int frame) const;
};

// Links the tracks the KRD files would hold (isWrittenToKrd) of both lists.
LinkResult linkTracks(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                      const LinkOptions& options);
