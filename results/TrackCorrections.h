#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>
#include <QString>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

class Track;

// One correction a user made to the tracker's finished tracks. Frames are the frame numbers the
// window and tracks.csv show.
struct TrackEdit {
  enum Kind { Swap, Merge, Split, Delete, ChangeKind };
  Kind kind = Swap;
  int frame = -1;       // Swap and Split: from this frame on; -1 for the others
  int idA = -1;         // the track edited (Merge: the one that stays)
  int idB = -1;         // Swap: the other track; Merge: the track joining idA; Split: the new id
  int modelIndex = -1;  // ChangeKind: the new kind
};

// The name of an edit as corrections.csv writes it ("swap", "merge", "split", "delete", "kind").
const char* editName(TrackEdit::Kind kind);

// What the review panel lists of one identity.
struct TrackSummary {
  int id = 0;
  int modelIndex = 0;
  int firstFrame = 0;
  int lastFrame = 0;
  int framesFound = 0;
};

// Corrections of finished tracks: swap two identities from a frame on, merge two tracks, split
// one, delete one, change a kind; with undo and redo. The original tracks are copied once; the
// corrected ones are always the original with the edits applied in order, so undo is only
// forgetting the last edit and nothing can drift.
class TrackCorrections {
 public:
  // Copies the poses of every track given (the tracker's retired and live tracks).
  TrackCorrections(const std::vector<Track*>& retired, const std::vector<Track*>& live);
  ~TrackCorrections();

  // Applies edit to the corrected tracks, or refuses it with a sentence in *why (ids unknown,
  // a split at a track's first frame, ...). A split's new id is filled in. Clears the redo list.
  bool apply(TrackEdit edit, QString* why = nullptr);
  bool undo();
  bool redo();
  bool canUndo() const { return !edits_.empty(); }
  bool canRedo() const { return !undone_.empty(); }

  // The edits in force, in the order they were made.
  const std::vector<TrackEdit>& edits() const { return edits_; }

  // One entry per corrected track, by id.
  std::vector<TrackSummary> summaries() const;

  // The corrected tracks as tracks the result writers take; owned by the returned vector. A gap
  // a swap or merge left between two poses holds the pose before it, marked lost, as the tracker
  // writes an animal it did not see.
  std::vector<std::unique_ptr<Track>> correctedTracks() const;

  // corrections.csv: edit,frame,id_a,id_b,kind (the kind's model file name for a kind change).
  void writeCsv(std::ostream& out, const std::vector<QString>& modelNames) const;

 private:
  struct PoseAt {
    Eigen::Matrix4f pose;
    bool found = true;
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  };
  using Poses =
      std::map<int, PoseAt, std::less<int>, Eigen::aligned_allocator<std::pair<const int, PoseAt>>>;
  struct Identity {
    int modelIndex = 0;
    Poses poses;  // by frame
  };
  using Identities = std::map<int, Identity>;

  // Applies edit to identities; false with *why when it cannot be applied.
  bool applyTo(Identities& identities, int& nextId, TrackEdit& edit, QString* why) const;
  void replay();

  Identities original_;
  int originalNextId_ = 0;
  Identities current_;
  int nextId_ = 0;
  std::vector<TrackEdit> edits_;
  std::vector<TrackEdit> undone_;  // most recently undone last
};
