/*
 * Prepares a new folder next to the target and swaps the two with a single rename. problem_ ties
 * the steps together: the constructor sets it, usable() reports it, and commit() works it out
 * again just before the swap and refuses while it is set. Callers fill path() between construction
 * and commit(). Without a successful commit the destructor deletes the staging folder.
 */
#include "AtomicFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

AtomicFolder::Hook afterExchange = nullptr;

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

QString systemReason(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

QString stagingPrefix(const QFileInfo& target) {
  return QStringLiteral(".%1.new-").arg(target.fileName());
}

// Why the target cannot be replaced as a whole, or empty when it can.
QString problemWith(const QString& target, const QStringList& ownNames) {
  const QFileInfo info(target);
  if (!info.exists()) return QString();
  if (!info.isDir() || info.isSymLink())
    return QStringLiteral("%1 is not a folder of its own").arg(target);
  // A folder made read-only is kept so: replacing it whole would not need its permission.
  if (!info.isWritable()) return QStringLiteral("%1 is not writable").arg(target);
  // One foreign entry, hidden ones included, is enough to refuse, because commit() deletes the
  // whole earlier folder after the exchange.
  const QFileInfoList entries =
      QDir(target).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries)
    if (!entry.isFile() || entry.isSymLink() || !ownNames.contains(entry.fileName()))
      return QStringLiteral("%1 holds %2, which is not a file of the set")
          .arg(target, entry.fileName());
  return QString();
}

void syncFolder(const QString& folder) {
  const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void AtomicFolder::setAfterExchangeHook(Hook hook) { afterExchange = hook; }

AtomicFolder::AtomicFolder(QString target, QStringList ownNames)
    : target_(QDir::cleanPath(std::move(target))), ownNames_(std::move(ownNames)) {
  problem_ = problemWith(target_, ownNames_);
  if (!problem_.isEmpty()) return;
  const QFileInfo info(target_);
  // The staging folder shares the target's parent because a rename cannot cross file systems.
  // mkdtemp writes the chosen characters over the six X's, so pattern holds the real name
  // afterwards.
  QByteArray pattern = nativePath(info.absolutePath() + "/" + stagingPrefix(info) + "XXXXXX");
  if (::mkdtemp(pattern.data()))
    staging_ = QFile::decodeName(pattern);
  else
    problem_ = QStringLiteral("could not make a folder beside %1: %2")
                   .arg(target_, systemReason(errno));
}

AtomicFolder::~AtomicFolder() {
  if (!committed_ && !staging_.isEmpty()) QDir(staging_).removeRecursively();
}

bool AtomicFolder::usable(QString* why) const {
  if (why) *why = problem_;
  return problem_.isEmpty();
}

bool AtomicFolder::commit(QString* why) {
  if (!usable(why)) return false;
  // Checked again: the folder may have changed while the new files were written.
  problem_ = problemWith(target_, ownNames_);
  if (!usable(why)) return false;
  // Contents are flushed before the exchange; otherwise a power cut could leave the target's name
  // on files whose data never reached the disk.
  for (const QFileInfo& file : QDir(staging_).entryInfoList(QDir::Files | QDir::Hidden)) {
    const int fd = ::open(nativePath(file.filePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  syncFolder(staging_);
  const QByteArray from = nativePath(staging_);
  const QByteArray to = nativePath(target_);
  const bool exists = QFileInfo::exists(target_);
  // An exchange needs both paths to exist. For a new target, RENAME_NOREPLACE makes the call fail
  // if something has appeared there since the check, instead of replacing it.
  const int flags = exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags) != 0) {
    if (why)
      *why = QStringLiteral("could not put the new %1 in place: %2")
                 .arg(target_, systemReason(errno));
    return false;
  }
  // From here the result is success, whatever becomes of the parent's flush or the removal below.
  committed_ = true;
  syncFolder(QFileInfo(target_).absolutePath());
  if (afterExchange) afterExchange();
  // The earlier folder now stands under the staging name.
  if (exists) QDir(staging_).removeRecursively();
  return true;
}

// Call this before constructing an AtomicFolder for the same target: a staging folder in use has
// the same kind of name as a leftover.
void AtomicFolder::removeLeftovers(const QString& target) {
  const QFileInfo info(QDir::cleanPath(target));
  QDir parent(info.absolutePath());
  const QStringList leftovers =
      parent.entryList({stagingPrefix(info) + "*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  // The wildcard filter ignores case, so each name is compared again literally. For target "run",
  // ".run.new-a1B2c3" has 9 + 6 characters and is removed, while ".run.new-backup1" has one too
  // many and stays.
  for (const QString& leftover : leftovers) {
    // Exactly the names mkdtemp gives: the prefix and six characters.
    if (!leftover.startsWith(stagingPrefix(info)) || leftover.size() != stagingPrefix(info).size() + 6)
      continue;
    QDir(parent.filePath(leftover)).removeRecursively();
  }
}
