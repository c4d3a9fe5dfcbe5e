#pragma once

#include <vector>

#include <Eigen/Core>

// Identities for a known number of animals.
//
// Linking leaves chains of tracklets, one per identity it found; where animals were lost for long
// or a second track rode on an animal, there are more chains than animals. When the user knows
// how many animals the arena holds, every chain belongs to one of them, or to none (a track on an
// animal already followed). The chains are given to the animals by one minimum-cost flow of that
// many units through the chains in time order: each unit is an animal, a chain it passes through
// is that animal's. Each chain covered earns its frames (a frame in contact with another track
// a quarter), so as much of the video as possible is
// covered by the animals; among equal coverings the cheapest joins win, a join costing more than
// any join linking itself makes (its ends were left unjoined there) and growing with the distance
// against how far an animal walks in the gap. Joins reach over any gap, never beyond three times
// that walk.
//
// A chain may also be joined by one that starts before it ends, within its last tracklet: where a
// second track rode on an animal for a while, the identity can pass from one to the other. The
// frames the earlier chain gives up count against the join, one frame of coverage each.
//
// A chain no animal takes (no join reaches it) stays an identity of its own where every frame of
// it still has fewer identities than animals; it is dropped only where it would make more.

struct Chain {
  int firstFrame = 0;  // the first free frame of its first tracklet
  int lastFrame = 0;   // the last free frame of its last tracklet
  int lastPieceFrame = 0;  // the first free frame of its last tracklet
  Eigen::Vector2d startPosition{0.0, 0.0}, endPosition{0.0, 0.0};
  Eigen::Vector2d startVelocity{0.0, 0.0}, endVelocity{0.0, 0.0};  // pixels per frame
  int kind = 0;
  int freeFrames = 0;  // frames found and in contact with no other track
};

struct ChainJoin {
  int from = 0;  // chain whose end is joined
  int to = 0;    // chain whose start it joins
  double margin = 0.0;  // the next best join's cost for either chain minus this one's
};

struct AnimalAssignment {
  std::vector<ChainJoin> joins;
  std::vector<bool> kept;  // per chain: whether an animal took it
};

struct ChainScale {
  double bodyLength = 1.0;  // pixels
  double topSpeed = 1.0;    // pixels per frame few animals exceed
};

// The chains given to at most `animals` animals (see above). With no more chains than animals
// nothing is joined and every chain is kept.
AnimalAssignment assignChainsToAnimals(const std::vector<Chain>& chains, int animals,
                                       const ChainScale& scale);

// The cost of joining chain `to` after chain `from` (ending before `to` starts, or overlapping it
// within from's last tracklet).
double chainJoinCost(const Chain& from, const Chain& to, const ChainScale& scale);
