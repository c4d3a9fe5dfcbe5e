#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Writes a set of files into one folder so that a reader never sees a half-written set: each
// file is first written under a temporary name in the same folder, and only when every file of
// the set is complete are they renamed into place. A set that fails (or is destroyed without
// commit) removes its temporaries and leaves the files that were there before untouched.
//
// Writers open the temporaries themselves (std::ofstream, FILE*, QSettings), so any writer can
// take part. The folder must exist.
class AtomicFileSet {
 public:
  explicit AtomicFileSet(QString folder);
  ~AtomicFileSet();
  AtomicFileSet(const AtomicFileSet&) = delete;
  AtomicFileSet& operator=(const AtomicFileSet&) = delete;

  // Creates an empty temporary file that becomes folder/fileName on commit and returns its path;
  // an empty string when it cannot be created (the set has failed, see error()).
  QString reserve(const QString& fileName);

  // The path a file of the set will have once committed.
  QString finalPath(const QString& fileName) const;

  // Marks the set as failed because a writer could not complete fileName; commit() will refuse.
  void fail(const QString& fileName, const QString& reason);

  // Flushes every temporary to disk and renames each into place. Returns false, removing the
  // temporaries and keeping the earlier files, when the set has failed or any step fails.
  bool commit();

  bool failed() const { return !failedPath_.isEmpty(); }

  // Removes from folder the temporaries of these file names that a killed set left behind.
  static void removeLeftoverTemporaries(const QString& folder, const QStringList& fileNames);

  // The rename the commit uses (std::rename by default). Tests replace it to make a rename fail
  // in the middle of a commit; an empty function restores the default.
  using RenameFunction = int (*)(const char* from, const char* to);
  static void setRenameFunction(RenameFunction function);
  // "could not write <path>: <reason>", empty while nothing has failed.
  QString error() const;
  QString failedPath() const { return failedPath_; }
  QString failureReason() const { return failureReason_; }

 private:
  struct Entry {
    QString fileName;
    QString temporary;
    QString previous;       // hard link to the file this entry replaces, while a commit runs
    bool replaces = false;  // a file of that name existed when the commit began
  };

  void setFailure(const QString& path, const QString& reason);
  void removeTemporaries();
  void keepPreviousFiles();
  void restorePreviousFiles(std::size_t replaced);
  void dropPreviousFiles();

  QString folder_;
  std::vector<Entry> entries_;
  QString failedPath_;
  QString failureReason_;
  bool committed_ = false;
};
