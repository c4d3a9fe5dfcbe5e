/*
 * Replays a run to make its overlay video: one frame is read to size the output, then a second
 * tracker works through the video and each frame goes to the writer with a snapshot of that
 * tracker's state. The run itself is only read. The target path is replaced only when the final
 * close succeeds; an earlier return destroys the unclosed writer, which deletes its temporary
 * file.
 */
#include "OverlayReplay.h"

#include <QFile>
#include <exception>
#include <memory>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <utility>

#include "FrameRunner.h"
#include "ICPTracker.h"
#include "OverlayVideo.h"

namespace {

bool refuse(const QString& why, QString* error) {
  if (error) *error = why;
  return false;
}

// A tracker as the run's was made; the writer draws the overlay, whatever the run's display did.
std::unique_ptr<ICPTracker> replayTrackerOf(const ICPTracker& run) {
  OverlayOptions overlay = run.overlayOptions();
  overlay.display = false;
  const TrackerInputPaths& in = run.inputs();
  auto replay = std::make_unique<ICPTracker>(run.frameRate(), in.background, in.models, in.mask,
                                             run.options(), overlay);
  replay->setVideoPath(in.video);
  return replay;
}

}  // namespace

bool writeRunOverlayVideo(const ICPTracker& run, int lastFrameNumber, const QString& path,
                          QString* error, const std::function<void(int)>& progress) {
  const QString video = run.inputs().video;
  cv::VideoCapture capture(QFile::encodeName(video).toStdString());
  cv::Mat first;
  // The input check has read the first frame; runs start after it.
  if (!capture.isOpened() || !capture.read(first) || first.empty())
    return refuse(
        QStringLiteral("the video %1 cannot be read again for the overlay video").arg(video),
        error);
  std::unique_ptr<ICPTracker> replay = replayTrackerOf(run);
  OverlayVideoWriter writer;
  if (!writer.open(path, first.size(), run.frameRate(), error)) return false;
  const TrackerOptions& options = replay->options();
  const OverlaySettings settings{run.overlayOptions(), options.trackDistance, options.separation};
  // Must come before the first write: the writer's threads read the models and settings without
  // holding its lock.
  writer.drawOverlays(replay->models(), settings);
  FrameRunner runner(capture, *replay);
  runner.watchFrameSize(video);
  QString why;
  try {
    runner.run([&] { return runner.lastFrameNumber() >= lastFrameNumber; },
               [&] {
                 // Drawing happens later on the writer's threads, when the tracker may have moved
                 // on, hence a snapshot.
                 OverlaySnapshot tracks(replay->tracks, replay->foreground(), settings.layers);
                 // A false result can also report an earlier frame, since encoding runs after
                 // write() returns.
                 if (!writer.write(runner.frame(), std::move(tracks), &why))
                   throw std::runtime_error(why.toStdString());
                 if (progress) progress(runner.lastFrameNumber());
               });
  } catch (const std::exception& e) {
    // The writer, not closed, removes what it wrote.
    return refuse(QString::fromLocal8Bit(e.what()), error);
  }
  // Waits for the frames still queued, so a late encoding failure is returned here.
  return writer.close(error);
}
