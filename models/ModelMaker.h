#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "KindGrouping.h"

// Model images made from the video itself: isolated animals are cut out of frames sampled
// through the video (foreground against the background image), turned head to +x by their body
// axis and the way they walk, sorted into kinds by length and colour, and averaged per kind.
// Shared by vantrel-batch (--models auto) and the window; uses no widgets.

struct ModelMakerOptions {
  int sampleFrames = 80;  // frames looked at, spread evenly through the video
  // Frames between a sampled frame and the one its animals' travel is measured on: long enough
  // for a walking ant to move clearly, short enough that it has not turned. Stretched (up to 25)
  // when the typical animal travels less than 15 % of its length in that time.
  int travelFrames = 5;
  int fewAnimals = 20;  // fewer isolated walking animals than this: the models may be poor
  GroupingRule grouping;
};

// One kind that was made.
struct MadeKind {
  QString name;   // kind_1.png, kind_2.png, ... the longest kind first
  cv::Mat image;  // 8-bit BGRA
  int animals = 0;
  double length = 0;  // from the tail to the head of the model's opaque pixels, pixels
};

struct MadeModels {
  bool ok = false;
  QString error;         // a sentence, when no model could be made
  QStringList warnings;  // sentences about what makes the models doubtful
  std::vector<MadeKind> kinds;
  int isolated = 0;   // isolated animals of typical size seen
  int used = 0;       // of those, the ones whose heading was told from travel
  int standing = 0;   // isolated animals that did not move between the frames compared
  int threshold = 0;  // foreground threshold chosen from the data
  int framesSampled = 0;
  bool cancelled = false;  // the progress function asked to stop; nothing was made
};

// Told how many sampled frames the maker has examined of all it will examine (it passes over
// them several times, so the total is a multiple of the frames sampled and may shrink once, when
// slow walkers stretch the frames compared). The counts only grow. Returning false stops the
// maker, which then returns with cancelled set and no model.
using ModelMakerProgress = std::function<bool(int examined, int total)>;

// Makes the models of the video. background is 8-bit BGR of the frame size; mask empty or 8-bit
// grey (white: the arena). Never throws for a bad video: says so in error.
MadeModels makeModels(const QString& videoPath, const cv::Mat& background, const cv::Mat& mask,
                      const ModelMakerOptions& options = {},
                      const ModelMakerProgress& progress = {});

// The same, with the background and mask read from their files.
MadeModels makeModelsFromFiles(const QString& videoPath, const QString& backgroundPath,
                               const QString& maskPath, const ModelMakerOptions& options = {},
                               const ModelMakerProgress& progress = {});

// Writes kind_1.png, kind_2.png, ... into folder (which must exist). Returns false with *why set
// when a file cannot be written.
bool writeMadeModels(const MadeModels& made, const QString& folder, QString* why);

// The file names made models may have, for replacing a folder of them as a whole.
QStringList madeModelFileNames(int mostKinds);
