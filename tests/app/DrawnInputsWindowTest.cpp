// Draw Mask and Cut Model from Frame driven with the mouse, and Make Models from Video
// cancelled from its progress dialog: the files saved, the inputs chosen, and nothing changed
// when the user cancels.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>

#include "DialogRuns.h"
#include "MaskDrawingDialog.h"
#include "ModelCutDialog.h"
#include "ModelFacing.h"
#include "Questions.h"
#include "WindowFixtures.h"

using namespace windowtest;

namespace {

// The canvas is wider than the 640 x 480 frame shown at half its size, which is centred with a
// margin of 20 widget pixels left and right: frame pixel (x, y) lies at widget point
// (20 + (x + 0.5) / 2, (y + 0.5) / 2).
const QSize kCanvas(360, 240);

// Runs the window's drawing dialogs with `draw` instead of a person; restores the modal run.
class DialogScript {
 public:
  explicit DialogScript(std::function<void(QDialog&)> draw) {
    setDialogRunFunction([draw](QDialog& dialog) {
      FrameCanvas* canvas = dialog.findChild<FrameCanvas*>();
      if (!canvas) {
        ADD_FAILURE() << "the dialog shows no frame";
        return int(QDialog::Rejected);
      }
      canvas->setFixedSize(kCanvas);
      dialog.show();
      QCoreApplication::processEvents();
      EXPECT_EQ(canvas->size(), kCanvas);
      draw(dialog);
      return dialog.result();
    });
  }
  ~DialogScript() { setDialogRunFunction({}); }
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;
};

class DrawnInputsWindowTest : public WindowTest {
 protected:
  static void trigger(Vantrel& window, const char* action) {
    QAction* found = window.findChild<QAction*>(action);
    ASSERT_NE(found, nullptr) << action;
    found->trigger();
  }
  static QString status(Vantrel& window) { return window.statusBar()->currentMessage(); }
  static QPushButton* okButton(QDialog& dialog) {
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  }
  static QString hint(QDialog& dialog, const char* name) {
    return dialog.findChild<QLabel*>(name)->text();
  }
  static void drag(QWidget* canvas, QPoint from, QPoint to) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, (from + to) / 2);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
  }
  static cv::Mat readGrey(const QString& path) {
    return cv::imread(local(path), cv::IMREAD_UNCHANGED);
  }
  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  TempDir dir;
};

