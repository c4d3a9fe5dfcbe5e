#pragma once

#include <QString>
#include <functional>

class ICPTracker;

// The overlay video of a run tracked earlier (the window's): the run's video is read again from
// the start and tracked by a new tracker with the run's inputs and options, and each frame is
// written with that tracker's overlay, as vantrel-batch --overlay-video writes it while it
// tracks. Tracking is deterministic, so the replay tracks as the run did when the run kept its
// options from start to end. Stops after frame lastFrameNumber (the run's last, numbered as the
// frame runner numbers them). progress, when given, gets each frame number written.
// Returns false with *error (when given) set to a sentence when the video cannot be read,
// tracked or written; nothing is left at path then.
bool writeRunOverlayVideo(const ICPTracker& run, int lastFrameNumber, const QString& path,
                          QString* error = nullptr,
                          const std::function<void(int frameNumber)>& progress = {});
