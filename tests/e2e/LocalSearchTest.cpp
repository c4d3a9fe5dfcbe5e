#include <gtest/gtest.h>

#include <QFile>
#include <memory>
#include <string>

#include "E2EFixtures.h"
#include "KrdWriter.h"
#include "SettingsSuggestion.h"
#include "ResultSet.h"

// Local search (the localsearch key): tracks register onto the detections within their reach,
// and tracks whose reaches do not meet update at the same time.

namespace {

// The seven KRD files of one run, concatenated.
QByteArray krdBytes(const QString& folder) {
  QByteArray all;
  for (const char* name : kKrdFileNames) {
    QFile file(folder + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    all += QByteArray(name) + '\0' + file.readAll();
  }
  return all;
}

QByteArray trackWithThreads(ArenaRun& arena, int threads, const char* name) {
  arena.options.updateThreads = threads;
  const auto tracker = arena.track(arena.generator.settings().circularMask);
  QString error;
  EXPECT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), name, {}, &error)) << error.toStdString();
  return krdBytes(arena.dir.file(QStringLiteral("out/") + name));
}

}  // namespace

TEST(LocalSearch, TracksUpdatedTogetherGiveTheResultsOfOneAtATime) {
  const struct {
    const char* name;
    int shareBlobs;
    int allowDuplicateTypes;
  } cases[] = {{"demo keys", 0, 1}, {"shared blobs", 1, 1}, {"one track per kind", 0, 0}};
  ArenaSettings settings;
  settings.frameCount = 60;
  settings.antCount = 40;
  settings.circularMask = true;
  ArenaRun arena(settings);
  ASSERT_TRUE(arena.written) << arena.writeError;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(arena.useDemoSettings());
    arena.options.localSearch = 1;
    arena.options.shareBlobs = c.shareBlobs;
    arena.options.allowDuplicateTypes = c.allowDuplicateTypes;
    const QByteArray one = trackWithThreads(arena, 1, "one");
    const QByteArray two = trackWithThreads(arena, 2, "two");
    EXPECT_GT(one.size(), 7 * 64) << "tracks were written";
    EXPECT_TRUE(one == two);
  }
}

// Local search settles ties between equally near detections differently, so its results may
// move; they must not get worse. A scene with three kinds, crossings and meetings.
TEST(LocalSearch, TracksAsWellAsTheWholeFrameSearch) {
  constexpr int kFrames = 150;
  ArenaSettings settings;
  ASSERT_TRUE(sceneSettings("kinds3", &settings));
  settings.frameCount = kFrames;
  ArenaRun arena(settings);
  ASSERT_TRUE(arena.written) << arena.writeError;
  const SettingsSuggestion suggestion =
      suggestSettings({arena.video(), arena.background(), QString(), arena.models()});
  ASSERT_TRUE(suggestion.problems.isEmpty()) << suggestion.problems.join("; ").toStdString();

  EvalResult scored[2];
  for (int local : {0, 1}) {
    arena.options = suggestion.options;
    arena.options.localSearch = local;
    const auto tracker = arena.track(false);
    QString error;
    const QString name = QStringLiteral("local%1").arg(local);
    ASSERT_TRUE(writeResultSet(*tracker, arena.dir.file("out/"), name, {}, &error)) << error.toStdString();
    scored[local] = scoreAgainstTruth(arena, arena.dir.fileStd("out/" + name), kFrames);
  }
  EXPECT_GE(scored[0].mota, 0.9) << "the whole-frame search tracks this scene";
  EXPECT_GE(scored[1].mota, scored[0].mota - 0.01);
  EXPECT_GE(scored[1].idf1, scored[0].idf1 - 0.02);
  EXPECT_GE(scored[1].kindAccuracy, scored[0].kindAccuracy - 0.01);
}
