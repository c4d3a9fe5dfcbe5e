#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <opencv2/core.hpp>
#include <ostream>

#include "InputCheck.h"

// vantrel-batch --background auto and --mask auto: inputs made from the video (the empty arena
// as the median of frames sampled across the video, the dish found in that background), for
// recordings that come without a picture of the empty arena or a drawn mask.

// The value of --background, --mask (or a job list's field) that asks for the input to be made.
// A file of that name is still reachable as ./auto.
inline const QString kMakeFromVideo = QStringLiteral("auto");
inline bool asksToMake(const QString& input) { return input == kMakeFromVideo; }

// Where the made inputs end up for the user: the paths printed, and for --suggest the files.
struct MadeDestinations {
  QString background;
  QString mask;
};

// The made images, and the private folder the tracker reads them from during the run.
struct MadeInputs {
  cv::Mat background;  // empty when the background was given
  cv::Mat mask;        // empty when none was asked for or no dish was found
  std::unique_ptr<QTemporaryDir> folder;
};

// Makes what *in asks for and points *in at the made files (a mask asked for and not found
// becomes no mask). Prints what was made, and where it goes, to out; warnings (animals that rested)
// and problems to err as sentences. Returns false when the run cannot go on.
bool makeAskedInputs(TrackerInputs* in, MadeInputs* made, const MadeDestinations& where,
                     bool showProgress, std::ostream& out, std::ostream& err);

// For --suggest: NAME_background.png and NAME_mask.png beside the suggestion file NAME.ini.
MadeDestinations besideSuggestion(const QString& suggestionFile);

// Refuses (with a sentence) when a made input would be written over an existing file.
bool destinationsFree(const TrackerInputs& in, const MadeDestinations& where, QString* why);

// Writes the made images to their destinations and points *in at them there.
bool keepMadeInputs(const MadeInputs& made, const MadeDestinations& where, TrackerInputs* in,
                    QString* why);
