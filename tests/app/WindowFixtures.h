#pragma once

// Shared by the window tests: input files written into a temporary folder, a dialog answerer,
// the frame loop's tick and the settings isolation every window test starts with.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSpinBox>
#include <QString>
#include <QTimerEvent>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "ArenaGenerator.h"
#include "FileDialogs.h"
#include "TempDir.h"
#include "Vantrel.h"

namespace windowtest {

inline std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The inputs of a run as the generator writes them into one folder.
struct ArenaFiles {
  QString video;
  QString background;
  QString models;
  QString mask;  // a same-size mask image (white disc on black)
};

// A few ants walking over a 640 x 480 arena, frameCount frames at 25 fps.
inline ArenaFiles writeArena(const QString& folder, int frameCount = 8) {
  ArenaSettings settings;
  settings.width = 640;
  settings.height = 480;
  settings.frameCount = frameCount;
  settings.kinds = defaultKinds();
  settings.antCount = 3;
  settings.circularMask = true;
  std::string error;
  const bool written = ArenaGenerator(settings).writeFolder(local(folder), &error);
  EXPECT_TRUE(written) << error;
  return ArenaFiles{folder + "/video.avi", folder + "/background.png", folder + "/models",
                    folder + "/mask.png"};
}

inline void writeColourImage(const QString& path, int width, int height) {
  cv::Mat image(height, width, CV_8UC3, cv::Scalar(180, 190, 200));
  ASSERT_TRUE(cv::imwrite(local(path), image)) << local(path);
}

// A file with an image name that no decoder can read.
inline void writeBrokenFile(const QString& path) {
  std::ofstream out(local(path), std::ios::binary);
  out << "not an image";
}

// A model image: an ellipse on a transparent ground, opaque (alpha 255) or only faint (alpha 100).
inline void writeModelImage(const QString& path, bool opaque = true) {
  cv::Mat image(20, 40, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::ellipse(image, cv::Point(20, 10), cv::Size(15, 6), 0, 0, 360,
              cv::Scalar(40, 60, 200, opaque ? 255 : 100), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(local(path), image)) << local(path);
}

// An MJPG video whose container is intact but whose pictures cannot be decoded: it opens and
// reports its frame count, and no frame can be read.
inline void writeUndecodableVideo(const QString& path, int frameCount) {
  {
    cv::VideoWriter writer(local(path), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                           cv::Size(640, 480));
    ASSERT_TRUE(writer.isOpened());
    for (int f = 0; f < frameCount; ++f)
      writer.write(cv::Mat(480, 640, CV_8UC3, cv::Scalar(f * 20, 100, 100)));
  }
  std::ifstream in(local(path), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // Wipe the start of every JPEG picture (its start-of-image marker and headers).
  for (size_t at = bytes.find("\xFF\xD8"); at != std::string::npos;
       at = bytes.find("\xFF\xD8", at + 1)) {
    for (size_t k = at; k < at + 200 && k < bytes.size(); ++k) bytes[k] = '\0';
  }
  std::ofstream out(local(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Answers the window's file dialogs in order; a dialog nobody expected fails the test and is
// cancelled, so a test never waits for a person.
class DialogAnswers {
 public:
  DialogAnswers() {
    setFileDialogFunction([this](QWidget*, const FileDialogRequest& request) {
      requests.push_back(request);
      if (answers.empty()) {
        ADD_FAILURE() << "unexpected dialog: " << request.caption.toStdString();
        return QString();
      }
      const QString answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  ~DialogAnswers() { setFileDialogFunction({}); }
  DialogAnswers(const DialogAnswers&) = delete;
  DialogAnswers& operator=(const DialogAnswers&) = delete;

  void answer(const QString& path) { answers.push_back(path); }
  void cancel() { answers.push_back(QString()); }

  std::deque<QString> answers;
  std::vector<FileDialogRequest> requests;
};

// Makes folder the working directory for the lifetime of the object.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const QString& folder) : previous_(QDir::currentPath()) {
    EXPECT_TRUE(QDir::setCurrent(folder));
  }
  ~ScopedCurrentDir() { QDir::setCurrent(previous_); }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  QString previous_;
};

inline void clearUserSettings() {
  QSettings store(QStringLiteral("Peldane"), QStringLiteral("VanTrel"));
  store.clear();
  store.sync();
}

// One tick of the frame loop, as the window's zero-interval timer delivers it.
inline void tick(Vantrel& window) {
  QTimerEvent event(window.frameTimer());
  QCoreApplication::sendEvent(&window, &event);
}

// The rich-text frame of every readiness message.
inline QString framed(const QString& colour, const QString& text) {
  return QStringLiteral("<font color='%1'>%2</font>").arg(colour, text);
}

// Parameters under which the generated ants are found from the first tracked frame on.
inline void useTrackingParameters(Vantrel& window) {
  window.ui.bgSubThresholdSpinBox->setValue(40);
  window.ui.healthyPercentageThresholdSpinBox->setValue(40);
  window.ui.resolutionSpinBox->setValue(2);
  window.ui.trackdeathSpinBox->setValue(10);
  window.ui.separationSpinBox->setValue(3);
}

// Puts the inputs into the window as a choice would, and runs the readiness check.
inline void useInputs(Vantrel& window, const ArenaFiles& files, bool withMask = false) {
  window.videoPath = files.video;
  window.backgroundPath = files.background;
  window.modelPath = files.models;
  window.maskPath = withMask ? files.mask : window.noneSelected;
  window.loadNewTracker();
}

// Every window test starts from an empty per-user store, so no test sees another's settings.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { clearUserSettings(); }
  void TearDown() override { clearUserSettings(); }

  std::unique_ptr<Vantrel> makeWindow() { return std::make_unique<Vantrel>(); }
};

}  // namespace windowtest
