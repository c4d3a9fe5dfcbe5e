#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <opencv2/core.hpp>

class QPainter;

// A video frame shown scaled to fit the widget (aspect kept, centred), on which the user points
// at things of the frame. Maps between widget coordinates and frame pixels, in which pixel
// (column c, row r) has its centre at (c, r), as the engine counts them. Subclasses draw what the
// user has marked on top.
class FrameCanvas : public QWidget {
  Q_OBJECT

 public:
  // frame: 8-bit BGR (or grey); copied.
  explicit FrameCanvas(const cv::Mat& frame, QWidget* parent = nullptr);

  cv::Size frameSize() const { return {image_.width(), image_.height()}; }
  cv::Point2d toFrame(QPointF widgetPoint) const;
  QPointF toWidget(cv::Point2d framePoint) const;
  // Widget pixels per frame pixel.
  double scale() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  virtual void paintMarks(QPainter& painter) = 0;

 private:
  QRectF imageRect() const;
  QImage image_;
};
