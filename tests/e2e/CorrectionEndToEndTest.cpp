// A user tracks a generated video in the window, corrects the tracks (a swap, a merge) and saves
// the corrected set: it lies beside the saved one, records its corrections, and the saved set is
// left as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "../app/WindowFixtures.h"
#include "E2EFixtures.h"
#include "TrackReview.h"

namespace {

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// tracks.csv as (frame, id) -> "x,y".
std::map<std::pair<int, int>, QString> positions(const QString& csv) {
  std::map<std::pair<int, int>, QString> rows;
  const QList<QByteArray> lines = contents(csv).split('\n');
  for (int i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].split(',');
    if (f.size() < 8) continue;
    rows[{f[0].toInt(), f[2].toInt()}] = QString::fromLatin1(f[4] + "," + f[5]);
  }
  return rows;
}

std::set<int> idsIn(const std::map<std::pair<int, int>, QString>& rows) {
  std::set<int> ids;
  for (const auto& row : rows) ids.insert(row.first.second);
  return ids;
}

QStringList setFiles(const QString& folder) {
  return QDir(folder).entryList(QDir::Files, QDir::Name);
}

}  // namespace

TEST(CorrectionEndToEnd, SwapMergeAndSaveWriteACorrectedSetBesideTheSavedOne) {
  windowtest::clearUserSettings();
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeSeparatedArena(dir, 4));

  Vantrel window;
  ASSERT_NO_FATAL_FAILURE(trackToTheEndAndSave(window, dir, "colony"));
  const QString saved = dir.file("colony");
  const auto original = positions(saved + "/tracks.csv");
  std::map<QString, QByteArray> savedBytes;
  for (const QString& name : setFiles(saved)) savedBytes[name] = contents(saved + "/" + name);

  // The finished run is listed for review.
  TrackReviewPanel* panel = window.reviewPanel;
  ASSERT_TRUE(panel->reviewing());
  auto* table = panel->findChild<QTableWidget*>("trackTable");
  ASSERT_GE(table->rowCount(), 3);
  // The three tracks found in most frames (columns: id, kind, first, last, frames found).
  std::vector<std::tuple<int, int, int>> byFound;  // frames found, id, first frame
  for (int row = 0; row < table->rowCount(); ++row)
    byFound.emplace_back(table->item(row, 4)->text().toInt(), table->item(row, 0)->text().toInt(),
                         table->item(row, 2)->text().toInt());
  std::sort(byFound.rbegin(), byFound.rend());
  const int a = std::get<1>(byFound[0]), b = std::get<1>(byFound[1]), c = std::get<1>(byFound[2]);

  // Selecting a track shows its first frame.
  ASSERT_TRUE(panel->selectTrack(a));
  EXPECT_EQ(window.ui.framesspinBox->value(), std::get<2>(byFound[0]));
  EXPECT_FALSE(window.ui.visualizationLabel->pixmap().isNull());

  // Swap a and b from frame 20 on, then merge c into a.
  window.ui.framesspinBox->setValue(20);
  ASSERT_TRUE(panel->chooseOtherTrack(b));
  panel->findChild<QPushButton*>("swapButton")->click();
  ASSERT_TRUE(panel->selectTrack(a));
  ASSERT_TRUE(panel->chooseOtherTrack(c));
  panel->findChild<QPushButton*>("mergeButton")->click();
  ASSERT_EQ(panel->corrections()->edits().size(), 2u)
      << window.statusBar()->currentMessage().toStdString();
  EXPECT_TRUE(panel->unsavedEdits());

  panel->findChild<QPushButton*>("saveCorrectedButton")->click();
  const QString corrected = dir.file("colony_corrected");
  EXPECT_EQ(
      window.statusBar()->currentMessage(),
      "Saved the corrected tracks (tracks.csv, the KRD files and corrections.csv) to " + corrected);
  EXPECT_FALSE(panel->unsavedEdits());

  EXPECT_EQ(
      QString::fromUtf8(contents(corrected + "/corrections.csv")),
      QString("edit,frame,id_a,id_b,kind\nswap,20,%1,%2,\nmerge,,%1,%3,\n").arg(a).arg(b).arg(c));
  for (const char* name : {"timestamp.krd", "timestamp_frames.krd", "type.krd", "id.krd",
                           "ximage.krd", "yimage.krd", "timage.krd", "tracks.csv", "settings.ini"})
    EXPECT_TRUE(QFileInfo::exists(corrected + "/" + name)) << name;

  // From frame 20 on, b is where a was and a where b was; c is gone.
  const auto fixed = positions(corrected + "/tracks.csv");
  EXPECT_EQ(idsIn(fixed).count(c), 0u);
  int compared = 0;
  for (const auto& [key, place] : original) {
    const auto [frame, id] = key;
    if (frame < 20 || (id != a && id != b)) continue;
    const int now = id == a ? b : a;
    ASSERT_TRUE(fixed.count({frame, now})) << "frame " << frame << " id " << now;
    EXPECT_EQ(fixed.at({frame, now}), place) << "frame " << frame;
    ++compared;
  }
  EXPECT_GT(compared, 20);
  // Before frame 20 the tracks are as saved.
  for (const auto& [key, place] : original)
    if (key.first < 20 && key.second == b) {
      EXPECT_EQ(fixed.at(key), place);
    }

  // The saved set is untouched, file for file.
  EXPECT_EQ(setFiles(saved).size(), savedBytes.size());
  for (const auto& [name, bytes] : savedBytes)
    EXPECT_TRUE(contents(saved + "/" + name) == bytes) << name.toStdString() << " changed";
  EXPECT_FALSE(QFileInfo::exists(saved + "/corrections.csv"));
}
