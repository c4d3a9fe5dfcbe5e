/*
 * Lets the user point out an animal by dragging toward its head and shows the model cut from it.
 * The canvas records the drag in widget coordinates and emits its ends in frame pixels on release.
 * The dialog then hands them to the cutter function it was given and either shows the result or
 * its error. OK is enabled only while the last drag has given a cut, and each new drag replaces
 * the one before.
 */
#include "ModelCutDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleHints>
#include <QVBoxLayout>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kPreviewSide = 160;

// The cut model on a checkerboard, so its transparent parts show as such.
QPixmap previewOf(const cv::Mat& bgra) {
  cv::Mat rgba;
  cv::cvtColor(bgra, rgba, cv::COLOR_BGRA2RGBA);
  // Wraps the pixels of rgba without copying, so rgba must outlive this image and whatever is
  // drawn from it.
  const QImage image(rgba.data, rgba.cols, rgba.rows, static_cast<qsizetype>(rgba.step),
                     QImage::Format_RGBA8888);
  // The longer side becomes 160 pixels, so a 60x30 cut is shown at 160x80. Fast scaling keeps hard
  // pixel edges instead of blurring them.
  const QImage scaled =
      image.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::FastTransformation);
  QPixmap shown(scaled.size());
  QPainter painter(&shown);
  // Squares alternate with the sum of their indices: (0, 0) is white, (8, 0) grey and (8, 8) white
  // again. They go down first, so they show through wherever the cut is transparent.
  for (int y = 0; y < shown.height(); y += 8)
    for (int x = 0; x < shown.width(); x += 8)
      painter.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? QColor(200, 200, 200) : Qt::white);
  painter.drawImage(0, 0, scaled);
  return shown;
}

}  // namespace

DragCanvas::DragCanvas(const cv::Mat& frame, QWidget* parent) : FrameCanvas(frame, parent) {
  setObjectName(QStringLiteral("cutCanvas"));
  setCursor(Qt::CrossCursor);
}

void DragCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  press_ = end_ = event->position();
  dragging_ = true;
  update();
}

void DragCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  end_ = event->position();
  update();
}

void DragCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  end_ = event->position();
  dragging_ = false;
  update();
  // The ends go out in frame pixels for the cutter, the length in widget pixels for judging the
  // hand's movement. At scale 0.5, a drag of 12 on screen spans 24 frame pixels.
  emit dragged(toFrame(*press_), toFrame(*end_), QLineF(*press_, *end_).length());
}

void DragCanvas::paintMarks(QPainter& painter) {
  if (!press_) return;
  painter.setPen(QPen(QColor(255, 200, 0), 2));
  painter.drawEllipse(*press_, 4, 4);
  const QLineF shaft(*press_, *end_);
  // So short a line has no useful direction, so only the circle at the press is drawn.
  if (shaft.length() < 1) return;
  painter.drawLine(shaft);
  // The arrow's head marks the animal's head.
  QLineF barb(*end_, *press_);
  barb.setLength(8);
  // The barb runs from the tip back along the shaft, so turning it by 25 degrees to either side
  // gives the two strokes of the arrowhead.
  for (const double turn : {25.0, -25.0}) {
    QLineF side = barb;
    side.setAngle(barb.angle() + turn);
    painter.drawLine(side);
  }
}

ModelCutDialog::ModelCutDialog(const cv::Mat& frame, Cutter cut, QWidget* parent)
    : QDialog(parent), cutter_(std::move(cut)) {
  setObjectName(QStringLiteral("modelCutDialog"));
  setWindowTitle(tr("Cut Model from Frame"));
  auto* layout = new QVBoxLayout(this);
  hint_ = new QLabel(tr("Press on an animal that stands apart from the others and drag a short "
                        "way toward its head, then release."),
                     this);
  hint_->setObjectName(QStringLiteral("cutHint"));
  hint_->setWordWrap(true);
  layout->addWidget(hint_);
  auto* row = new QHBoxLayout;
  canvas_ = new DragCanvas(frame, this);
  row->addWidget(canvas_, 1);
  preview_ = new QLabel(this);
  preview_->setObjectName(QStringLiteral("cutPreview"));
  preview_->setFixedSize(kPreviewSide, kPreviewSide);
  preview_->setAlignment(Qt::AlignCenter);
  row->addWidget(preview_, 0, Qt::AlignTop);
  layout->addLayout(row, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  // There is nothing to accept until a drag has given a cut.
  ok_->setEnabled(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  connect(canvas_, &DragCanvas::dragged, this, &ModelCutDialog::dragged);
}

void ModelCutDialog::dragged(cv::Point2d press, cv::Point2d release, double screenLength) {
  // OK saves what the last drag cut, never an earlier animal.
  cut_ = ModelCut();
  preview_->clear();
  ok_->setEnabled(false);
  // A press without a clear drag would turn the model by the hand's tremor.
  if (screenLength < QApplication::styleHints()->startDragDistance()) {
    hint_->setText(
        tr("The drag was too short to show where the head is: press on the animal "
           "and drag a little farther toward its head."));
    return;
  }
  // Kept apart from cut_ until it is known to be good, so a failed attempt leaves cut_ empty and
  // OK disabled.
  ModelCut attempt = cutter_(press, release);
  if (!attempt.ok) {
    hint_->setText(attempt.error);
    return;
  }
  cut_ = std::move(attempt);
  // Reads cut_, because attempt has just been moved from.
  preview_->setPixmap(previewOf(cut_.image));
  ok_->setEnabled(true);
  // The length is rounded to the nearest whole pixel for display, 41.6 to 42; cut_ keeps the exact
  // value.
  hint_->setText(tr("Cut an animal %1 pixels long, its head to the right in the picture. Press "
                    "OK to save it as a model, or drag on another animal.")
                     .arg(std::lround(cut_.length)));
}
