#include "TrackLinking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include "Assignment.h"
#include "KnownAnimalCount.h"
#include "KrdWriter.h"

namespace {

constexpr double kImpossible = 1e9;

Eigen::Vector2d position(const Eigen::Matrix4f& pose) {
  return {static_cast<double>(pose(0, 3)), static_cast<double>(pose(1, 3))};
}

// A stretch of one track between two junctions. Its free poses (found, in contact with no other
// track) run from firstFree to lastFree; it also owns the track's poses before firstFree when it
// is the track's first tracklet and after lastFree when it is the last.
struct Tracklet {
  int track = 0;  // index into the linked tracks
  int firstFree = 0;
  int lastFree = 0;
  bool firstOfTrack = false;
  bool lastOfTrack = false;
  int startFrame = 0;  // frame of firstFree
  int endFrame = 0;    // frame of lastFree
  Eigen::Vector2d startPosition, endPosition;
  Eigen::Vector2d startVelocity, endVelocity;  // pixels per frame
  // The kind its free poses' areas name, or else the nearest such kind of its track, earlier
  // ones first; -1 for none (LinkOptions::kindsByArea).
  int areaKind = -1;
};

class Linker {
 public:
  Linker(std::vector<const Track*> tracks, const LinkOptions& options)
      : tracks_(std::move(tracks)), options_(options) {}

  LinkResult run() {
    markContacts();
    cutIntoTracklets();
    if (options_.kindsByArea) {
      nameKindsByArea();
      pairKindExchanges();
    }
    measureTopSpeed();
    findCandidates();
    assignLinks();
    if (options_.kindsByArea) exchangeByKinds();
    if (options_.swapThroughContacts) exchangeSwappedContinuations();
    if (options_.animals > 0) joinChainsToAnimals();
    return buildIdentities();
  }

 private:
  struct Candidate {
    int end;    // tracklet whose end joins
    int start;  // tracklet whose start is joined
    double cost;
  };

  int frameOf(int track, int pose) const { return tracks_[track]->startFrame + pose; }

  bool hasPose(int track, int frame) const {
    const Track& t = *tracks_[track];
    return frame >= t.startFrame && frame < t.startFrame + static_cast<int>(t.poses.size());
  }

  // Contact: two found poses of one frame whose centres are within kContactBodyLengths.
  void markContacts() {
    int first = std::numeric_limits<int>::max(), last = std::numeric_limits<int>::min();
    for (const Track* t : tracks_) {
      first = std::min(first, t->startFrame);
      last = std::max(last, t->startFrame + static_cast<int>(t->poses.size()) - 1);
    }
    contact_.resize(tracks_.size());
    for (std::size_t t = 0; t < tracks_.size(); ++t)
      contact_[t].assign(tracks_[t]->poses.size(), false);
    if (tracks_.empty()) return;

    struct Found {
      int track;
      int pose;
      Eigen::Vector2d at;
    };
    std::vector<std::vector<Found>> byFrame(static_cast<std::size_t>(last - first + 1));
    for (std::size_t t = 0; t < tracks_.size(); ++t)
      for (std::size_t k = 0; k < tracks_[t]->poses.size(); ++k)
        if (tracks_[t]->foundAt(k))
          byFrame[static_cast<std::size_t>(frameOf(t, k) - first)].push_back(
              {static_cast<int>(t), static_cast<int>(k), position(tracks_[t]->poses[k])});

    const double reach = kContactBodyLengths * options_.bodyLength;
    for (const std::vector<Found>& frame : byFrame)
      for (std::size_t a = 0; a < frame.size(); ++a)
        for (std::size_t b = a + 1; b < frame.size(); ++b)
          if ((frame[a].at - frame[b].at).norm() < reach) {
            contact_[frame[a].track][frame[a].pose] = true;
            contact_[frame[b].track][frame[b].pose] = true;
          }
  }

  bool isFree(int track, std::size_t pose) const {
    return tracks_[track]->foundAt(pose) && !contact_[track][pose];
  }

  void cutIntoTracklets() {
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
      const int count = static_cast<int>(tracks_[t]->poses.size());
      std::vector<std::pair<int, int>> runs;  // free runs, first and last pose
      for (int k = 0; k < count;) {
        if (!isFree(t, k)) {
          ++k;
          continue;
        }
        int end = k;
        while (end + 1 < count && isFree(t, end + 1)) ++end;
        if (end - k + 1 >= kShortestFreeRun) runs.push_back({k, end});
        k = end + 1;
      }
      // A track never free for long is one tracklet: its identity has nothing to be linked on.
      if (runs.empty()) runs.push_back({0, count - 1});
      for (std::size_t r = 0; r < runs.size(); ++r) {
        Tracklet piece;
        piece.track = static_cast<int>(t);
        piece.firstFree = runs[r].first;
        piece.lastFree = runs[r].second;
        piece.firstOfTrack = r == 0;
        piece.lastOfTrack = r + 1 == runs.size();
        piece.startFrame = frameOf(t, piece.firstFree);
        piece.endFrame = frameOf(t, piece.lastFree);
        piece.startPosition = position(tracks_[t]->poses[piece.firstFree]);
        piece.endPosition = position(tracks_[t]->poses[piece.lastFree]);
        piece.startVelocity = velocity(
            t, piece.firstFree, std::min(piece.lastFree, piece.firstFree + kLinkVelocityPoses - 1));
        piece.endVelocity = velocity(
            t, std::max(piece.firstFree, piece.lastFree - kLinkVelocityPoses + 1), piece.lastFree);
        tracklets_.push_back(piece);
      }
    }
  }

