#pragma once

#include <QString>
#include <QStringList>

// Replaces a whole folder at once: its new files are written into a hidden staging folder beside
// it (".NAME.new-XXXXXX"), which on commit takes the folder's place in one atomic exchange of
// directories (Linux's renameat2 with RENAME_EXCHANGE); the earlier folder, now under the
// staging name, is then removed. A reader, or a run killed at any moment, finds the earlier
// folder or the new one whole, never a mix, and files the new one does not hold do not survive
// into it. What a killed run leaves beside the folder is removed by removeLeftovers.
//
// Only a folder that holds nothing but files with the given names is replaced so: one that holds
// anything else (a folder of the user's, files of other programs) is never exchanged, and
// usable() says so beforehand.
class AtomicFolder {
 public:
  // target: the folder to replace (it need not exist); ownNames: the only files it may hold.
  AtomicFolder(QString target, QStringList ownNames);
  ~AtomicFolder();
  AtomicFolder(const AtomicFolder&) = delete;
  AtomicFolder& operator=(const AtomicFolder&) = delete;

  // Whether the target can be replaced as a whole: it does not exist, or it is a folder that
  // holds only files named in ownNames, and the staging folder could be made. When false,
  // *why says why not.
  bool usable(QString* why = nullptr) const;
  // The staging folder the new files go into.
  QString path() const { return staging_; }

  // Puts the staging folder in the target's place and removes the earlier folder. Returns false
  // with *why set, the target as it was, when the exchange is impossible (for example on a file
  // system without it).
  bool commit(QString* why = nullptr);

  // Removes the staging folders that killed runs left beside target.
  static void removeLeftovers(const QString& target);

  // Called right after the exchange, before the earlier folder is removed: a test stops there,
  // as a kill would. Null restores the default (nothing).
  using Hook = void (*)();
  static void setAfterExchangeHook(Hook hook);

 private:
  QString target_;
  QStringList ownNames_;
  QString staging_;
  QString problem_;  // why the target cannot be replaced as a whole; empty when it can
  bool committed_ = false;
};
