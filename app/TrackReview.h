#pragma once

#include <QWidget>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "TrackCorrections.h"
#include "TrackLinking.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class Track;

// The review of a finished run (the "Tracks" page): every identity with its kind, first and last frame and the
// frames it was found in, and the corrections a user makes to them (swap, merge, split, delete,
// change kind, undo, redo). The edits live in a TrackCorrections; the panel knows no window.
class TrackReviewPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TrackReviewPanel(QWidget* parent = nullptr);
  ~TrackReviewPanel() override;

  // Starts a review of these tracks (copied), with the models' names as the kinds.
  void review(const std::vector<Track*>& retired, const std::vector<Track*>& live,
              const QStringList& kindNames);
  // The junctions where linking decided identity: each identity shows how many of its own are
  // uncertain, and the uncertain ones are listed by frame for the user to look at first. An
  // empty list (no linking) hides both.
  void setJunctions(const std::vector<Junction>& junctions);
  // The uncertain junctions as listed, in order.
  const std::vector<Junction>& uncertainJunctions() const { return uncertain_; }
  // Shows the frame of the listed uncertain junction at index (as a click on it does).
  void showUncertainJunction(int index);
  // Ends the review: the list empties and the controls wait for a finished run.
  void clear();
  bool reviewing() const { return corrections_ != nullptr; }
  // Whether edits were made since the review started or was last saved.
  bool unsavedEdits() const { return reviewing() && corrections_->edits().size() != savedEdits_; }
  void markSaved() { savedEdits_ = corrections_ ? corrections_->edits().size() : 0; }

  const TrackCorrections* corrections() const { return corrections_.get(); }
  // The frame swaps and splits start at: the window's current frame.
  void setCurrentFrame(int frame) { currentFrame_ = frame; }

  // The edit buttons, for the window's tests and for keyboard users.
  void swapSelected();
  void mergeSelected();
  void splitSelected();
  void deleteSelected();
  void changeKindOfSelected();
  void undo();
  void redo();
  // Selects the row of the track id (and with it the first track of an edit).
  bool selectTrack(int id);
  // The second track of a swap or merge.
  bool chooseOtherTrack(int id);

 signals:
  // The user selected a track: the display should show this frame.
  void frameChosen(int frame);
  // The corrected tracks changed.
  void tracksChanged();
  void saveRequested();
  // A sentence for the status bar (a refused edit, what an edit did).
  void message(const QString& text);

 private:
  void apply(const TrackEdit& edit, const QString& done);
  void refresh();
  int selectedId() const;
  int otherId() const;

  std::unique_ptr<TrackCorrections> corrections_;
  std::size_t savedEdits_ = 0;
  QStringList kindNames_;
  int currentFrame_ = 0;
  QTableWidget* table_ = nullptr;
  QComboBox* other_ = nullptr;
  QComboBox* kind_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* junctionsLabel_ = nullptr;
  QListWidget* junctionList_ = nullptr;
  std::vector<Junction> uncertain_;
  std::vector<QPushButton*> editButtons_;
  QPushButton* undo_ = nullptr;
  QPushButton* redo_ = nullptr;
  QPushButton* save_ = nullptr;
};
