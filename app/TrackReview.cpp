/*
 * Lists the tracks of a run in a table and turns button clicks into corrections on them. The
 * constructor builds the widgets, review fills them from a new TrackCorrections, and clear drops
 * it again. The edit methods pack the selected id, and where needed the second id, the current
 * frame or the kind, into a TrackEdit for apply, which rebuilds the view through refresh once the
 * edit is accepted. The widgets themselves hold the selection, so refresh reads the ids before it
 * refills them. Frames to show, save requests and status texts leave as signals.
 */
#include "TrackReview.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "Track.h"

namespace {

// The order is that of the header labels and tips in the constructor. kColumns comes last and so
// equals the number of columns, 6.
enum Column { kId, kKind, kFirst, kLast, kFound, kUncertain, kColumns };

// Stores the value as a number, not as text, so that selectedId and selectTrack can read an id
// back with toInt. The flags leave out Qt::ItemIsEditable: a cell can be selected but not typed
// into.
QTableWidgetItem* cell(int value) {
  auto* item = new QTableWidgetItem;
  item->setData(Qt::DisplayRole, value);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

QTableWidgetItem* cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

}  // namespace

TrackReviewPanel::TrackReviewPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("trackReviewPage"));
  QWidget* body = this;
  auto* layout = new QVBoxLayout(body);

  hint_ = new QLabel(tr("Pause or finish a run to review its tracks."), body);
  hint_->setWordWrap(true);
  layout->addWidget(hint_);

  table_ = new QTableWidget(0, kColumns, body);
  table_->setObjectName(QStringLiteral("trackTable"));
  table_->setHorizontalHeaderLabels(
      {tr("Id"), tr("Kind"), tr("First"), tr("Last"), tr("Found"), tr("Uncertain")});
  const char* headerTips[] = {"The track's id, as in the KRD files",
                              "The kind of animal",
                              "The first frame of the track",
                              "The last frame of the track",
                              "The frames the animal was found in",
                              "Junctions where the linking was unsure this is the same animal"};
  for (int column = 0; column < kColumns; ++column)
    table_->horizontalHeaderItem(column)->setToolTip(tr(headerTips[column]));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->setSortingEnabled(false);
  layout->addWidget(table_, 1);
  // Stays hidden until setJunctions receives junctions from linking.
  table_->setColumnHidden(kUncertain, true);

  junctionsLabel_ = new QLabel(tr("Uncertain junctions (look at these first):"), body);
  junctionsLabel_->setWordWrap(true);
  layout->addWidget(junctionsLabel_);
  junctionList_ = new QListWidget(body);
  junctionList_->setObjectName(QStringLiteral("uncertainJunctionList"));
  junctionList_->setToolTip(
      tr("Frames where the linking of identities was least sure; click one to show that frame"));
  junctionList_->setMaximumHeight(110);
  layout->addWidget(junctionList_);
  connect(junctionList_, &QListWidget::currentRowChanged, this,
          &TrackReviewPanel::showUncertainJunction);
  // Runs on a user's click and also when selectTrack changes the selection from code, unless the
  // table's signals are blocked as in refresh.
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
    const int row = table_->currentRow();
    // currentRow is -1 when there is no current cell, for example in an emptied table, and a cell
    // without an item gives null.
    if (row >= 0 && table_->item(row, kFirst))
      emit frameChosen(table_->item(row, kFirst)->data(Qt::DisplayRole).toInt());
  });

  auto* edits = new QGridLayout;
  other_ = new QComboBox(body);
  other_->setObjectName(QStringLiteral("otherTrackCombo"));
  other_->setToolTip(tr("The second track of a swap or a merge"));
  kind_ = new QComboBox(body);
  kind_->setObjectName(QStringLiteral("kindCombo"));
  kind_->setToolTip(tr("The kind the selected track should have"));

  // Makes a button whose click calls a method of this panel. The object name lets a button be
  // found with findChild.
  const auto button = [&](const char* name, const QString& text, const QString& tip,
                          void (TrackReviewPanel::*slot)()) {
    auto* b = new QPushButton(text, body);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    connect(b, &QPushButton::clicked, this, slot);
    return b;
  };
  QPushButton* swap = button("swapButton", tr("Swap from this frame"),
                             tr("From the current frame on, the selected track and the second "
                                "track exchange their poses"),
                             &TrackReviewPanel::swapSelected);
  QPushButton* merge = button("mergeButton", tr("Merge"),
                              tr("The second track's poses join the selected track where it has "
                                 "none; the second id disappears"),
                              &TrackReviewPanel::mergeSelected);
  QPushButton* split = button("splitButton", tr("Split at this frame"),
                              tr("The selected track's poses from the current frame on get a new "
                                 "id"),
                              &TrackReviewPanel::splitSelected);
  QPushButton* remove = button("deleteButton", tr("Delete"), tr("Removes the selected track"),
                               &TrackReviewPanel::deleteSelected);
  QPushButton* kind = button("changeKindButton", tr("Set kind"),
                             tr("Gives the selected track the kind chosen beside"),
                             &TrackReviewPanel::changeKindOfSelected);
  undo_ = button("undoButton", tr("Undo"), tr("Takes back the last correction"),
                 &TrackReviewPanel::undo);
  redo_ = button("redoButton", tr("Redo"), tr("Makes the correction taken back again"),
                 &TrackReviewPanel::redo);
  save_ = new QPushButton(tr("Save corrected set"), body);
  save_->setObjectName(QStringLiteral("saveCorrectedButton"));
  save_->setToolTip(
      tr("Writes the corrected tracks and corrections.csv as a new result set "
         "beside the saved one (name_corrected)"));
  // The panel writes no files: the click is passed on as a signal, and whoever saves calls
  // markSaved afterwards to reset unsavedEdits.
  connect(save_, &QPushButton::clicked, this, &TrackReviewPanel::saveRequested);

  edits->addWidget(new QLabel(tr("Second track"), body), 0, 0);
  edits->addWidget(other_, 0, 1);
  edits->addWidget(swap, 1, 0);
  edits->addWidget(merge, 1, 1);
  edits->addWidget(split, 2, 0);
  edits->addWidget(remove, 2, 1);
  edits->addWidget(kind_, 3, 0);
  edits->addWidget(kind, 3, 1);
  edits->addWidget(undo_, 4, 0);
  edits->addWidget(redo_, 4, 1);
  edits->addWidget(save_, 5, 0, 1, 2);
  layout->addLayout(edits);
  // Undo, redo and save are left out because refresh enables them by other conditions than whether
  // there are tracks to edit.
  editButtons_ = {swap, merge, split, remove, kind};

  // Must come last: clear touches the table, the lists, the labels and the buttons, which all have
  // to exist by now.
  clear();
}

