// A user tracks a generated video, saves the set, and later opens it in a new window with
// Open Results: the Tracks page lists the same identities, shows the video's frames, and a
// correction saved from there gives a corrected set beside the saved one, which stays untouched.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <map>
#include <vector>

#include "../app/WindowFixtures.h"
#include "E2EFixtures.h"
#include "OpenedReview.h"
#include "TrackReview.h"

namespace {

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The rows of the track table: id, kind, first frame, frames found. (The last frame of a run's
// track counts the frames it was held lost at its end, which a set without held rows leaves out.)
std::vector<QStringList> tableRows(TrackReviewPanel* panel) {
  auto* table = panel->findChild<QTableWidget*>("trackTable");
  std::vector<QStringList> rows;
  for (int row = 0; row < table->rowCount(); ++row) {
    QStringList cells;
    for (int column : {0, 1, 2, 4}) cells << table->item(row, column)->text();
    rows.push_back(cells);
  }
  return rows;
}

// tracks.csv rows by id, without the header: frame, time_ms, id, kind, x, y, heading_rad, found
// (the linked set's id_confidence is not carried into a corrected one).
std::map<int, QList<QByteArray>> rowsById(const QString& csv) {
  std::map<int, QList<QByteArray>> rows;
  const QList<QByteArray> lines = contents(csv).split('\n');
  for (int i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].split(',');
    if (fields.size() >= 8) rows[fields[2].toInt()] << fields.mid(0, 8).join(',');
  }
  return rows;
}

}  // namespace

TEST(OpenResultsEndToEnd, ASavedSetIsOpenedCorrectedAndSavedBesideItself) {
  windowtest::clearUserSettings();
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeSeparatedArena(dir, 4));

  std::vector<QStringList> listedAfterRun;
  {
    Vantrel window;
    ASSERT_NO_FATAL_FAILURE(trackToTheEndAndSave(window, dir, "colony"));
    listedAfterRun = tableRows(window.reviewPanel);
  }
  const QString saved = dir.file("colony");
  ASSERT_TRUE(QFileInfo::exists(saved + "/summary.csv"));
  std::map<QString, QByteArray> savedBytes;
  for (const QString& name : QDir(saved).entryList(QDir::Files))
    savedBytes[name] = contents(saved + "/" + name);

  // A new window, as on another day.
  windowtest::DialogAnswers dialogs;
  Vantrel window;
  dialogs.answer(saved);
  window.findChild<QAction*>("actionOpen_Results")->trigger();
  TrackReviewPanel* panel = window.reviewPanel;
  ASSERT_TRUE(panel->reviewing()) << window.statusBar()->currentMessage().toStdString();
  EXPECT_EQ(tableRows(panel), listedAfterRun);
  ASSERT_GE(listedAfterRun.size(), 2u);
  // The set was linked (the demo settings): its junctions are listed when uncertain ones exist.
  EXPECT_TRUE(window.openedReview()->set.hasJunctions);

  // The set's video is found through its settings.ini: selecting a track shows its first frame.
  const int kept = listedAfterRun[0][0].toInt(), removed = listedAfterRun[1][0].toInt();
  ASSERT_TRUE(panel->selectTrack(kept));
  EXPECT_EQ(window.ui.framesspinBox->value(), listedAfterRun[0][2].toInt());
  EXPECT_FALSE(window.ui.visualizationLabel->pixmap().isNull());

  ASSERT_TRUE(panel->selectTrack(removed));
  panel->findChild<QPushButton*>("deleteButton")->click();
  panel->findChild<QPushButton*>("saveCorrectedButton")->click();
  const QString corrected = dir.file("colony_corrected");
  EXPECT_EQ(
      window.statusBar()->currentMessage(),
      "Saved the corrected tracks (tracks.csv, the KRD files and corrections.csv) to " + corrected);
  EXPECT_FALSE(panel->unsavedEdits());
  EXPECT_EQ(
      contents(corrected + "/corrections.csv"),
      QByteArray("edit,frame,id_a,id_b,kind\ndelete,,") + QByteArray::number(removed) + ",,\n");

  // Every other identity keeps its rows (times, positions, headings, kinds, found).
  const auto before = rowsById(saved + "/tracks.csv"), after = rowsById(corrected + "/tracks.csv");
  EXPECT_EQ(after.count(removed), 0u);
  EXPECT_EQ(after.size(), before.size() - 1);
  for (const auto& [id, rows] : before)
    if (id != removed) {
      EXPECT_EQ(after.at(id), rows) << "id " << id;
    }
  EXPECT_EQ(contents(corrected + "/settings.ini"), contents(saved + "/settings.ini"));
  for (const char* name : {"timestamp.krd", "id.krd", "summary.csv"})
    EXPECT_TRUE(QFileInfo::exists(corrected + "/" + name)) << name;

  // The saved set is untouched, file for file.
  EXPECT_EQ(QDir(saved).entryList(QDir::Files).size(), static_cast<int>(savedBytes.size()));
  for (const auto& [name, bytes] : savedBytes)
    EXPECT_TRUE(contents(saved + "/" + name) == bytes) << name.toStdString() << " changed";
}
