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
  // Keys written beside the resolution, "key=value" separated by blanks.
  const char* keys = "";
  int frames = 24;
};

ArenaSettings arenaFor(const GoldenCase& c) {
  ArenaSettings settings;
  settings.frameCount = c.frames;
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

// Runs vantrel-batch on the case's arena and compares the hash of its KRD set.
void expectGoldenHash(const GoldenCase& c) {
  SCOPED_TRACE(c.name);
  const bool print = std::getenv("VANTREL_PRINT_GOLDEN") != nullptr;
  TempDir dir;
  const ArenaGenerator arena(arenaFor(c));
  std::string error;
  ASSERT_TRUE(arena.writeFolder(dir.fileStd("arena"), &error)) << error;
  {
    QSettings settings(dir.file("golden.ini"), QSettings::IniFormat);
    settings.setValue("resolutionAnal", c.resolution);
    for (const QString& pair : QString(c.keys).split(' ', Qt::SkipEmptyParts))
      settings.setValue(pair.section('=', 0, 0), pair.section('=', 1).toInt());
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
  if (print)
    std::cout << c.name << ": " << hash.toStdString() << "\n  "
              << batch.readAllStandardOutput().toStdString();
  EXPECT_EQ(hash.toStdString(), c.expected);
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
  for (const GoldenCase& c : cases) expectGoldenHash(c);
}

TEST(GoldenResults, KrdSetsWithTheIdentityRulesKeepTheirHashes) {
  // The rules the suggested settings switch on, on the whole frame and with local search, with
  // every other identity key as well: a restructuring of the frame cycle must keep all of them.
  const char* rules = "predict=1 headtail=1 reacquire=1 birthgroups=1 shareblobs=1 "
                      "stitchgap=8 stitchdist=40 trackdeath=6";
  const std::string local = std::string(rules) + " localsearch=1";
  const std::string localRecheck = local + " recheckid=5";
  const std::string wholeRecheck = std::string(rules) + " recheckid=5";
  const GoldenCase cases[] = {
      {"identity rules, local search, two kinds, 20 ants, mask, 1/2", 20, 2, true, 2,
       "8be93bcc07c986a25999c3d5384493deefe2be33c8e353c75ff078ac6e14509d", local.c_str(), 40},
      {"identity rules, local search, recheck, three kinds, 12 ants, 1/2", 12, 3, false, 2,
       "f9b83a596397baced258db8a1693170074ac937ccd583f8cab321f89be59f4d4", localRecheck.c_str(),
       40},
      {"identity rules, whole frame, recheck, three kinds, 12 ants, 1/2", 12, 3, false, 2,
       "27b75618a0feecda788b3d127d9a880f934014644d7385c44fe3aaf61bb9c37d", wholeRecheck.c_str(),
       40},
      {"identity rules, local search, recheck, three kinds, 60 ants, mask, 1/4", 60, 3, true, 4,
       "ee385818a3226a222c842148319a11870d33347cceb8bf9562051274170a3f1e", localRecheck.c_str(),
       40},
      {"identity rules, whole frame, three kinds, 60 ants, mask, 1/4", 60, 3, true, 4,
       "b1d43918255cfe306c740f30039cf4ed9544e7f10f93c5808d66867654d484a9", rules, 40},
      {"one animal per kind, local search, three kinds, 3 ants, 1/1", 3, 3, false, 1,
       "3ab090be25713d7dd4b714f3c3b16d2c61f5f02bc02fc83d70acd734d09e1844",
       "localsearch=1 duplicatetypes=0 recheckid=4 predict=1 headtail=1", 40},
  };
  for (const GoldenCase& c : cases) expectGoldenHash(c);
}