TrackReviewPanel::~TrackReviewPanel() = default;

void TrackReviewPanel::review(const std::vector<Track*>& retired, const std::vector<Track*>& live,
                              const QStringList& kindNames) {
  corrections_ = std::make_unique<TrackCorrections>(retired, live);
  // unsavedEdits compares the number of edits with this count, so a new review starts at zero.
  savedEdits_ = 0;
  // Kinds are shown by name, without the file ending the model image has.
  kindNames_.clear();
  // completeBaseName cuts only the last ending: "large.ant.png" becomes "large.ant". The order is
  // kept, because a track's modelIndex is used as an index into this list.
  for (const QString& name : kindNames) kindNames_ << QFileInfo(name).completeBaseName();
  {
    const QSignalBlocker quiet(kind_);
    kind_->clear();
    kind_->addItems(kindNames_);
  }
  hint_->setText(
      tr("Select a track to see its first frame. Swaps and splits start at the frame "
         "shown in the frame box."));
  refresh();
}

// Keeps the uncertain junctions in uncertain_ in the same order as the rows of the list, so that a
// row number is also an index into uncertain_.
void TrackReviewPanel::setJunctions(const std::vector<Junction>& junctions) {
  uncertain_.clear();
  for (const Junction& j : junctions)
    if (j.uncertain()) uncertain_.push_back(j);
  // Without this, emptying and refilling the list could report a changed row and make the display
  // jump to another frame.
  const QSignalBlocker quiet(junctionList_);
  junctionList_->clear();
  for (const Junction& j : uncertain_) {
    QString text = tr("frame %1: id %2").arg(j.frame).arg(j.id);
    // A negative rivalId means no rival to name. Frame 120 with id 3 and rival 5 reads "frame 120:
    // id 3 (or id 5)"; with rival -1 it ends after "id 3".
    if (j.rivalId >= 0) text += tr(" (or id %1)").arg(j.rivalId);
    junctionList_->addItem(text);
  }
  // Tests all junctions, not just the uncertain ones: a linked run without a doubtful junction
  // still shows the column, filled with zeros, and an empty list.
  const bool linked = !junctions.empty();
  table_->setColumnHidden(kUncertain, !linked);
  junctionsLabel_->setVisible(linked);
  junctionList_->setVisible(linked);
  // The counts in the table come from uncertain_, so they are rebuilt; without a review there are
  // no corrections to read.
  if (corrections_) refresh();
}

