#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "FrameCanvas.h"
#include "ModelCut.h"

class QLabel;
class QPushButton;

// The canvas of Cut Model from Frame: the user presses on an animal and drags toward its head;
// the drag is drawn as an arrow.
class DragCanvas : public FrameCanvas {
  Q_OBJECT

 public:
  explicit DragCanvas(const cv::Mat& frame, QWidget* parent = nullptr);

 signals:
  // A drag ended: from press to release, in frame pixels, and how long it was on the screen.
  void dragged(cv::Point2d press, cv::Point2d release, double screenLength);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintMarks(QPainter& painter) override;

 private:
  std::optional<QPointF> press_, end_;  // widget coordinates
  bool dragging_ = false;
};

// Cut Model from Frame: each drag cuts the animal under the press through `cut`; the last good
// cut is shown and saved on OK.
class ModelCutDialog : public QDialog {
  Q_OBJECT

 public:
  using Cutter = std::function<ModelCut(cv::Point2d press, cv::Point2d toward)>;
  ModelCutDialog(const cv::Mat& frame, Cutter cut, QWidget* parent = nullptr);

  DragCanvas* canvas() const { return canvas_; }
  // The last animal cut, ok = false while there is none.
  const ModelCut& cut() const { return cut_; }

 private:
  void dragged(cv::Point2d press, cv::Point2d release, double screenLength);

  DragCanvas* canvas_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* preview_ = nullptr;
  QPushButton* ok_ = nullptr;
  Cutter cutter_;
  ModelCut cut_;
};