  // Each tracklet's kind by area: named by its own free poses where enough agree, else carried
  // from the nearest named tracklet of its track, so a kind changes only where one named
  // tracklet follows another of the other kind.
  void nameKindsByArea() {
    for (Tracklet& piece : tracklets_) piece.areaKind = namedAreaKind(piece);
    for (std::size_t first = 0; first < tracklets_.size();) {
      std::size_t last = first;
      while (!tracklets_[last].lastOfTrack) ++last;
      int carried = -1;
      for (std::size_t k = first; k <= last; ++k)
        if (tracklets_[k].areaKind >= 0) {
          carried = tracklets_[k].areaKind;
          break;
        }
      for (std::size_t k = first; k <= last; ++k) {
        if (tracklets_[k].areaKind < 0) tracklets_[k].areaKind = carried;
        carried = tracklets_[k].areaKind;
      }
      first = last + 1;
    }
  }

  int namedAreaKind(const Tracklet& piece) const {
    const Track& track = *tracks_[piece.track];
    std::map<int, int> votes;
    int total = 0;
    for (int k = piece.firstFree; k <= piece.lastFree; ++k)
      if (k < static_cast<int>(track.areaKinds.size()) && track.areaKinds[k] >= 0) {
        ++votes[track.areaKinds[k]];
        ++total;
      }
    for (const auto& [kind, count] : votes)
      if (count >= kAreaKindFrames && count >= kAreaKindShare * total) return kind;
    return -1;
  }

  // Whether a track's area names another kind after the junction that ends this tracklet.
  bool kindChangesAfter(int end) const {
    if (tracklets_[end].lastOfTrack) return false;
    const int before = tracklets_[end].areaKind, after = tracklets_[end + 1].areaKind;
    return before >= 0 && after >= 0 && before != after;
  }

