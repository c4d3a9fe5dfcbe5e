#pragma once

#include <QString>
#include <memory>
#include <ostream>

class AtomicFolder;

// --models auto: the models are made from the video into a folder that is replaced as a whole
// (staged beside it, exchanged in one step), so a run killed while making or tracking leaves the
// earlier models or the new ones, never a mix.

// Whether the --models value asks for models made from the video.
bool modelsAreAuto(const QString& models);

class AutoModelFolder {
 public:
  explicit AutoModelFolder(QString target);
  ~AutoModelFolder();
  AutoModelFolder(const AutoModelFolder&) = delete;
  AutoModelFolder& operator=(const AutoModelFolder&) = delete;

  // Makes the models of the video into the staging folder and says to out what was found and
  // where the images go, and to err what makes them doubtful. Returns false with *why set to a
  // sentence when no model could be made or the folder cannot be replaced.
  bool make(const QString& video, const QString& background, const QString& mask, std::ostream& out,
            std::ostream& err, QString* why);

  // Where the tracker reads the models from until commit.
  QString stagingPath() const;
  // Where the models are once committed (and what a result set records).
  QString target() const { return target_; }

  // Puts the made models in the target's place; once only: later calls, and calls when nothing
  // was made, return true.
  bool commit(QString* why);

 private:
  QString target_;
  std::unique_ptr<AtomicFolder> folder_;
  bool committed_ = false;
};
