#pragma once

#include <string>

#include <QString>

// A temporary folder named after the running test, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the folder, without a trailing slash.
  QString path() const { return path_; }
  // Path of an entry inside the folder.
  QString file(const QString& name) const { return path_ + "/" + name; }
  std::string fileStd(const QString& name) const;

 private:
  QString path_;
};