  // Pairs of tracks whose areas changed kind crosswise across junctions between which they
  // touched: each track's kind before is the other's after. Their templates passed each other's
  // animals in that contact, whatever the motion (two ants meeting head on and one turning back
  // read the same as two walking on); the pair's continuations are exchanged once assigned.
  void pairKindExchanges() {
    std::vector<int> changing;
    for (int end = 0; end < static_cast<int>(tracklets_.size()); ++end)
      if (kindChangesAfter(end)) changing.push_back(end);
    struct Pair {
      int endA, endB;
      double apart;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < changing.size(); ++i)
      for (std::size_t j = i + 1; j < changing.size(); ++j) {
        const int a = changing[i], b = changing[j];
        if (tracklets_[a].track == tracklets_[b].track ||
            tracklets_[a].areaKind != tracklets_[b + 1].areaKind ||
            tracklets_[b].areaKind != tracklets_[a + 1].areaKind)
          continue;
        const auto [frame, apart] = closestBetween(a, a + 1, b, b + 1);
        if (frame >= 0 && apart < kContactBodyLengths * options_.bodyLength)
          pairs.push_back({a, b, apart});
      }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& x, const Pair& y) { return x.apart < y.apart; });
    for (const Pair& pair : pairs)
      if (!kindPartner_.count(pair.endA) && !kindPartner_.count(pair.endB)) {
        kindPartner_[pair.endA] = pair.endB;
        kindPartner_[pair.endB] = pair.endA;
      }
  }

  // The pairs of pairKindExchanges whose continuations the assignment kept, exchanged.
  void exchangeByKinds() {
    for (const auto& [endA, endB] : kindPartner_) {
      if (endA > endB || next_[endA] != endA + 1 || next_[endB] != endB + 1) continue;
      join(endA, endB + 1);
      join(endB, endA + 1);
      handover_[endA] = handover_[endB] = closestBetween(endA, endA + 1, endB, endB + 1).first;
      margins_[endB + 1] = {kUncertainMargin, endB};
      margins_[endA + 1] = {kUncertainMargin, endA};
    }
  }

  bool kindsDiffer(const Tracklet& end, const Tracklet& start) const {
    if (end.areaKind >= 0 && start.areaKind >= 0) return end.areaKind != start.areaKind;
    return tracks_[end.track]->modelIndex != tracks_[start.track]->modelIndex;
  }

  // A track's own continuation: the frame cycle's choice, its cost capped.
  double ownContinuationCost(int end) const {
    return std::min(0.5 * linkCost(tracklets_[end], tracklets_[end + 1]), kOwnLinkCostCap);
  }

  Eigen::Vector2d velocity(int track, int fromPose, int toPose) const {
    if (toPose <= fromPose) return Eigen::Vector2d::Zero();
    const auto& poses = tracks_[track]->poses;
    return (position(poses[toPose]) - position(poses[fromPose])) / (toPose - fromPose);
  }

  // The speed few animals exceed, from the free stretches: how far an animal can go in a gap.
  void measureTopSpeed() {
    std::vector<double> steps;
    for (const Tracklet& piece : tracklets_)
      for (int k = piece.firstFree; k < piece.lastFree; ++k)
        steps.push_back((position(tracks_[piece.track]->poses[k + 1]) -
                         position(tracks_[piece.track]->poses[k]))
                            .norm());
    topSpeed_ = 0.05 * options_.bodyLength;
    if (steps.empty()) return;
    const std::size_t at = steps.size() * 95 / 100;
    std::nth_element(steps.begin(), steps.begin() + at, steps.end());
    topSpeed_ = std::max(topSpeed_, steps[at]);
  }

  bool isOwnContinuation(int end, int start) const {
    return tracklets_[end].track == tracklets_[start].track && start == end + 1;
  }

  double linkCost(const Tracklet& end, const Tracklet& start) const {
    const double gap = start.startFrame - end.endFrame;
    const double body = options_.bodyLength;
    const Eigen::Vector2d forward = end.endPosition + end.endVelocity * gap;
    const Eigen::Vector2d backward = start.startPosition - start.startVelocity * gap;
    double cost = ((forward - start.startPosition).norm() + (backward - end.endPosition).norm()) /
                  (2.0 * body);
    // Ants keep their direction: a turn between the two sides counts when both move.
    const double moving = 0.05 * body;
    if (end.endVelocity.norm() > moving && start.startVelocity.norm() > moving) {
      const double cosine = end.endVelocity.normalized().dot(start.startVelocity.normalized());
      cost += 0.5 * (1.0 - cosine);
    }
    if (kindsDiffer(end, start)) cost += 0.5;
    return cost;
  }

  void findCandidates() {
    std::vector<int> byStart(tracklets_.size());
    std::iota(byStart.begin(), byStart.end(), 0);
    std::sort(byStart.begin(), byStart.end(),
              [&](int a, int b) { return tracklets_[a].startFrame < tracklets_[b].startFrame; });
    for (int end = 0; end < static_cast<int>(tracklets_.size()); ++end) {
      const std::size_t first = candidates_.size();
      const Tracklet& e = tracklets_[end];
      const auto from =
          std::upper_bound(byStart.begin(), byStart.end(), e.endFrame,
                           [&](int frame, int s) { return frame < tracklets_[s].startFrame; });
      for (auto it = from; it != byStart.end(); ++it) {
        const Tracklet& s = tracklets_[*it];
        const int gap = s.startFrame - e.endFrame;
        if (gap > options_.maxGapFrames) break;
        const bool own = isOwnContinuation(end, *it);
        if (!own &&
            (s.startPosition - e.endPosition).norm() > options_.bodyLength + topSpeed_ * gap)
          continue;
        const double cost = own ? ownContinuationCost(end) : linkCost(e, s);
        candidates_.push_back({end, *it, cost});
      }
      // The own continuation may lie beyond the gap limit (a long contact): always offered.
      const int next = end + 1;
      if (!e.lastOfTrack && tracklets_[next].startFrame - e.endFrame > options_.maxGapFrames)
        candidates_.push_back({end, next, ownContinuationCost(end)});
      keepCheapest(first, end);
    }
  }

  // In a crowd an end can reach dozens of starts; only the cheapest few (and its own
  // continuation) could ever be chosen, and the rest would only bind the groups together.
  static constexpr std::size_t kCandidatesPerEnd = 6;

  void keepCheapest(std::size_t first, int end) {
    const auto begin = candidates_.begin() + static_cast<std::ptrdiff_t>(first);
    std::stable_sort(begin, candidates_.end(), [&](const Candidate& a, const Candidate& b) {
      const bool ownA = isOwnContinuation(end, a.start), ownB = isOwnContinuation(end, b.start);
      return ownA != ownB ? ownA : a.cost < b.cost;
    });
    if (candidates_.size() - first > kCandidatesPerEnd)
      candidates_.resize(first + kCandidatesPerEnd);
  }

  int findRoot(std::vector<int>& parent, int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }

  // One assignment per group of tracklet ends and starts that share candidates: the groups are
  // independent, and each stays small because candidates reach only maxGapFrames ahead.
  void assignLinks() {
    const int n = static_cast<int>(tracklets_.size());
    next_.assign(n, -1);
    previous_.assign(n, -1);
    // Nodes 0..n-1 are ends, n..2n-1 starts.
    std::vector<int> parent(2 * n);
    std::iota(parent.begin(), parent.end(), 0);
    for (const Candidate& c : candidates_)
      parent[findRoot(parent, c.end)] = findRoot(parent, n + c.start);
    std::vector<std::vector<int>> groupCandidates(2 * n);
    for (std::size_t i = 0; i < candidates_.size(); ++i)
      groupCandidates[findRoot(parent, candidates_[i].end)].push_back(static_cast<int>(i));
    for (const std::vector<int>& group : groupCandidates)
      if (!group.empty()) assignGroup(group);
  }

  // A group with more ends than this is solved in pieces of consecutive ends (by frame): one
  // assignment over n nodes costs n^3, and where animals crowd and touch all the time a group can
  // span the whole video. A piece takes only the starts earlier pieces left.
  static constexpr std::size_t kLargestGroupEnds = 150;

  void assignGroup(const std::vector<int>& group) {
    std::vector<int> byEnd = group;
    std::stable_sort(byEnd.begin(), byEnd.end(), [&](int a, int b) {
      const Tracklet& x = tracklets_[candidates_[a].end];
      const Tracklet& y = tracklets_[candidates_[b].end];
      return x.endFrame != y.endFrame ? x.endFrame < y.endFrame
                                      : candidates_[a].end < candidates_[b].end;
    });
    std::vector<int> piece;
    std::size_t endsInPiece = 0;
    for (std::size_t k = 0; k < byEnd.size(); ++k) {
      const bool newEnd = k == 0 || candidates_[byEnd[k]].end != candidates_[byEnd[k - 1]].end;
      if (newEnd && endsInPiece == kLargestGroupEnds) {
        solvePiece(piece);
        piece.clear();
        endsInPiece = 0;
      }
      if (newEnd) ++endsInPiece;
      piece.push_back(byEnd[k]);
    }
    solvePiece(piece);
  }

  void solvePiece(std::vector<int> group) {
    group.erase(std::remove_if(group.begin(), group.end(),
                               [&](int i) { return previous_[candidates_[i].start] >= 0; }),
                group.end());
    if (group.empty()) return;
    std::vector<int> ends, starts;
    for (int i : group) {
      ends.push_back(candidates_[i].end);
      starts.push_back(candidates_[i].start);
    }
    for (std::vector<int>* list : {&ends, &starts}) {
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    const auto indexIn = [](const std::vector<int>& list, int value) {
      return static_cast<int>(std::lower_bound(list.begin(), list.end(), value) - list.begin());
    };
    // Rows: ends, then one "starts anew" row per start. Columns: starts, then one "ends here"
    // column per end. A link (end, start) frees the start's row to take the end's column.
    const int e = static_cast<int>(ends.size()), s = static_cast<int>(starts.size());
    std::vector<std::vector<double>> cost(e + s, std::vector<double>(s + e, kImpossible));
    for (int i = 0; i < e; ++i) cost[i][s + i] = kNoLinkCost;
    for (int j = 0; j < s; ++j) cost[e + j][j] = kNoLinkCost;
    for (int i : group) {
      const int row = indexIn(ends, candidates_[i].end);
      const int column = indexIn(starts, candidates_[i].start);
      cost[row][column] = candidates_[i].cost;
      cost[e + column][s + row] = 0.0;
    }
    const std::vector<int> chosen = hungarian(cost);
    for (int i = 0; i < e; ++i)
      if (chosen[i] >= 0 && chosen[i] < s && cost[i][chosen[i]] < kImpossible) {
        next_[ends[i]] = starts[chosen[i]];
        previous_[starts[chosen[i]]] = ends[i];
      }
    recordMargins(group);
  }

  // A link's margin: how much dearer the next best choice for its end or its start would be
  // (ending there, or starting anew, counts as a choice).
  void recordMargins(const std::vector<int>& group) {
    for (int i : group) {
      const Candidate& chosen = candidates_[i];
      if (next_[chosen.end] != chosen.start) continue;
      Margin margin{kNoLinkCost * 2 - chosen.cost, -1};
      for (int j : group) {
        const Candidate& other = candidates_[j];
        if (j == i || (other.end != chosen.end && other.start != chosen.start)) continue;
        const double difference = other.cost - chosen.cost;
        if (difference < margin.value)
          margin = {difference, other.end == chosen.end ? other.start : other.end};
      }
      margins_[chosen.start] = margin;
    }
  }

  // Continuations of two tracks that touched between their tracklets, exchanged where the
  // crossed joins fit clearly better (LinkOptions::swapThroughContacts); the best exchanges are
  // taken first, each junction at most once.
  void exchangeSwappedContinuations() {
    std::vector<int> ends;  // ends that went on in their own track, by the frame they end
    for (int end = 0; end < static_cast<int>(tracklets_.size()); ++end)
      if (next_[end] >= 0 && isOwnContinuation(end, next_[end])) ends.push_back(end);
    std::stable_sort(ends.begin(), ends.end(),
                     [&](int a, int b) { return tracklets_[a].endFrame < tracklets_[b].endFrame; });
    struct Exchange {
      int endA, endB;
      double gain;
      double margin;  // the gain it needed
    };
    std::vector<Exchange> exchanges;
    // A crossed join reaches at most maxGapFrames, so the partner ends within that many frames.
    for (std::size_t i = 0; i < ends.size(); ++i)
      for (std::size_t j = i + 1;
           j < ends.size() &&
           tracklets_[ends[j]].endFrame < tracklets_[ends[i]].endFrame + options_.maxGapFrames;
           ++j) {
        const double gain = exchangeGain(ends[i], ends[j]);
        if (options_.listDoubts && gain > 0.0) noteExchangeFallingShort(ends[i], ends[j], gain);
        if (gain <= kSwapMargin) continue;
        const double margin = exchangeMargin(ends[i], ends[j]);
        if (gain > margin) exchanges.push_back({ends[i], ends[j], gain, margin});
      }
    std::stable_sort(exchanges.begin(), exchanges.end(),
                     [](const Exchange& x, const Exchange& y) { return x.gain > y.gain; });
    std::vector<bool> exchanged(tracklets_.size(), false);
    for (const Exchange& exchange : exchanges) {
      if (exchanged[exchange.endA] || exchanged[exchange.endB]) continue;
      exchanged[exchange.endA] = exchanged[exchange.endB] = true;
      const int startA = next_[exchange.endA], startB = next_[exchange.endB];
      join(exchange.endA, startB);
      join(exchange.endB, startA);
      handover_[exchange.endA] = handover_[exchange.endB] =
          closestApproach(exchange.endA, exchange.endB);
      margins_[startB] = {exchange.gain - exchange.margin, exchange.endB};
      margins_[startA] = {exchange.gain - exchange.margin, exchange.endA};
    }
  }

  // A continuation kept against an exchange that nearly made its margin is as uncertain as a
  // join with a close rival (LinkOptions::listDoubts); an exchange made later overrides this.
  void noteExchangeFallingShort(int endA, int endB, double gain) {
    const double shortfall = exchangeMargin(endA, endB) - gain;
    if (shortfall < 0.0 || shortfall >= kUncertainMargin) return;
    for (const auto& [end, rival] : {std::pair{endA, endB}, std::pair{endB, endA}}) {
      const auto found = margins_.find(next_[end]);
      if (found == margins_.end() || shortfall < found->second.value)
        margins_[next_[end]] = {shortfall, rival};
    }
  }

  // The gain an exchange of two continuations needs (LinkOptions::swapByApproach).
  double exchangeMargin(int endA, int endB) const {
    if (!options_.swapByApproach) return kSwapMargin;
    const double apart = closestBetween(endA, endB).second / options_.bodyLength;
    return kSwapMargin + kSwapMarginPerBodyLength * std::max(0.0, apart - kOverlapBodyLengths);
  }

  void join(int end, int start) {
    next_[end] = start;
    previous_[start] = end;
  }

  // How much better the crossed joins of two continuations fit than the continuations, uncapped;
  // 0 where the crossed joins could not be candidates or the tracks did not touch in between.
  double exchangeGain(int endA, int endB) const {
    const int startA = next_[endA], startB = next_[endB];
    if (!mayJoin(endA, startB) || !mayJoin(endB, startA) || !touchedBetween(endA, endB)) return 0.0;
    const double kept = linkCost(tracklets_[endA], tracklets_[startA]) +
                        linkCost(tracklets_[endB], tracklets_[startB]);
    const double crossed = linkCost(tracklets_[endA], tracklets_[startB]) +
                           linkCost(tracklets_[endB], tracklets_[startA]);
    return kept - crossed;
  }

  // Whether start may follow end as a candidate: after it, within the gap limit, and no farther
  // than an animal walks in the gap.
  bool mayJoin(int end, int start) const {
    const Tracklet& e = tracklets_[end];
    const Tracklet& s = tracklets_[start];
    const int gap = s.startFrame - e.endFrame;
    return gap > 0 && gap <= options_.maxGapFrames &&
           (s.startPosition - e.endPosition).norm() <= options_.bodyLength + topSpeed_ * gap;
  }

  // Whether the tracks of two continuations were in contact with each other on a frame both
  // were between their tracklets: the contact where they may have exchanged animals.
  bool touchedBetween(int endA, int endB) const {
    const auto [frame, apart] = closestBetween(endA, endB);
    return frame >= 0 && apart < kContactBodyLengths * options_.bodyLength;
  }

  // The frame the two tracks came closest between their tracklets, where their templates most
  // likely slid over to the other animal: the exchanged identities hand over after it.
  int closestApproach(int endA, int endB) const { return closestBetween(endA, endB).first; }

  // The first frame of least distance between the found poses of two continuations' tracks
  // between their tracklets, and that distance; frame -1 when there is none.
  std::pair<int, double> closestBetween(int endA, int endB) const {
    return closestBetween(endA, next_[endA], endB, next_[endB]);
  }

  // The same between the ends and the given starts of two tracks, before they are assigned.
  std::pair<int, double> closestBetween(int endA, int startA, int endB, int startB) const {
    const int trackA = tracklets_[endA].track, trackB = tracklets_[endB].track;
    const int first = std::max(tracklets_[endA].endFrame, tracklets_[endB].endFrame) + 1;
    const int last = std::min(tracklets_[startA].startFrame, tracklets_[startB].startFrame) - 1;
    std::pair<int, double> closest{-1, std::numeric_limits<double>::max()};
    for (int frame = first; frame <= last; ++frame) {
      const std::size_t poseA = frame - tracks_[trackA]->startFrame;
      const std::size_t poseB = frame - tracks_[trackB]->startFrame;
      if (!tracks_[trackA]->foundAt(poseA) || !tracks_[trackB]->foundAt(poseB)) continue;
      const double apart =
          (position(tracks_[trackA]->poses[poseA]) - position(tracks_[trackB]->poses[poseB]))
              .norm();
      if (apart < closest.second) closest = {frame, apart};
    }
    return closest;
  }

  // The chains of tracklets that linking made, given to the known number of animals.
  void joinChainsToAnimals() {
    std::vector<int> heads, tails;
    std::vector<Chain> chains;
    for (int head = 0; head < static_cast<int>(tracklets_.size()); ++head) {
      if (previous_[head] >= 0) continue;
      Chain chain;
      int tail = head;
      for (int piece = head; piece >= 0; piece = next_[piece]) {
        tail = piece;
        chain.freeFrames += tracklets_[piece].lastFree - tracklets_[piece].firstFree + 1;
      }
      const Tracklet& first = tracklets_[head];
      const Tracklet& last = tracklets_[tail];
      chain.firstFrame = first.startFrame;
      chain.lastFrame = last.endFrame;
      chain.lastPieceFrame = last.startFrame;
      chain.startPosition = first.startPosition;
      chain.endPosition = last.endPosition;
      chain.startVelocity = first.startVelocity;
      chain.endVelocity = last.endVelocity;
      chain.kind = tracks_[first.track]->modelIndex;
      heads.push_back(head);
      tails.push_back(tail);
      chains.push_back(chain);
    }
    const AnimalAssignment assignment =
        assignChainsToAnimals(chains, options_.animals, {options_.bodyLength, topSpeed_});
    for (const ChainJoin& join : assignment.joins) {
      next_[tails[join.from]] = heads[join.to];
      previous_[heads[join.to]] = tails[join.from];
      margins_[heads[join.to]] = {join.margin, -1};
    }
    dropped_.assign(tracklets_.size(), false);
    for (std::size_t c = 0; c < chains.size(); ++c)
      if (!assignment.kept[c])
        for (int piece = heads[c]; piece >= 0; piece = next_[piece]) dropped_[piece] = true;
  }

  bool isDropped(int tracklet) const { return !dropped_.empty() && dropped_[tracklet]; }

  LinkResult buildIdentities() {
    LinkResult result;
    int nextId = 0;
    for (const Track* t : tracks_) nextId = std::max(nextId, t->id + 1);
    std::set<int> usedIds;
    std::vector<int> identityOf(tracklets_.size(), -1);
    for (int head = 0; head < static_cast<int>(tracklets_.size()); ++head) {
      if (previous_[head] >= 0 || isDropped(head)) continue;
      const int ownId = tracks_[tracklets_[head].track]->id;
      const int id = usedIds.insert(ownId).second ? ownId : nextId++;
      for (int piece = head; piece >= 0; piece = next_[piece]) identityOf[piece] = id;
      std::unique_ptr<Track> identity = buildIdentity(head, id);
      // Every frame it owned was handed to its neighbours: nothing of it is left to write.
      if (!identity->poses.empty()) result.identities.push_back(std::move(identity));
    }
    if (options_.eachRowOnce) {
      fillHeldFramesFromUnwrittenRows();
      if (options_.animals == 0) {
        addUnwrittenRunsAsIdentities(&result, &nextId);
      } else if (options_.unwrittenRowsWithRoom) {
        std::map<int, int> rows = rowsPerFrame(result);
        addUnwrittenRunsAsIdentities(&result, &nextId, &rows);
      }
    }
    for (int start = 0; start < static_cast<int>(tracklets_.size()); ++start) {
      const int end = previous_[start];
      if (end < 0 || identityOf[start] < 0) continue;
      if (tracklets_[end].track != tracklets_[start].track) ++result.links;
      Junction junction;
      junction.frameBefore = tracklets_[end].endFrame;
      junction.frame = tracklets_[start].startFrame;
      junction.id = identityOf[start];
      junction.fromTrack = tracks_[tracklets_[end].track]->id;
      junction.toTrack = tracks_[tracklets_[start].track]->id;
      const auto margin = margins_.find(start);
      if (margin != margins_.end()) {
        junction.margin = margin->second.value;
        junction.rivalId = margin->second.rival >= 0 ? identityOf[margin->second.rival] : -1;
      }
      result.junctions.push_back(junction);
    }
    std::sort(result.identities.begin(), result.identities.end(),
              [](const auto& a, const auto& b) { return a->id < b->id; });
    std::stable_sort(result.junctions.begin(), result.junctions.end(),
                     [](const Junction& a, const Junction& b) { return a.frame < b.frame; });
    for (const Junction& junction : result.junctions) {
      auto& steps = result.confidenceSteps[junction.id];
      const double value = std::clamp(junction.margin, 0.0, 1.0);
      const double before = steps.empty() ? 1.0 : steps.back().second;
      if (value < before) steps.push_back({junction.frame, value});
    }
    // The confidence follows the joins only: a doubt has no rival to weigh.
    if (options_.listDoubts) {
      addDoubts(result, identityOf);
      std::stable_sort(result.junctions.begin(), result.junctions.end(),
                       [](const Junction& a, const Junction& b) { return a.frame < b.frame; });
    }
    result.identityOfRow = std::move(identityOfRow_);
    return result;
  }

  // The places where identity may have passed to another animal without a join to weigh
  // (LinkOptions::listDoubts), each an uncertain junction of margin 0.
  void addDoubts(LinkResult& result, const std::vector<int>& identityOf) const {
    int first = std::numeric_limits<int>::max(), last = std::numeric_limits<int>::min();
    for (const Track* t : tracks_) {
      first = std::min(first, t->startFrame);
      last = std::max(last, t->startFrame + static_cast<int>(t->poses.size()) - 1);
    }
    const auto doubt = [&](int before, int frame, int id, int fromTrack, int toTrack) {
      Junction junction;
      junction.frameBefore = before;
      junction.frame = frame;
      junction.id = id;
      junction.fromTrack = fromTrack;
      junction.toTrack = toTrack;
      junction.margin = 0.0;
      result.junctions.push_back(junction);
    };
    // Identities that begin or end where the tracks of the first and last frames do not.
    std::map<int, const Track*> byId;
    for (const auto& identity : result.identities) byId[identity->id] = identity.get();
    for (int head = 0; head < static_cast<int>(tracklets_.size()); ++head) {
      const auto identity = byId.find(identityOf[head]);
      if (previous_[head] >= 0 || identity == byId.end()) continue;
      int tail = head;
      while (next_[tail] >= 0) tail = next_[tail];
      const Track& written = *identity->second;
      const int begins = written.startFrame;
      const int ends = written.startFrame + static_cast<int>(written.poses.size()) - 1;
      if (begins > first + kShortestFreeRun)
        doubt(begins, begins, written.id, -1, tracks_[tracklets_[head].track]->id);
      if (ends < last - kShortestFreeRun)
        doubt(ends, ends, written.id, tracks_[tracklets_[tail].track]->id, -1);
    }
    // Contact that no tracklet on the far side closes: a template may have slid over in it.
    for (int piece = 0; piece < static_cast<int>(tracklets_.size()); ++piece) {
      const int id = identityOf[piece];
      if (id < 0) continue;
      const Tracklet& t = tracklets_[piece];
      const int trackId = tracks_[t.track]->id;
      const int lastPose = static_cast<int>(tracks_[t.track]->poses.size()) - 1;
      if (t.firstOfTrack && inContact(t.track, 0, t.firstFree - 1))
        doubt(frameOf(t.track, 0), t.startFrame, id, trackId, trackId);
      if (t.lastOfTrack && inContact(t.track, t.lastFree + 1, lastPose))
        doubt(t.endFrame, frameOf(t.track, lastPose), id, trackId, trackId);
      // A track never free for long is one tracklet, contact and all.
      if (inContact(t.track, t.firstFree, t.lastFree))
        doubt(t.startFrame, t.endFrame, id, trackId, trackId);
    }
  }

  bool inContact(int track, int firstPose, int lastPose) const {
    for (int k = std::max(firstPose, 0); k <= lastPose; ++k)
      if (contact_[track][k]) return true;
    return false;
  }

  // Appends pose k of track t to the identity being built.
  void appendPose(Track& identity, const Track& from, std::size_t k) {
    if (!from.foundAt(k))
      identity.lostPoseIndices.push_back(static_cast<int>(identity.poses.size()));
    identity.poses.push_back(from.poses[k]);
    noteRow(from, static_cast<int>(k), identity.id);
  }

  void noteRow(const Track& from, int pose, int identityId) {
    identityOfRow_.emplace(std::make_pair(from.id, from.startFrame + pose), identityId);
  }

  void appendRange(Track& identity, int track, int firstPose, int lastPose) {
    for (int k = firstPose; k <= lastPose; ++k) appendPose(identity, *tracks_[track], k);
  }

  // The frames between two linked tracklets: the earlier one's track for the first half, the
  // later one's for the second, whichever has a pose; held where neither has.
  void appendGap(Track& identity, const Tracklet& from, const Tracklet& to) {
    const int middle = (from.endFrame + to.startFrame) / 2;
    for (int frame = from.endFrame + 1; frame < to.startFrame; ++frame) {
      const int first = frame <= middle ? from.track : to.track;
      const int second = frame <= middle ? to.track : from.track;
      if (hasPose(first, frame)) {
        appendPose(identity, *tracks_[first], frame - tracks_[first]->startFrame);
      } else if (hasPose(second, frame)) {
        appendPose(identity, *tracks_[second], frame - tracks_[second]->startFrame);
      } else {
        identity.lostPoseIndices.push_back(static_cast<int>(identity.poses.size()));
        const Eigen::Matrix4f held = identity.poses.back();
        identity.poses.push_back(held);
      }
    }
  }

  // The first and the last pose of its track that a tracklet owns: from the middle of the
  // frames between the previous tracklet of the track and this one, to the middle of those
  // between this one and the next (the track's first and last pose at its ends).
  // Exchanged continuations (handover_) split their track's frames after the closest approach.
  std::pair<int, int> ownedPoses(int piece) const {
    const Tracklet& t = tracklets_[piece];
    const int trackStart = tracks_[t.track]->startFrame;
    int first = 0;
    if (!t.firstOfTrack) {
      const auto handover = handover_.find(piece - 1);
      first = handover != handover_.end() ? handover->second - trackStart + 1
                                          : (tracklets_[piece - 1].lastFree + t.firstFree) / 2 + 1;
    }
    int last = static_cast<int>(tracks_[t.track]->poses.size()) - 1;
    if (!t.lastOfTrack) {
      const auto handover = handover_.find(piece);
      last = handover != handover_.end() ? handover->second - trackStart
                                         : (t.lastFree + tracklets_[piece + 1].firstFree) / 2;
    }
    return {first, last};
  }

  // An identity built from the poses its tracklets own (LinkOptions::eachRowOnce).
  std::unique_ptr<Track> buildIdentityFromOwnedRows(int head, int id) {
    const Tracklet& first = tracklets_[head];
    const Track& headTrack = *tracks_[first.track];
    auto identity = std::make_unique<Track>(frameOf(first.track, ownedPoses(head).first),
                                            headTrack.seedPoint, id);
    std::vector<int> framesOfKind;
    for (int piece = head; piece >= 0; piece = next_[piece]) {
      const Tracklet& current = tracklets_[piece];
      const int modelIndex = tracks_[current.track]->modelIndex;
      if (modelIndex >= static_cast<int>(framesOfKind.size()))
        framesOfKind.resize(modelIndex + 1, 0);
      framesOfKind[modelIndex] += current.lastFree - current.firstFree + 1;

      const int trackStart = tracks_[current.track]->startFrame;
      const auto [ownedFirst, ownedLast] = ownedPoses(piece);
      // Frames the identity has no row for before this tracklet's own are held.
      const int firstFrame = trackStart + ownedFirst;
      if (identity->poses.empty()) {
        identity->startFrame = std::max(identity->startFrame, firstFrame);
      } else {
        const int before = tracklets_[previous_[piece]].track;
        for (int frame = identityEnd(*identity); frame < firstFrame; ++frame) {
          heldFrames_.push_back(
              {identity.get(), static_cast<int>(identity->poses.size()), before, current.track});
          appendHeld(*identity);
        }
      }
      int lastFrame = trackStart + ownedLast;
      const int next = next_[piece];
      // A link hands over halfway between this tracklet's last free frame and the next one's
      // first (an exchanged one after the closest approach); each writes what it owns on its
      // side of that frame.
      if (next >= 0) {
        const auto handover = handover_.find(piece);
        lastFrame = std::min(lastFrame, handover != handover_.end()
                                            ? handover->second
                                            : (current.endFrame + tracklets_[next].startFrame) / 2);
      }
      const int from = std::max(identityEnd(*identity), firstFrame) - trackStart;
      const int to = lastFrame - trackStart;
      for (int k = from; k <= to; ++k) {
        appendPose(*identity, *tracks_[current.track], k);
        writtenRows_.insert({current.track, k});
      }
    }
    finishIdentity(*identity, framesOfKind, headTrack);
    return identity;
  }

  static int identityEnd(const Track& identity) {
    return identity.startFrame + static_cast<int>(identity.poses.size());
  }

  static void appendHeld(Track& identity) {
    identity.lostPoseIndices.push_back(static_cast<int>(identity.poses.size()));
    const Eigen::Matrix4f held = identity.poses.back();
    identity.poses.push_back(held);
  }

  static void finishIdentity(Track& identity, const std::vector<int>& framesOfKind,
                             const Track& headTrack) {
    identity.modelIndex = static_cast<int>(
        std::max_element(framesOfKind.begin(), framesOfKind.end()) - framesOfKind.begin());
    identity.nextFrame = identity.startFrame + static_cast<int>(identity.poses.size());
    identity.endFrame = identity.nextFrame;
    identity.confirmed = true;
    identity.isNew = false;
    identity.kindVotes = headTrack.kindVotes;
  }

  // Where two linked tracklets of different tracks hand over, the frames between what each
  // owns are held; the other identity through the same contact often handed over at another
  // frame and left those tracks' rows unwritten. A held frame takes such a row of the track it
  // comes from, else of the track it goes on in, so that the two identities hand over at one
  // frame and no row is lost.
  void fillHeldFramesFromUnwrittenRows() {
    for (const HeldFrame& held : heldFrames_) {
      Track& identity = *held.identity;
      const int frame = identity.startFrame + held.pose;
      for (int track : {held.trackBefore, held.trackAfter}) {
        if (!hasPose(track, frame)) continue;
        const int k = frame - tracks_[track]->startFrame;
        if (!tracks_[track]->foundAt(k) || !writtenRows_.insert({track, k}).second) continue;
        identity.poses[held.pose] = tracks_[track]->poses[k];
        noteRow(*tracks_[track], k, identity.id);
        auto& lost = identity.lostPoseIndices;
        lost.erase(std::lower_bound(lost.begin(), lost.end(), held.pose));
        break;
      }
    }
  }

  // How many rows the identities write on each frame (their found poses; a held pose is not
  // written).
  static std::map<int, int> rowsPerFrame(const LinkResult& result) {
    std::map<int, int> rows;
    for (const auto& identity : result.identities)
      for (std::size_t k = 0; k < identity->poses.size(); ++k)
        if (identity->foundAt(k)) ++rows[identity->startFrame + static_cast<int>(k)];
    return rows;
  }

  // Found rows that no identity wrote (a track went on past the frame where its identity was
  // handed to another) are still animals the tracker saw: each run of at least
  // kShortestFreeRun consecutive ones becomes an identity of its own. With `rowsOnFrame` (the
  // rows written on each frame, kept up to date), only on frames with fewer rows than the known
  // number of animals.
  void addUnwrittenRunsAsIdentities(LinkResult* result, int* nextId,
                                    std::map<int, int>* rowsOnFrame = nullptr) {
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
      const Track& track = *tracks_[t];
      const int count = static_cast<int>(track.poses.size());
      const auto hasRoom = [&](int k) {
        if (!rowsOnFrame) return true;
        const auto on = rowsOnFrame->find(track.startFrame + k);
        return on == rowsOnFrame->end() || on->second < options_.animals;
      };
      const auto unwritten = [&](int k) {
        return track.foundAt(k) && !writtenRows_.count({static_cast<int>(t), k}) && hasRoom(k);
      };
      for (int k = 0; k < count;) {
        if (!unwritten(k)) {
          ++k;
          continue;
        }
        int end = k;
        while (end + 1 < count && unwritten(end + 1)) ++end;
        if (end - k + 1 >= kShortestFreeRun) {
          auto identity =
              std::make_unique<Track>(track.startFrame + k, track.seedPoint, (*nextId)++);
          for (int pose = k; pose <= end; ++pose) {
            identity->poses.push_back(track.poses[pose]);
            noteRow(track, pose, identity->id);
            if (rowsOnFrame) ++(*rowsOnFrame)[track.startFrame + pose];
          }
          finishIdentity(*identity, std::vector<int>(1 + track.modelIndex, 0), track);
          identity->modelIndex = track.modelIndex;
          result->identities.push_back(std::move(identity));
        }
        k = end + 1;
      }
    }
  }

  std::unique_ptr<Track> buildIdentity(int head, int id) {
    if (options_.eachRowOnce) return buildIdentityFromOwnedRows(head, id);
    const Tracklet& first = tracklets_[head];
    const Track& headTrack = *tracks_[first.track];
    const int firstPose = first.firstOfTrack ? 0 : first.firstFree;
    auto identity =
        std::make_unique<Track>(frameOf(first.track, firstPose), headTrack.seedPoint, id);
    std::vector<int> framesOfKind(1, 0);
    int piece = head;
    int from = firstPose;
    while (true) {
      const Tracklet& current = tracklets_[piece];
      const int modelIndex = tracks_[current.track]->modelIndex;
      if (modelIndex >= static_cast<int>(framesOfKind.size()))
        framesOfKind.resize(modelIndex + 1, 0);
      framesOfKind[modelIndex] += current.lastFree - current.firstFree + 1;
      const int next = next_[piece];
      if (next < 0) {
        const int to = current.lastOfTrack
                           ? static_cast<int>(tracks_[current.track]->poses.size()) - 1
                           : current.lastFree;
        appendRange(*identity, current.track, from, to);
        break;
      }
      // A join for a known number of animals may start within the tracklet: it ends there.
      const int lastPose =
          std::min(current.lastFree,
                   current.firstFree + tracklets_[next].startFrame - 1 - current.startFrame);
      appendRange(*identity, current.track, from, lastPose);
      appendGap(*identity, current, tracklets_[next]);
      piece = next;
      from = tracklets_[next].firstFree;
    }
    finishIdentity(*identity, framesOfKind, headTrack);
    return identity;
  }

  struct Margin {
    double value;
    int rival;  // the tracklet of the next best choice, -1 for "no link"
  };

  std::vector<const Track*> tracks_;
  LinkOptions options_;
  std::vector<std::vector<bool>> contact_;
  std::vector<Tracklet> tracklets_;
  double topSpeed_ = 0.0;
  std::vector<Candidate> candidates_;
  std::vector<int> next_, previous_;
  std::map<int, Margin> margins_;
  // End tracklet of an exchanged continuation -> the last frame its identity writes of its track
  // (LinkOptions::swapThroughContacts or kindsByArea, with eachRowOnce).
  std::map<int, int> handover_;
  // Ends whose track changed kind by area crosswise with another's in one contact, each to the
  // other's end (LinkOptions::kindsByArea).
  std::map<int, int> kindPartner_;
  std::vector<bool> dropped_;  // tracklets of chains no animal took (known number of animals)

  // Written rows (track, pose) and the held frames between linked tracklets of different
  // tracks, for fillHeldFramesFromUnwrittenRows.
  struct HeldFrame {
    Track* identity;
    int pose;
    int trackBefore;
    int trackAfter;
  };
  std::vector<HeldFrame> heldFrames_;
  std::set<std::pair<int, int>> writtenRows_;
  std::map<std::pair<int, int>, int> identityOfRow_;
};

}  // namespace

std::vector<Track*> LinkResult::tracks() const {
  std::vector<Track*> list;
  for (const auto& identity : identities) list.push_back(identity.get());
  return list;
}

double LinkResult::confidence(int id, int frame) const {
  const auto found = confidenceSteps.find(id);
  if (found == confidenceSteps.end()) return 1.0;
  const auto& steps = found->second;
  const auto after =
      std::upper_bound(steps.begin(), steps.end(), frame,
                       [](int f, const std::pair<int, double>& step) { return f < step.first; });
  return after == steps.begin() ? 1.0 : std::prev(after)->second;
}

int LinkResult::identityOf(int trackId, int frame) const {
  const auto found = identityOfRow.find({trackId, frame});
  return found == identityOfRow.end() ? -1 : found->second;
}

LinkResult linkTracks(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                      const LinkOptions& options) {
  std::vector<const Track*> written;
  for (const std::vector<Track*>* list : {&deadTracks, &tracks})
    for (const Track* track : *list)
      if (isWrittenToKrd(*track)) written.push_back(track);
  return Linker(std::move(written), options).run();
}
