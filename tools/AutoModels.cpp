/*
 * Makes model images from a video into a staging folder and later puts that folder in the target's
 * place. make() sets up the AtomicFolder, asks whether the target may be replaced, makes the
 * models and writes their images; commit() then does the exchange as a separate step. Between the
 * two, the images are read through stagingPath(), which is empty until make() has created the
 * folder.
 */
#include "AutoModels.h"

#include <QDir>
#include <cmath>

#include "AtomicFolder.h"
#include "ModelMaker.h"

bool modelsAreAuto(const QString& models) { return models == QLatin1String("auto"); }

AutoModelFolder::AutoModelFolder(QString target) : target_(QDir::cleanPath(target)) {}

// Defined here because the header only forward-declares AtomicFolder, and unique_ptr needs the
// complete type to delete it.
AutoModelFolder::~AutoModelFolder() = default;

QString AutoModelFolder::stagingPath() const { return folder_ ? folder_->path() : QString(); }

namespace {

void sayWhatWasMade(const MadeModels& made, const QString& target, std::ostream& out) {
  // An animal isolated in several of the frames looked at counts once in each.
  out << "models made from the video: " << made.used << " isolated walking animals (of "
      << made.isolated << " isolated animals seen) in " << made.framesSampled
      << " frames looked at (foreground threshold " << made.threshold << "), " << made.kinds.size()
      << (made.kinds.size() == 1 ? " kind" : " kinds") << '\n';
  for (const MadeKind& kind : made.kinds)
    out << "  " << kind.name.toStdString() << ": " << kind.animals << " animals, "
        << static_cast<int>(std::lround(kind.length)) << " px long\n";
  out << "model images in " << target.toStdString() << '\n';
}

}  // namespace

bool AutoModelFolder::make(const QString& video, const QString& background, const QString& mask,
                           std::ostream& out, std::ostream& err, QString* why) {
  const ModelMakerOptions options;
  AtomicFolder::removeLeftovers(target_);
  // The same options give the folder its file names and steer the making below, so both go by one
  // mostKinds.
  folder_ = std::make_unique<AtomicFolder>(target_, madeModelFileNames(options.grouping.mostKinds));
  QString problem;
  // Asked before the video is looked at, so a target that cannot be replaced is refused without
  // that work.
  if (!folder_->usable(&problem)) {
    *why = QString(
               "The model folder %1 cannot be made: %2 (it is replaced as a whole and must "
               "hold made models only; move it away or choose another name).")
               .arg(target_, problem);
    return false;
  }
  const MadeModels made = makeModelsFromFiles(video, background, mask, options);
  if (!made.ok) {
    *why = made.error;
    return false;
  }
  for (const QString& doubt : made.warnings)
    err << "vantrel-batch: Warning: " << doubt.toStdString() << '\n';
  if (!writeMadeModels(made, folder_->path(), why)) return false;
  sayWhatWasMade(made, target_, out);
  return true;
}

bool AutoModelFolder::commit(QString* why) {
  if (committed_ || !folder_) return true;
  QString problem;
  if (!folder_->commit(&problem)) {
    *why = QString("The made models could not be put into %1: %2.").arg(target_, problem);
    return false;
  }
  // Set only after a successful exchange, so a failed commit can be tried again.
  committed_ = true;
  return true;
}