void TrackReviewPanel::showUncertainJunction(int index) {
  // The list reports row -1 when it has no current row, and callers may pass an index of their
  // own.
  if (index < 0 || index >= static_cast<int>(uncertain_.size())) return;
  emit frameChosen(uncertain_[static_cast<std::size_t>(index)].frame);
}

void TrackReviewPanel::clear() {
  // Dropped before setJunctions, which would otherwise call refresh and fill the table again.
  corrections_.reset();
  setJunctions({});
  savedEdits_ = 0;
  table_->setRowCount(0);
  other_->clear();
  hint_->setText(tr("Pause or finish a run to review its tracks."));
  for (QPushButton* b : editButtons_) b->setEnabled(false);
  undo_->setEnabled(false);
  redo_->setEnabled(false);
  save_->setEnabled(false);
}

// Rebuilds the table, the second-track box and the button states from the corrections. It needs a
// review in progress, since corrections_ is used without a check.
void TrackReviewPanel::refresh() {
  // Both ids are read before the widgets are refilled. They are kept as ids, not rows, because an
  // edit can move a track to another row.
  const int keep = selectedId();
  const int keepOther = otherId();
  const std::vector<TrackSummary> list = corrections_->summaries();
  {
    // Blocked so that refilling the rows does not emit frameChosen and move the display away from
    // the frame the user is working at.
    const QSignalBlocker quiet(table_);
    table_->setRowCount(static_cast<int>(list.size()));
    for (int row = 0; row < static_cast<int>(list.size()); ++row) {
      const TrackSummary& s = list[static_cast<std::size_t>(row)];
      table_->setItem(row, kId, cell(s.id));
      // A model index outside the list of names is shown as a plain number.
      table_->setItem(row, kKind,
                      cell(s.modelIndex >= 0 && s.modelIndex < kindNames_.size()
                               ? kindNames_[s.modelIndex]
                               : QString::number(s.modelIndex)));
      table_->setItem(row, kFirst, cell(s.firstFrame));
      table_->setItem(row, kLast, cell(s.lastFrame));
      table_->setItem(row, kFound, cell(s.framesFound));
      table_->setItem(
          row, kUncertain,
          cell(static_cast<int>(std::count_if(uncertain_.begin(), uncertain_.end(),
                                              [&](const Junction& j) { return j.id == s.id; }))));
    }
  }
  {
    const QSignalBlocker quiet(other_);
    other_->clear();
    // The id is stored as item data beside its text; findData and otherId work on that data.
    for (const TrackSummary& s : list) other_->addItem(QString::number(s.id), s.id);
    const int at = other_->findData(keepOther);
    // If the track is gone, as after a merge, the box stays on its first entry.
    if (at >= 0) other_->setCurrentIndex(at);
  }
  if (keep >= 0) {
    // Selecting the row again is not a new choice by the user, so it must not send the display
    // back to the track's first frame.
    const QSignalBlocker quiet(table_);
    selectTrack(keep);
  }
  for (QPushButton* b : editButtons_) b->setEnabled(!list.empty());
  undo_->setEnabled(corrections_->canUndo());
  redo_->setEnabled(corrections_->canRedo());
  save_->setEnabled(true);
  emit tracksChanged();
}

