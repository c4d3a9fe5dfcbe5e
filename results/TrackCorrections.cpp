/*
 * Edits a private copy of finished tracks, held per id as a map from frame to pose, and turns the
 * outcome back into tracks. The constructor fills original_, which then stays as it is. apply runs
 * a new edit directly on current_ and logs it in edits_, while undo and redo move an edit between
 * edits_ and undone_ and let replay rebuild current_. Both routes go through applyTo, so an edit
 * acts the same when made and when replayed.
 */
#include "TrackCorrections.h"

#include <pcl/point_types.h>

#include <QObject>
#include <algorithm>

#include "Track.h"
#include "TracksCsv.h"

namespace {

void refuse(QString* why, const QString& sentence) {
  if (why) *why = sentence;
}

}  // namespace

const char* editName(TrackEdit::Kind kind) {
  switch (kind) {
    case TrackEdit::Swap:
      return "swap";
    case TrackEdit::Merge:
      return "merge";
    case TrackEdit::Split:
      return "split";
    case TrackEdit::Delete:
      return "delete";
    case TrackEdit::ChangeKind:
      return "kind";
  }
  return "";
}

TrackCorrections::TrackCorrections(const std::vector<Track*>& retired,
                                   const std::vector<Track*>& live) {
  for (const auto* list : {&retired, &live})
    for (const Track* track : *list) {
      // Tracks sharing an id land in one identity; on a frame both hold, the one read later wins,
      // so live tracks override retired ones.
      Identity& identity = original_[track->id];
      identity.modelIndex = track->modelIndex;
      for (std::size_t k = 0; k < track->poses.size(); ++k)
        identity.poses[track->startFrame + static_cast<int>(k)] =
            PoseAt{track->poses[k], track->foundAt(k)};
      // One past the highest id, so that a split's new id cannot clash with an original track.
      originalNextId_ = std::max(originalNextId_, track->id + 1);
    }
  replay();
}

TrackCorrections::~TrackCorrections() = default;

bool TrackCorrections::apply(TrackEdit edit, QString* why) {
  // edit is this function's own copy: applyTo writes a split's new id into it, and callers find
  // that id through edits(). A refused edit changes neither the tracks nor the two lists.
  if (!applyTo(current_, nextId_, edit, why)) return false;
  edits_.push_back(edit);
  undone_.clear();
  return true;
}

bool TrackCorrections::undo() {
  if (edits_.empty()) return false;
  undone_.push_back(edits_.back());
  edits_.pop_back();
  replay();
  return true;
}

bool TrackCorrections::redo() {
  if (undone_.empty()) return false;
  edits_.push_back(undone_.back());
  undone_.pop_back();
  replay();
  return true;
}

void TrackCorrections::replay() {
  current_ = original_;
  // The counter goes back too, so that a replayed split gets the same id again and later edits
  // naming that id still fit.
  nextId_ = originalNextId_;
  // Each edit was valid on the tracks it was made on, which replaying rebuilds exactly.
  for (TrackEdit& edit : edits_) applyTo(current_, nextId_, edit, nullptr);
}