TEST_F(DrawnInputsWindowTest, DrawsACircleAndAPolygonOverTheFrameAndChoosesEachAsTheMask) {
  const ArenaFiles files = writeArena(dir.file("arena"), 8);
  auto window = makeWindow();
  useInputs(*window, files);

  // A circle around (319.5, 239.5) of radius 200, beside the video: no settings file yet.
  {
    DialogScript script([&](QDialog& dialog) {
      auto* canvas = static_cast<MaskDrawingDialog&>(dialog).canvas();
      EXPECT_TRUE(canvas->finished()) << "the dish found in the background is offered";
      EXPECT_TRUE(okButton(dialog)->isEnabled());
      drag(canvas, {180, 120}, {280, 120});
      QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    trigger(*window, "actionDraw_Mask");
  }
  const QString besideVideo = dir.file("arena/video_mask.png");
  ASSERT_EQ(window->maskPath, besideVideo) << status(*window).toStdString();
  cv::Mat mask = readGrey(besideVideo);
  ASSERT_EQ(mask.type(), CV_8UC1);
  ASSERT_EQ(mask.size(), cv::Size(640, 480));
  EXPECT_EQ(mask.at<uchar>(240, 320), 255);
  EXPECT_EQ(mask.at<uchar>(240, 505), 255);
  EXPECT_EQ(mask.at<uchar>(50, 320), 255);
  EXPECT_EQ(mask.at<uchar>(240, 530), 0) << "within the dish, outside the drawn circle";
  EXPECT_EQ(mask.at<uchar>(30, 320), 0);
  EXPECT_TRUE(window->readyToTrack);

  // Once the settings live in a file, the mask goes beside it. A polygon closed by a
  // double-click, then drawn again and closed with Enter (which must not press OK).
  DialogAnswers answers;
  QDir().mkpath(dir.file("project"));
  answers.answer(dir.file("project/run.ini"));
  window->saveSettings();
  {
    DialogScript script([&](QDialog& dialog) {
      auto* canvas = static_cast<MaskDrawingDialog&>(dialog).canvas();
      dialog.findChild<QComboBox*>("maskShapeChoice")->setCurrentIndex(MaskShape::Polygon);
      EXPECT_FALSE(okButton(dialog)->isEnabled());
      QTest::mouseClick(canvas, Qt::LeftButton, {}, {40, 20});
      QTest::mouseClick(canvas, Qt::LeftButton, {}, {320, 20});
      QTest::mouseDClick(canvas, Qt::LeftButton, {}, {320, 220});
      EXPECT_TRUE(canvas->finished());
      EXPECT_EQ(canvas->shape().points.size(), 3u);
      // The triangle (99.5, 99.5), (539.5, 99.5), (319.5, 399.5).
      for (const QPoint corner : {QPoint(70, 50), QPoint(290, 50), QPoint(180, 200)})
        QTest::mouseClick(canvas, Qt::LeftButton, {}, corner);
      EXPECT_FALSE(canvas->finished());
      QTest::keyClick(canvas, Qt::Key_Return);
      EXPECT_TRUE(canvas->finished());
      EXPECT_TRUE(dialog.isVisible()) << "Enter closed the polygon, not the dialog";
      QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    trigger(*window, "actionDraw_Mask");
  }
  const QString besideSettings = dir.file("project/run_mask.png");
  ASSERT_EQ(window->maskPath, besideSettings) << status(*window).toStdString();
  mask = readGrey(besideSettings);
  ASSERT_EQ(mask.size(), cv::Size(640, 480));
  EXPECT_EQ(mask.at<uchar>(200, 320), 255);
  EXPECT_EQ(mask.at<uchar>(110, 520), 255);
  EXPECT_EQ(mask.at<uchar>(380, 100), 0);
  EXPECT_EQ(mask.at<uchar>(420, 320), 0);
  EXPECT_EQ(mask.at<uchar>(90, 320), 0);
  EXPECT_EQ(mask.at<uchar>(300, 560), 0) << "inside the first polygon only";

  // Escape after drawing, even when replacing was agreed: nothing changes.
  const QByteArray before = bytesOf(besideSettings);
  int asked = 0;
  setQuestionFunction([&](QWidget*, const QString&, const QString&) { return ++asked, true; });
  {
    DialogScript script([&](QDialog& dialog) {
      drag(static_cast<MaskDrawingDialog&>(dialog).canvas(), {180, 120}, {220, 120});
      QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    trigger(*window, "actionDraw_Mask");
  }
  setQuestionFunction({});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(window->maskPath, besideSettings);
  EXPECT_EQ(bytesOf(besideSettings), before);
  EXPECT_TRUE(status(*window).contains("cancelled")) << status(*window).toStdString();
}

TEST_F(DrawnInputsWindowTest, CutsTheAnimalUnderThePressTurnedHeadToPlusX) {
  // One blue ant standing at (320, 240), facing 2 radians (down and to the left).
  const double heading = 2.0;
  std::string error;
  ASSERT_TRUE(
      ArenaGenerator(oneStandingAnt(heading, 4)).writeFolder(local(dir.file("arena")), &error))
      << error;
  const ArenaFiles files{dir.file("arena/video.avi"), dir.file("arena/background.png"),
                         dir.file("arena/models"), QString()};
  auto window = makeWindow();
  useTrackingParameters(*window);
  useInputs(*window, files);
  ASSERT_TRUE(window->readyToTrack);

  const QPoint onAnt(180, 120);  // frame (319.5, 239.5)
  // 16 widget pixels (32 frame pixels) toward the head: longer than the drag a press needs.
  const QPoint towardHead =
      onAnt + QPoint(std::lround(16 * std::cos(heading)), std::lround(16 * std::sin(heading)));
  DialogScript script([&](QDialog& dialog) {
    auto* canvas = static_cast<ModelCutDialog&>(dialog).canvas();
    drag(canvas, {60, 40}, {80, 40});
    EXPECT_TRUE(hint(dialog, "cutHint").contains("No animal was found under the press"))
        << hint(dialog, "cutHint").toStdString();
    EXPECT_FALSE(okButton(dialog)->isEnabled());
    drag(canvas, onAnt, onAnt + QPoint(1, 1));
    EXPECT_TRUE(hint(dialog, "cutHint").contains("too short"))
        << hint(dialog, "cutHint").toStdString();
    EXPECT_FALSE(okButton(dialog)->isEnabled());
    drag(canvas, onAnt, towardHead);
    EXPECT_TRUE(okButton(dialog)->isEnabled()) << hint(dialog, "cutHint").toStdString();
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
  });
  DialogAnswers answers;
  const QString saved = dir.file("arena/models/kind_1.png");
  answers.answer(saved);
  trigger(*window, "actionCut_Model_from_Frame");
  ASSERT_EQ(answers.requests.size(), 1u);
  EXPECT_EQ(answers.requests[0].startPath, saved) << "the next free kind_N.png in the models";

  const cv::Mat cut = cv::imread(local(saved), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(cut.type(), CV_8UC4) << status(*window).toStdString();
  const ModelFacing facing = measureFacing(cut);
  ASSERT_TRUE(facing.valid);
  EXPECT_LT(std::abs(facing.axisDegrees), 10.0);
  EXPECT_LT(facing.frontMinusBack, -5) << "the darker head should face +x";
  EXPECT_EQ(window->modelPath, files.models);
  EXPECT_TRUE(window->readyToTrack) << "the new model loads with the others";

  // A second cut offers kind_2.png; saved over kind_1.png only when the user agrees.
  const QByteArray before = bytesOf(saved);
  QStringList asked;
  setQuestionFunction([&](QWidget*, const QString&, const QString& question) {
    asked << question;
    return false;
  });
  answers.answer(saved);
  trigger(*window, "actionCut_Model_from_Frame");
  setQuestionFunction({});
  ASSERT_EQ(answers.requests.size(), 2u);
  EXPECT_EQ(answers.requests[1].startPath, dir.file("arena/models/kind_2.png"));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].contains("kind_1.png")) << asked[0].toStdString();
  EXPECT_EQ(bytesOf(saved), before);
}

TEST_F(DrawnInputsWindowTest, CancellingMakeModelsLeavesNoFolderAndTheInputsAsTheyWere) {
  const ArenaFiles files = writeArena(dir.file("arena"), 60);
  auto window = makeWindow();
  useInputs(*window, files);
  // Cancel as soon as the progress dialog exists, before the maker can finish.
  QTimer canceller;
  bool seen = false;
  QObject::connect(&canceller, &QTimer::timeout, [&] {
    auto* progress = window->findChild<QProgressDialog*>("makeModelsProgress");
    if (!progress || seen) return;
    seen = true;
    progress->cancel();
  });
  canceller.start(0);
  trigger(*window, "actionMake_Models_from_Video");
  canceller.stop();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(status(*window).contains("cancelled")) << status(*window).toStdString();
  EXPECT_EQ(window->modelPath, files.models);
  const QStringList left = QDir(dir.file("arena"))
                               .entryList({QStringLiteral("*video_models*")},
                                          QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

}  // namespace
