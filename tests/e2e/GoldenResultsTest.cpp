// Golden result sets: the KRD files that vantrel-batch writes for a handful of generated arenas,
// recorded as SHA-256 hashes. Work that must not move results (restructuring, speed-ups) keeps
// every hash; a change that moves results on purpose re-records them and says why in its commit.
//
// The arenas run through the real program, so the check holds whatever the engine's insides
// look like. To print the hashes of the current build: VANTREL_PRINT_GOLDEN=1 e2e_tests
// --gtest_filter='Golden*'.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <cstdlib>
#include <iostream>

#include "ArenaGenerator.h"
#include "KrdWriter.h"
#include "TempDir.h"

namespace {

std::vector<AntKind> threeKinds() {
  std::vector<AntKind> kinds = defaultKinds();
  // Between the two default kinds in file-name order, so kind index = model index still holds.
  kinds.insert(kinds.begin() + 1, AntKind{"ant_green.png", cv::Vec3b(60, 160, 40), 34, 13});
  return kinds;
}

struct GoldenCase {
  const char* name;
  int ants;
  int kindCount;  // 1, 2 or 3
  bool mask;
  int resolution;
  const char* expected;  // SHA-256 of the seven KRD files, in the writer's order
};

ArenaSettings arenaFor(const GoldenCase& c) {
  ArenaSettings settings;
  settings.frameCount = 24;
  settings.seed = 7;
  settings.antCount = c.ants;
  settings.circularMask = c.mask;
  settings.kinds = threeKinds();
  settings.kinds.resize(static_cast<std::size_t>(c.kindCount));
  return settings;
}

QByteArray hashOfSet(const QString& folder, QString* missing) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const char* name : kKrdFileNames) {
    QFile file(folder + "/" + name);
    if (!file.open(QIODevice::ReadOnly)) {
      *missing = name;
      return {};
    }
    hash.addData(QByteArray(name) + '\0');
    hash.addData(file.readAll());
  }
  return hash.result().toHex();
}

}  // namespace

TEST(GoldenResults, KrdSetsOfGeneratedArenasKeepTheirHashes) {
  // Every key but the analysis resolution stays at the window's designed default.
  const GoldenCase cases[] = {
      {"one kind, 8 ants, 1/1", 8, 1, false, 1,
       "701b774c1457207c3d91e3612eb8374300de2355d73c9a8e23aa5855a97cda85"},
      {"two kinds, 20 ants, mask, 1/2", 20, 2, true, 2,
       "40e50af64c114e73ce2198b70f43ba2ab61c17eb72d0af260813f4a7edae3c49"},
      {"three kinds, 12 ants, 1/2", 12, 3, false, 2,
       "25eaea5d07b0a5b326039f0c716a828eccad2f316891bbc7af4f3f6579b301ec"},
      {"three kinds, 60 ants, mask, 1/4", 60, 3, true, 4,
       "9f16a2e6ebad04986962a96a12f4deed16ff858bdb10ffdc041baa39b0ba683c"},
  };
  const bool print = std::getenv("VANTREL_PRINT_GOLDEN") != nullptr;
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ArenaGenerator arena(arenaFor(c));
    std::string error;
    ASSERT_TRUE(arena.writeFolder(dir.fileStd("arena"), &error)) << error;
    {
      QSettings settings(dir.file("golden.ini"), QSettings::IniFormat);
      settings.setValue("resolutionAnal", c.resolution);
    }

    QStringList arguments{"--video",    dir.file("arena/video.avi"),
                          "--background", dir.file("arena/background.png"),
                          "--models",   dir.file("arena/models"),
                          "--settings", dir.file("golden.ini"),
                          "--out",      dir.path(),
                          "--name",     "set",
                          "--quiet"};
    if (c.mask) arguments << "--mask" << dir.file("arena/mask.png");
    QProcess batch;
    batch.start(VANTREL_BATCH_EXE, arguments);
    ASSERT_TRUE(batch.waitForFinished(600000));
    ASSERT_EQ(batch.exitCode(), 0) << batch.readAllStandardError().toStdString();

    QString missing;
    const QByteArray hash = hashOfSet(dir.file("set"), &missing);
    ASSERT_TRUE(missing.isEmpty()) << "missing " << missing.toStdString();
    // A golden set without rows would hash the same whatever the tracker did.
    ASSERT_GT(QFile(dir.file("set/id.krd")).size(), 0);
    if (print) std::cout << c.name << ": " << hash.toStdString() << '\n';
    EXPECT_EQ(hash.toStdString(), c.expected);
  }
}