int TrackReviewPanel::selectedId() const {
  const int row = table_->currentRow();
  // A table can have a current row while nothing is selected, so the selection is checked as well.
  // The result -1 makes apply refuse the edit.
  if (row < 0 || !table_->item(row, kId) || table_->selectedItems().isEmpty()) return -1;
  return table_->item(row, kId)->data(Qt::DisplayRole).toInt();
}

int TrackReviewPanel::otherId() const {
  return other_->currentIndex() >= 0 ? other_->currentData().toInt() : -1;
}

bool TrackReviewPanel::selectTrack(int id) {
  for (int row = 0; row < table_->rowCount(); ++row)
    if (table_->item(row, kId)->data(Qt::DisplayRole).toInt() == id) {
      table_->selectRow(row);
      return true;
    }
  return false;
}

bool TrackReviewPanel::chooseOtherTrack(int id) {
  const int at = other_->findData(id);
  if (at < 0) return false;
  other_->setCurrentIndex(at);
  return true;
}

// The common path of the edits: a missing selection or a refusal by TrackCorrections ends in a
// message and leaves the view as it was. Only an accepted edit refreshes the view and reports the
// text in done.
void TrackReviewPanel::apply(const TrackEdit& edit, const QString& done) {
  if (!corrections_) return;
  if (edit.idA < 0) {
    emit message(tr("Select a track in the list first."));
    return;
  }
  QString why;
  if (!corrections_->apply(edit, &why)) {
    emit message(why);
    return;
  }
  refresh();
  emit message(done);
}

void TrackReviewPanel::swapSelected() {
  // The text is an argument, so it is built before apply runs and names the tracks as they were
  // selected before refresh.
  apply({TrackEdit::Swap, currentFrame_, selectedId(), otherId()},
        tr("Tracks %1 and %2 swapped from frame %3 on.")
            .arg(selectedId())
            .arg(otherId())
            .arg(currentFrame_));
}

void TrackReviewPanel::mergeSelected() {
  // The selected track keeps its id and takes in the second one. The -1 fills the place of the
  // frame, as a merge has no starting frame.
  apply({TrackEdit::Merge, -1, selectedId(), otherId()},
        tr("Track %1 merged into track %2.").arg(otherId()).arg(selectedId()));
}

void TrackReviewPanel::splitSelected() {
  apply({TrackEdit::Split, currentFrame_, selectedId()},
        tr("Track %1 split at frame %2.").arg(selectedId()).arg(currentFrame_));
}

void TrackReviewPanel::deleteSelected() {
  apply({TrackEdit::Delete, -1, selectedId()}, tr("Track %1 deleted.").arg(selectedId()));
}

void TrackReviewPanel::changeKindOfSelected() {
  // The box is filled from kindNames_ in order, so its current index is the model index of the
  // kind. The second -1 stands where a swap or merge has its second track.
  apply({TrackEdit::ChangeKind, -1, selectedId(), -1, kind_->currentIndex()},
        tr("Track %1 is now of kind %2.").arg(selectedId()).arg(kind_->currentText()));
}

void TrackReviewPanel::undo() {
  // Does nothing, and sends no message, without a review or when there is no correction to take
  // back.
  if (corrections_ && corrections_->undo()) {
    refresh();
    emit message(tr("Last correction taken back."));
  }
}

void TrackReviewPanel::redo() {
  if (corrections_ && corrections_->redo()) {
    refresh();
    emit message(tr("Correction made again."));
  }
}
