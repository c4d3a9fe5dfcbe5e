// How fast the window plays a video with the overlay drawn. The window runs as a user runs it:
// inputs and parameters restored from its per-user store (a temporary one here, filled like
// scripts/demo.sh fills it), PLAY pressed, its own frame loop and event loop until the video ends,
// the video and the overlay painted every frame. Prints frames per second of playback and, for
// comparison, of decoding the same video alone.
//
// Unlike the other benchmarks it needs a QApplication; without a display it uses the offscreen
// platform, which paints into memory.
//   build/bench/window/WindowPlaybackBench [--frames N] [--size WIDTHxHEIGHT] [--ants N]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/videoio.hpp>
#include <string>

#include "ArenaGenerator.h"
#include "Vantrel.h"

namespace {

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool writeStore(const QString& home, const QString& demo) {
  if (!QDir().mkpath(home + "/Peldane")) return false;
  QFile settings(QStringLiteral(VANTREL_DEMO_SETTINGS));
  QFile store(home + "/Peldane/VanTrel.conf");
  if (!settings.open(QIODevice::ReadOnly) || !store.open(QIODevice::WriteOnly)) return false;
  store.write(settings.readAll());
  store.write(QStringLiteral("bgpath1=%1/background.png\nvideopath1=%1/video.avi\n"
                             "maskpath1=%1/mask.png\nmodelpath1=%1/models\nprojpath1=%1/\n")
                  .arg(demo)
                  .toUtf8());
  return store.flush();
}

double decodeOnlyFps(const QString& video) {
  cv::VideoCapture capture(local(video));
  cv::Mat frame;
  QElapsedTimer timer;
  timer.start();
  int frames = 0;
  while (capture.read(frame)) ++frames;
  const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
  return seconds > 0 ? frames / seconds : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  ArenaSettings arena = demoSettings();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) arena.frameCount = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--ants") == 0) arena.antCount = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--size") == 0 &&
        std::sscanf(argv[i + 1], "%dx%d", &arena.width, &arena.height) != 2) {
      std::fprintf(stderr, "WindowPlaybackBench: --size needs WIDTHxHEIGHT\n");
      return 1;
    }
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");

  // The window reads its store when it is built, so the store comes first.
  QTemporaryDir home;
  const QString demo = home.path() + "/demo";
  std::string error;
  if (!home.isValid() || !ArenaGenerator(arena).writeFolder(local(demo), &error) ||
      !writeStore(home.path(), demo)) {
    std::fprintf(stderr, "WindowPlaybackBench: could not prepare the demo: %s\n", error.c_str());
    return 1;
  }
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));

  QApplication application(argc, argv);
  Vantrel window;
  window.show();
  if (!window.readyToTrack) {
    std::fprintf(stderr, "WindowPlaybackBench: the window is not ready to track the demo\n");
    return 1;
  }

  QElapsedTimer timer;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!window.playing()) application.quit();
  });
  timer.start();
  window.toggleTracking();
  watch.start(5);
  application.exec();
  const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;

  // The first frame goes to the readiness check and the last is never read (as in vantrel-batch).
  const int frames = arena.frameCount - 2;
  const double playback = seconds > 0 ? frames / seconds : 0.0;
  const double decode = decodeOnlyFps(demo + "/video.avi");
  std::printf("window playback with the overlay: %d frames of %dx%d with %d ants in %.2f s, "
              "%.1f fps; decode only %.1f fps; overlay %s; video %s\n",
              frames, arena.width, arena.height, arena.antCount, seconds, playback, decode,
              window.form().display_pushButton->isChecked() ? "on" : "off",
              window.videoFinished() ? "played to the end" : "stopped early");
  return window.videoFinished() ? 0 : 1;
}
