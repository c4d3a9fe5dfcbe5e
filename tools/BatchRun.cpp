#include "BatchRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "FrameRunner.h"
#include "ICPTracker.h"
#include "InputCheck.h"
#include "KrdWriter.h"
#include "SettingsKeys.h"

namespace {

std::atomic<bool> stopRequested{false};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string local8(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString formatSeconds(double seconds) {
  const int total = static_cast<int>(std::lround(seconds));
  return QString("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QChar('0'));
}

// Decode-only speed of the machine on this video: the limit for tracking speed.
double measureDecodeFps(const QString& video) {
  cv::VideoCapture capture(local8(video));
  cv::Mat frame;
  int frames = 0;
  const Clock::time_point start = Clock::now();
  while (capture.read(frame) && !frame.empty()) ++frames;
  const double seconds = secondsSince(start);
  return seconds > 0 ? frames / seconds : 0.0;
}

int countWrittenTracks(const ICPTracker& tracker) {
  int written = 0;
  for (const auto* list : {&tracker.deadTracks, &tracker.tracks})
    for (const Track* track : *list)
      if (isWrittenToKrd(*track)) ++written;
  return written;
}

class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  void show(int frame, int lastFrame, double fps, int liveTargets) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (shown_ && now - lastShown_ < std::chrono::milliseconds(200)) return;
    lastShown_ = now;
    shown_ = true;
    const double left = fps > 0 ? (lastFrame - frame) / fps : 0.0;
    const QString line = QString("frame %1 of %2   %3 fps   %4 left   %5 live targets")
                             .arg(frame)
                             .arg(lastFrame)
                             .arg(fps, 0, 'f', 1)
                             .arg(formatSeconds(left))
                             .arg(liveTargets);
    err_ << '\r' << line.leftJustified(78).toStdString() << std::flush;
  }
  void finish() {
    if (enabled_ && shown_) err_ << '\n' << std::flush;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point lastShown_;
};

}  // namespace

void requestBatchStop() { stopRequested = true; }

QString batchUsage() {
  return "usage: vantrel-batch --video V --background B --models DIR [--mask M]\n"
         "                     [--settings FILE.ini] [--out DIR] [--name NAME] [--report]\n"
         "                     [--quiet] [--measure-decode]\n"
         "Tracks one video without a display and writes the KRD files to DIR/NAME/.\n"
         "  --settings FILE.ini  parameters saved by \"Save Settings\" in the window\n"
         "  --out DIR            folder of the result sets (default: the current folder)\n"
         "  --name NAME          name of the result set (default: the video's name)\n"
         "  --report             also write interaction_report.html into the result set\n"
         "  --quiet              print nothing but the summary and errors\n"
         "  --measure-decode     first read the whole video to measure decode-only speed\n";
}

bool parseBatchArguments(const QStringList& arguments, BatchOptions* options, QString* error) {
  struct ValueOption {
    const char* flag;
    QString BatchOptions::*member;
  };
  const ValueOption valueOptions[] = {
      {"--video", &BatchOptions::video},       {"--background", &BatchOptions::background},
      {"--models", &BatchOptions::models},     {"--mask", &BatchOptions::mask},
      {"--settings", &BatchOptions::settings}, {"--out", &BatchOptions::outDir},
      {"--name", &BatchOptions::name}};
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == "--report") {
      options->report = true;
      continue;
    }
    if (arg == "--quiet") {
      options->quiet = true;
      continue;
    }
    if (arg == "--measure-decode") {
      options->measureDecode = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options->showHelp = true;
      continue;
    }
    bool known = false;
    for (const ValueOption& option : valueOptions) {
      if (arg != option.flag) continue;
      known = true;
      if (i + 1 >= arguments.size() || arguments[i + 1].startsWith("--")) {
        *error = QString("The option %1 needs a value.").arg(arg);
        return false;
      }
      options->*option.member = arguments[++i];
    }
    if (!known) {
      *error = QString("Unknown argument \"%1\".").arg(arg);
      return false;
    }
  }
  if (options->outDir.isEmpty()) {
    *error = "The output folder (--out) must not be empty.";
    return false;
  }
  return true;
}

