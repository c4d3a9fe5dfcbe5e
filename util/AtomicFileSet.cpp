#include "AtomicFileSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

QString systemReason(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

AtomicFileSet::RenameFunction renameFunction = &std::rename;

}  // namespace

void AtomicFileSet::setRenameFunction(RenameFunction function) {
  renameFunction = function ? function : &std::rename;
}

AtomicFileSet::AtomicFileSet(QString folder) : folder_(std::move(folder)) {}

void AtomicFileSet::removeLeftoverTemporaries(const QString& folder, const QStringList& fileNames) {
  const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
  // The names reserve() gives: "." + file name + "." + six hexadecimal digits + ".tmp".
  const QRegularExpression temporary(QStringLiteral("^\\.(.+)\\.[0-9a-f]{6}\\.tmp$"));
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
    const QRegularExpressionMatch match = temporary.match(entry);
    if (match.hasMatch() && fileNames.contains(match.captured(1))) QFile::remove(dir.filePath(entry));
  }
}

AtomicFileSet::~AtomicFileSet() {
  if (!committed_) removeTemporaries();
}

QString AtomicFileSet::finalPath(const QString& fileName) const {
  return folder_.isEmpty() ? fileName : folder_ + "/" + fileName;
}

QString AtomicFileSet::reserve(const QString& fileName) {
  if (failed()) return {};
  // The temporary lives in the target folder so that the final rename never crosses file
  // systems; the leading dot keeps it out of ordinary folder listings.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QString suffix = QString::number(QRandomGenerator::global()->generate() & 0xffffffu, 16)
                               .rightJustified(6, '0');
    const QString temporary = finalPath("." + fileName + "." + suffix + ".tmp");
    const int fd =
        ::open(nativePath(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      entries_.push_back({fileName, temporary});
      return temporary;
    }
    if (errno != EEXIST) {
      setFailure(finalPath(fileName), systemReason(errno));
      return {};
    }
  }
  setFailure(finalPath(fileName), QStringLiteral("no free temporary name"));
  return {};
}

void AtomicFileSet::fail(const QString& fileName, const QString& reason) {
  setFailure(finalPath(fileName), reason);
}

bool AtomicFileSet::commit() {
  if (committed_) return true;
  if (!failed()) {
    // Everything that could stop a rename is checked before the first one, so that a set is
    // either replaced as a whole or not at all.
    for (const Entry& entry : entries_) {
      const QByteArray target = nativePath(finalPath(entry.fileName));
      struct stat info {};
      if (::stat(target.constData(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        setFailure(finalPath(entry.fileName), systemReason(EISDIR));
        break;
      }
      if (::access(target.constData(), W_OK) != 0) {
        setFailure(finalPath(entry.fileName), systemReason(errno));
        break;
      }
    }
  }
  // A full disk may only show when the data reaches it, so each file is flushed before any
  // rename: a failure here still leaves the earlier set.
  for (const Entry& entry : entries_) {
    if (failed()) break;
    const int fd = ::open(nativePath(entry.temporary).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) setFailure(finalPath(entry.fileName), systemReason(errno));
    if (fd >= 0) ::close(fd);
  }
  if (failed()) {
    removeTemporaries();
    return false;
  }
  // Renames cannot all happen at once: the files they replace are kept under a second name
  // until every rename has succeeded, so that a failure half-way puts the earlier set back.
  keepPreviousFiles();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (renameFunction(nativePath(entry.temporary).constData(),
                       nativePath(finalPath(entry.fileName)).constData()) != 0) {
      setFailure(finalPath(entry.fileName), systemReason(errno));
      restorePreviousFiles(i);
      removeTemporaries();
      return false;
    }
    entry.temporary.clear();
  }
  dropPreviousFiles();
  const int folderFd =
      ::open(nativePath(folder_.isEmpty() ? QStringLiteral(".") : folder_).constData(),
             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  committed_ = true;
  return true;
}

QString AtomicFileSet::error() const {
  if (!failed()) return {};
  return QStringLiteral("could not write %1: %2").arg(failedPath_, failureReason_);
}

void AtomicFileSet::setFailure(const QString& path, const QString& reason) {
  if (failed()) return;  // the first failure is the one worth reporting
  failedPath_ = path;
  failureReason_ = reason;
}

void AtomicFileSet::removeTemporaries() {
  for (Entry& entry : entries_) {
    if (!entry.temporary.isEmpty()) ::unlink(nativePath(entry.temporary).constData());
    entry.temporary.clear();
  }
}

void AtomicFileSet::keepPreviousFiles() {
  for (Entry& entry : entries_) {
    const QByteArray target = nativePath(finalPath(entry.fileName));
    entry.replaces = ::access(target.constData(), F_OK) == 0;
    if (!entry.replaces) continue;
    // A file system without hard links (some removable drives) still gets the set, only
    // without the way back.
    const QString previous = entry.temporary + ".previous";
    if (::link(target.constData(), nativePath(previous).constData()) == 0)
      entry.previous = previous;
  }
}

void AtomicFileSet::restorePreviousFiles(std::size_t replaced) {
  for (std::size_t i = 0; i < replaced; ++i) {
    Entry& entry = entries_[i];
    const QByteArray target = nativePath(finalPath(entry.fileName));
    if (!entry.replaces) {
      ::unlink(target.constData());  // the file did not exist before this commit
    } else if (!entry.previous.isEmpty() &&
               std::rename(nativePath(entry.previous).constData(), target.constData()) == 0) {
      entry.previous.clear();
    }
  }
  dropPreviousFiles();
}

void AtomicFileSet::dropPreviousFiles() {
  for (Entry& entry : entries_) {
    if (!entry.previous.isEmpty()) ::unlink(nativePath(entry.previous).constData());
    entry.previous.clear();
  }
}
