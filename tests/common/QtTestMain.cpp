#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "FormResources.h"

// Every test binary runs inside one QApplication on the offscreen platform. The per-user
// settings store is redirected to the toolkit's test location, so no test touches a real
// user's settings.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  initFormResources();
  return RUN_ALL_TESTS();
}
