/*
 * Makes a folder named after the running test's suite and name, and deletes it recursively on
 * destruction unless VANTREL_KEEP_TEST_FILES holds a non-empty value.
 */
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TempDir::TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  QString name = "vantrel-test";
  if (info) name = QString("%1-%2").arg(info->test_suite_name(), info->name());
  // Parameterised test names contain slashes, which would read as subfolders.
  name.replace('/', '_');
  QTemporaryDir tmp(QDir::tempPath() + "/" + name + "-XXXXXX");
  // The local QTemporaryDir would otherwise delete the folder when this constructor ends; the
  // destructor removes it instead.
  tmp.setAutoRemove(false);
  path_ = tmp.path();
}

TempDir::~TempDir() {
  if (!path_.isEmpty() && qEnvironmentVariableIsEmpty("VANTREL_KEEP_TEST_FILES"))
    QDir(path_).removeRecursively();
}

std::string TempDir::fileStd(const QString& name) const {
  return QFile::encodeName(file(name)).toStdString();
}
