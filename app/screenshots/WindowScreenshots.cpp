// Pictures of the window for the documentation: the demo tracked to its end, shown fitted to the
// window and at 100 %, each page of the form, and the review of a track. Run under a display
// (xvfb-run is enough):
//
//   vantrel-screenshots DEMO_DIR SETTINGS.ini OUT_DIR
//
// The window gets a settings store of its own, filled like scripts/demo.sh fills it.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <cstdio>

#include "FormResources.h"
#include "TrackReview.h"
#include "Vantrel.h"

namespace {

bool writeStore(const QString& home, const QString& demo, const QString& settings) {
  QDir().mkpath(home + "/Peldane");
  QFile in(settings);
  QFile out(home + "/Peldane/VanTrel.conf");
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
  QTextStream text(&out);
  text << in.readAll() << "\nbgpath1=" << demo << "/background.png\nvideopath1=" << demo
       << "/video.avi\nmaskpath1=" << demo << "/mask.png\nmodelpath1=" << demo
       << "/models\nprojpath1=" << demo << "/results/\n";
  return true;
}

void settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
}

// Saved at most 1100 pixels wide, to keep the documentation small.
bool save(Vantrel& window, const QString& path) {
  settle();
  QImage image = window.grab().toImage();
  if (image.width() > 1100) image = image.scaledToWidth(1100, Qt::SmoothTransformation);
  const bool saved =
      image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither).save(path, "PNG", 9);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DEMO_DIR SETTINGS.ini OUT_DIR\n", argv[0]);
    return 2;
  }
  QTemporaryDir home;
  const QString demo = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  if (!home.isValid() || !writeStore(home.path(), demo, QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "cannot prepare a settings store\n");
    return 1;
  }
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
  QLoggingCategory::setFilterRules(QStringLiteral("vantrel.*.debug=false"));
  QApplication application(argc, argv);
  initFormResources();
  const QString out = QString::fromLocal8Bit(argv[3]);
  QDir().mkpath(out);

  Vantrel window;
  window.resize(1500, 940);
  window.show();
  bool ok = save(window, out + "/window-ready.png");

  window.toggleTracking();
  while (window.playing()) QApplication::processEvents();
  window.ui.toolbartabWidget->setCurrentWidget(window.ui.controlsTabWidget);
  ok &= save(window, out + "/window-fit.png");
  window.ui.displaycomboBox->setCurrentIndex(1);
  ok &= save(window, out + "/window-100.png");
  window.ui.displaycomboBox->setCurrentIndex(0);

  const char* pages[] = {"window-files.png", "window-controls.png", "window-filters.png",
                         "window-tracks.png"};
  for (int page = 0; page < window.ui.toolbartabWidget->count() && page < 4; ++page) {
    window.ui.toolbartabWidget->setCurrentIndex(page);
    ok &= save(window, out + "/" + pages[page]);
  }
  if (window.reviewPanel->reviewing()) {
    window.reviewPanel->selectTrack(window.reviewPanel->corrections()->summaries().front().id);
    ok &= save(window, out + "/window-review.png");
  }
  return ok ? 0 : 1;
}
