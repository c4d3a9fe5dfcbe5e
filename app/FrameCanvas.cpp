/*
 * Converts a frame once into an image the widget owns, then draws it centred and scaled at each
 * paint, with the subclass's marks on top. Both coordinate mappings and the painting derive from
 * imageRect(), so marks stay over the same frame pixels when the widget is resized.
 */
#include "FrameCanvas.h"

#include <QPainter>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace {

// The canvas asks for no more room than fits a laptop screen beside the dialog's controls.
constexpr int kLargestWidth = 960;
constexpr int kLargestHeight = 640;

QImage toQImage(const cv::Mat& frame) {
  if (frame.empty()) return QImage();
  cv::Mat rgb;
  if (frame.channels() == 1)
    cv::cvtColor(frame, rgb, cv::COLOR_GRAY2RGB);
  else
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
  // The QImage only wraps the pixels of rgb, which are freed on return, hence the deep copy. The
  // step is passed because Qt otherwise expects rows padded to four bytes: 101 RGB pixels take 303
  // bytes, not 304.
  return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step),
                QImage::Format_RGB888)
      .copy();
}

}  // namespace

FrameCanvas::FrameCanvas(const cv::Mat& frame, QWidget* parent)
    : QWidget(parent), image_(toQImage(frame)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(160, 120);
}

QRectF FrameCanvas::imageRect() const {
  if (image_.isNull()) return QRectF(rect());
  const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

double FrameCanvas::scale() const {
  return image_.isNull() ? 1.0 : imageRect().width() / image_.width();
}

// Example: a 640x480 frame in a 960x800 widget has scale 1.5 and starts at (0, 40), so widget
// point (0.75, 40.75) is frame point (0, 0). Points beside the image give coordinates outside the
// frame; nothing is clamped.
cv::Point2d FrameCanvas::toFrame(QPointF widgetPoint) const {
  const QRectF shown = imageRect();
  const double s = scale();
  // A widget point covers the frame from the pixel's edge: the centre of pixel 0 lies half a
  // pixel in.
  return {(widgetPoint.x() - shown.x()) / s - 0.5, (widgetPoint.y() - shown.y()) / s - 0.5};
}

QPointF FrameCanvas::toWidget(cv::Point2d framePoint) const {
  const QRectF shown = imageRect();
  const double s = scale();
  return {shown.x() + (framePoint.x + 0.5) * s, shown.y() + (framePoint.y + 0.5) * s};
}

// Large frames shrink to the limits, 1920x1080 to 960x540; smaller ones keep their size.
QSize FrameCanvas::sizeHint() const {
  if (image_.isNull()) return {640, 480};
  return image_.size().scaled(std::min(image_.width(), kLargestWidth),
                              std::min(image_.height(), kLargestHeight), Qt::KeepAspectRatio);
}

void FrameCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (!image_.isNull()) painter.drawImage(imageRect(), image_);
  painter.setRenderHint(QPainter::Antialiasing);
  paintMarks(painter);
}
