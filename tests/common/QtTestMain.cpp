#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

#include "FormResources.h"

// Every test binary runs inside one QApplication on the offscreen platform. The per-user
// settings store lives in a temporary home folder of this process alone: test mode keeps the
// toolkit away from a real user's settings, and the folder keeps two test processes that run at
// once (two builds, ctest -j) from clearing or reading each other's store.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vantrel-test-home-XXXXXX"));
  if (!home.isValid()) {
    std::fprintf(stderr, "cannot create a temporary home folder for the settings store\n");
    return 1;
  }
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
  QStandardPaths::setTestModeEnabled(true);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  initFormResources();
  return RUN_ALL_TESTS();
}