bool TrackCorrections::applyTo(Identities& identities, int& nextId, TrackEdit& edit,
                               QString* why) const {
  const auto known = [&identities](int id) { return identities.count(id) > 0; };
  // Checked before the operator[] below, which would create an empty identity for an unknown id.
  // The refusals in this function all come before the first change to identities.
  if (!known(edit.idA)) {
    refuse(why, QObject::tr("There is no track %1.").arg(edit.idA));
    return false;
  }
  Identity& a = identities[edit.idA];
  switch (edit.kind) {
    case TrackEdit::Swap:
    case TrackEdit::Merge: {
      if (!known(edit.idB) || edit.idB == edit.idA) {
        refuse(why, QObject::tr("Choose a second track other than %1.").arg(edit.idA));
        return false;
      }
      Identity& b = identities[edit.idB];
      if (edit.kind == TrackEdit::Merge) {
        // The second's poses join the first where the first has none.
        a.poses.insert(b.poses.begin(), b.poses.end());
        identities.erase(edit.idB);
        return true;
      }
      // Both tails are copied before either is erased. With a on frames 0 to 99, b on 50 to 149
      // and a swap at 80, a ends up on 0 to 149 and b on 50 to 99. Kinds stay with their ids.
      Poses fromA(a.poses.lower_bound(edit.frame), a.poses.end());
      Poses fromB(b.poses.lower_bound(edit.frame), b.poses.end());
      if (fromA.empty() && fromB.empty()) {
        refuse(why, QObject::tr("Neither track %1 nor track %2 has a pose from frame %3 on.")
                        .arg(edit.idA)
                        .arg(edit.idB)
                        .arg(edit.frame));
        return false;
      }
      a.poses.erase(a.poses.lower_bound(edit.frame), a.poses.end());
      b.poses.erase(b.poses.lower_bound(edit.frame), b.poses.end());
      a.poses.insert(fromB.begin(), fromB.end());
      b.poses.insert(fromA.begin(), fromA.end());
      // A track that gave away all its poses and got none back disappears, and later edits can no
      // longer name it.
      if (a.poses.empty()) identities.erase(edit.idA);
      if (b.poses.empty()) identities.erase(edit.idB);
      return true;
    }
    case TrackEdit::Split: {
      const auto at = a.poses.lower_bound(edit.frame);
      // At begin nothing would stay behind, at end nothing would move; either way one half would
      // be empty.
      if (at == a.poses.begin() || at == a.poses.end()) {
        refuse(why, QObject::tr("Track %1 cannot be split at frame %2: it must have poses before "
                                "and from that frame.")
                        .arg(edit.idA)
                        .arg(edit.frame));
        return false;
      }
      edit.idB = nextId++;
      Identity& part = identities[edit.idB];
      part.modelIndex = a.modelIndex;
      part.poses.insert(at, a.poses.end());
      a.poses.erase(at, a.poses.end());
      return true;
    }
    case TrackEdit::Delete:
      identities.erase(edit.idA);
      return true;
    case TrackEdit::ChangeKind:
      if (edit.modelIndex < 0) {
        refuse(why, QObject::tr("Choose the kind track %1 should have.").arg(edit.idA));
        return false;
      }
      a.modelIndex = edit.modelIndex;
      return true;
  }
  return false;
}

std::vector<TrackSummary> TrackCorrections::summaries() const {
  std::vector<TrackSummary> list;
  for (const auto& [id, identity] : current_) {
    // A track copied without poses leaves an identity with no first or last frame to read.
    if (identity.poses.empty()) continue;
    TrackSummary summary;
    summary.id = id;
    summary.modelIndex = identity.modelIndex;
    summary.firstFrame = identity.poses.begin()->first;
    summary.lastFrame = identity.poses.rbegin()->first;
    for (const auto& entry : identity.poses)
      if (entry.second.found) ++summary.framesFound;
    list.push_back(summary);
  }
  return list;
}

std::vector<std::unique_ptr<Track>> TrackCorrections::correctedTracks() const {
  std::vector<std::unique_ptr<Track>> tracks;
  for (const auto& [id, identity] : current_) {
    if (identity.poses.empty()) continue;
    const int first = identity.poses.begin()->first;
    auto track = std::make_unique<Track>(first, pcl::PointXYZRGB(), id);
    track->id = id;
    track->modelIndex = identity.modelIndex;
    track->startFrame = first;
    track->confirmed = true;
    track->poses.clear();
    track->lostPoseIndices.clear();
    const Eigen::Matrix4f* held = &identity.poses.begin()->second.pose;
    auto next = identity.poses.begin();
    // Visits each frame of the span because a Track stores its poses without gaps. Poses at frames
    // 10, 11 and 14 give five poses, where indices 2 and 3 repeat the pose of frame 11 and are
    // listed as lost; nextFrame becomes 15.
    for (int frame = first; frame <= identity.poses.rbegin()->first; ++frame) {
      const bool seen = next != identity.poses.end() && next->first == frame;
      if (seen) held = &next->second.pose;
      if (!seen || !next->second.found)
        track->lostPoseIndices.push_back(static_cast<int>(track->poses.size()));
      track->poses.push_back(*held);
      if (seen) ++next;
    }
    track->nextFrame = track->startFrame + static_cast<int>(track->poses.size());
    track->endFrame = track->nextFrame;
    tracks.push_back(std::move(track));
  }
  return tracks;
}

void TrackCorrections::writeCsv(std::ostream& out, const std::vector<QString>& modelNames) const {
  out << "edit,frame,id_a,id_b,kind\n";
  for (const TrackEdit& edit : edits_) {
    QString kind;
    if (edit.kind == TrackEdit::ChangeKind && edit.modelIndex >= 0 &&
        static_cast<std::size_t>(edit.modelIndex) < modelNames.size())
      kind = modelNames[static_cast<std::size_t>(edit.modelIndex)];
    out << editName(edit.kind) << ',';
    // Negative numbers mean unused and become empty fields: merging 5 into 2 without a frame
    // starts the line with merge,,2,5.
    if (edit.frame >= 0) out << edit.frame;
    out << ',' << edit.idA << ',';
    if (edit.idB >= 0) out << edit.idB;
    out << ',' << csvField(kind.toStdString()) << '\n';
  }
}
