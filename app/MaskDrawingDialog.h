#pragma once

#include <QDialog>
#include <optional>
#include <vector>

#include "FrameCanvas.h"
#include "MaskShape.h"

class QComboBox;
class QLabel;
class QPushButton;

// The canvas of the mask drawing: a circle is dragged from its centre to its rim, a rectangle
// from corner to corner, a polygon is clicked corner by corner and closed by a double-click or
// Enter.
class MaskCanvas : public FrameCanvas {
  Q_OBJECT

 public:
  explicit MaskCanvas(const cv::Mat& frame, QWidget* parent = nullptr);

  // Starts over with this kind of shape; the shape drawn so far is dropped.
  void setKind(MaskShape::Kind kind);
  // Shows a finished shape (one found elsewhere), as if drawn.
  void setShape(const MaskShape& shape);
  MaskShape shape() const;
  // A shape has been finished (a drag released, a polygon closed).
  bool finished() const { return finished_; }
  // A polygon whose corners are being clicked.
  bool polygonOpen() const { return kind_ == MaskShape::Polygon && !finished_ && !points_.empty(); }
  // Closes the open polygon.
  void closePolygon();

 signals:
  // The shape was finished, or dropped.
  void shapeChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintMarks(QPainter& painter) override;

 private:
  MaskShape::Kind kind_ = MaskShape::Circle;
  std::vector<cv::Point2d> points_;     // frame pixels, as MaskShape holds them
  std::optional<cv::Point2d> pointer_;  // where the next polygon corner would go
  bool dragging_ = false;
  bool finished_ = false;
};

// Draw Mask: one shape over a frame of the video, made into the mask image. OK is enabled only
// when the shape gives a mask; Escape or Cancel drops it.
class MaskDrawingDialog : public QDialog {
  Q_OBJECT

 public:
  // frame: the frame to draw on (its size is the mask's); start: a shape shown at first (the dish
  // found in the background), when there is one.
  MaskDrawingDialog(const cv::Mat& frame, const std::optional<MaskShape>& start,
                    QWidget* parent = nullptr);

  MaskCanvas* canvas() const { return canvas_; }
  // The mask of the finished shape (8-bit grey, 255 inside); empty while there is none.
  cv::Mat mask() const { return mask_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void kindChosen(int index);
  void shapeChanged();
  QString hintFor(MaskShape::Kind kind) const;

  MaskCanvas* canvas_ = nullptr;
  QComboBox* kindChoice_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* ok_ = nullptr;
  cv::Mat mask_;
};