int runBatch(const BatchOptions& options, std::ostream& out, std::ostream& err,
             bool progressToTerminal) {
  stopRequested = false;
  const auto fail = [&err](const QString& sentence, int code) {
    err << "vantrel-batch: " << sentence.toStdString() << '\n';
    return code;
  };

  // The window's designed defaults, with the saved parameters applied.
  TrackerOptions trackerOptions;
  OverlayOptions overlay;
  SettingsPaths saved{noneSelectedMarker(), noneSelectedMarker(), noneSelectedMarker(),
                      noneSelectedMarker(), QString()};
  if (!options.settings.isEmpty()) {
    QString why;
    std::vector<OptionFinding> findings;
    if (!loadSettingsFile(options.settings, trackerOptions, overlay, saved, &findings, &why))
      return fail(QString("The settings file cannot be used: %1").arg(why), BatchBadInput);
    if (!findings.empty()) {
      for (const OptionFinding& finding : findings)
        err << "vantrel-batch: " << finding.sentence.toStdString() << '\n';
      err << "Nothing was tracked: correct the settings file " << options.settings.toStdString()
          << ".\n";
      return BatchBadInput;
    }
  }
  // Drawing the overlay changes no result; a run without a display skips it.
  overlay.display = false;

  const auto chosen = [](const QString& commandLine, const QString& fromFile) {
    if (!commandLine.isEmpty()) return commandLine;
    return fromFile == noneSelectedMarker() ? QString() : fromFile;
  };
  const TrackerInputs in{chosen(options.video, saved.video),
                         chosen(options.background, saved.background),
                         chosen(options.mask, saved.mask), chosen(options.models, saved.model)};

  const std::vector<InputFinding> findings = checkInputs(in);
  if (!findings.empty()) {
    for (const InputFinding& finding : findings)
      err << "vantrel-batch: " << finding.sentence.toStdString() << '\n';
    err << "Nothing was tracked.\n";
    return BatchBadInput;
  }

  const QString name =
      options.name.isEmpty() ? QFileInfo(in.video).completeBaseName() : options.name;
  const QString outDir = QDir::cleanPath(options.outDir) + "/";
  const double decodeFps = options.measureDecode ? measureDecodeFps(in.video) : 0.0;

  cv::VideoCapture capture(local8(in.video));
  const float frameRate = static_cast<float>(capture.get(cv::CAP_PROP_FPS));
  const double frameCount = capture.get(cv::CAP_PROP_FRAME_COUNT);
  // The input check has read the first frame; the window's loop starts after it as well.
  cv::Mat first;
  capture.read(first);

  try {
    ICPTracker tracker(frameRate, in.background, in.models,
                       in.mask.isEmpty() ? noneSelectedMarker() : in.mask, trackerOptions, overlay);
    tracker.videoPath = in.video;

    ProgressLine progress(err, progressToTerminal && !options.quiet);
    const int lastFrame = static_cast<int>(frameCount) - 1;
    FrameRunner runner(capture, tracker);
    const Clock::time_point start = Clock::now();
    const FrameRunner::Outcome outcome =
        runner.run([] { return stopRequested.load(); },
                   [&] {
                     const double elapsed = secondsSince(start);
                     const int tracked = runner.framesTracked();
                     progress.show(tracked + 1, lastFrame, elapsed > 0 ? tracked / elapsed : 0.0,
                                   static_cast<int>(tracker.tracks.size()));
                   });
    const int tracked = runner.framesTracked();
    if (outcome.stopped) {
      progress.finish();
      return fail("Stopped before the end of the video; no result set was written.",
                  BatchRunFailed);
    }
    if (outcome.ended == FrameRead::Unreadable) {
      progress.finish();
      err << "vantrel-batch: the video could not be read past frame " << tracked + 1
          << "; the tracks up to there are kept.\n";
    }
    progress.finish();
    const double seconds = secondsSince(start);

    QString why;
    if (!tracker.outputKRD(outDir, name, &why))
      return fail(QString("could not save KRD data: %1").arg(why), BatchRunFailed);
    const QString resultFolder = outDir + name;
    if (options.report &&
        !tracker.outputInteractionsReport(resultFolder + "/interaction_report.html", &why))
      return fail(QString("could not save interaction report: %1").arg(why), BatchRunFailed);

    const int kept = static_cast<int>(tracker.tracks.size() + tracker.deadTracks.size());
    QString summary = QString("tracked %1 frames in %2 s (%3 fps)")
                          .arg(tracked)
                          .arg(seconds, 0, 'f', 2)
                          .arg(seconds > 0 ? tracked / seconds : 0.0, 0, 'f', 1);
    if (options.measureDecode) summary += QString(", decode only %1 fps").arg(decodeFps, 0, 'f', 1);
    summary += QString("; tracks kept %1, tracks written %2; results in %3")
                   .arg(kept)
                   .arg(countWrittenTracks(tracker))
                   .arg(resultFolder);
    out << summary.toStdString() << '\n';
    return BatchSuccess;
  } catch (const std::exception& e) {
    return fail(QString("tracking failed: %1; no result set was written.").arg(e.what()),
                BatchRunFailed);
  }
}
