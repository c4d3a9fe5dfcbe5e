/*
 * Lets the user draw one shape over a frame and turns it into a mask. The canvas collects the
 * points in frame pixels and emits shapeChanged when a shape is finished or dropped. The dialog
 * answers that signal by rebuilding the mask, the hint and the state of OK together, so the three
 * agree. Choosing another kind in the combo box resets the canvas, which leads back through the
 * same signal.
 */
#include "MaskDrawingDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A click within this many widget pixels of the last corner adds no corner: the second press of
// a double-click lands there.
constexpr double kSameCorner = 3.0;

bool isEnter(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

MaskCanvas::MaskCanvas(const cv::Mat& frame, QWidget* parent) : FrameCanvas(frame, parent) {
  setObjectName(QStringLiteral("maskCanvas"));
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, move events arrive only while a button is held, and the line to the next
  // polygon corner could not follow the pointer between clicks.
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
}

void MaskCanvas::setKind(MaskShape::Kind kind) {
  kind_ = kind;
  points_.clear();
  pointer_.reset();
  dragging_ = finished_ = false;
  update();
  emit shapeChanged();
}

// Must follow any change of kind, because setKind() drops the points.
void MaskCanvas::setShape(const MaskShape& shape) {
  kind_ = shape.kind;
  points_ = shape.points;
  dragging_ = false;
  finished_ = true;
  update();
  emit shapeChanged();
}

MaskShape MaskCanvas::shape() const { return MaskShape{kind_, points_}; }

void MaskCanvas::closePolygon() {
  if (!polygonOpen()) return;
  finished_ = true;
  pointer_.reset();
  update();
  emit shapeChanged();
}

void MaskCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const cv::Point2d at = toFrame(event->position());
  if (kind_ == MaskShape::Polygon) {
    // A press after a finished polygon starts a new one; the signal makes the dialog drop the old
    // mask at once.
    if (!polygonOpen()) {
      points_.clear();
      finished_ = false;
      emit shapeChanged();
    }
    // Measured in widget pixels, so the tolerance feels the same at any scale. From a last corner
    // at (100, 100), a press at (102, 102) is 2.8 away and ignored, while one at (103, 100) is
    // exactly 3 away and adds a corner.
    const bool repeated =
        !points_.empty() &&
        QLineF(toWidget(points_.back()), event->position()).length() < kSameCorner;
    if (!repeated) points_.push_back(at);
  } else {
    // Both points exist from the press on, so the move and release handlers can write points_[1]
    // whenever dragging_ is set.
    points_ = {at, at};
    dragging_ = true;
    // Only a finished shape can have given a mask, so only then must listeners hear that it is
    // gone.
    if (finished_) {
      finished_ = false;
      emit shapeChanged();
    }
  }
  update();
}

void MaskCanvas::mouseMoveEvent(QMouseEvent* event) {
  const cv::Point2d at = toFrame(event->position());
  if (dragging_)
    points_[1] = at;
  else if (polygonOpen())
    pointer_ = at;
  update();
}

void MaskCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  points_[1] = toFrame(event->position());
  dragging_ = false;
  finished_ = true;
  update();
  emit shapeChanged();
}

void MaskCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (polygonOpen()) {
    // The double-click's own place is the last corner, whichever press put it there.
    const cv::Point2d at = toFrame(event->position());
    if (QLineF(toWidget(points_.back()), event->position()).length() >= kSameCorner)
      points_.push_back(at);
    closePolygon();
  } else {
    // Qt sends the second press of a quick pair as a double-click. Passing it on lets a drag that
    // begins right after another click still start.
    mousePressEvent(event);
  }
}

void MaskCanvas::keyPressEvent(QKeyEvent* event) {
  if (isEnter(event) && polygonOpen()) {
    closePolygon();
    return;
  }
  FrameCanvas::keyPressEvent(event);
}

// Points are mapped to the widget at each paint, so the shape follows the image when the dialog is
// resized.
void MaskCanvas::paintMarks(QPainter& painter) {
  if (points_.empty()) return;
  QPen pen(finished_ ? QColor(255, 200, 0) : QColor(0, 200, 255), 2);
  painter.setPen(pen);
  painter.setBrush(QColor(255, 200, 0, finished_ ? 50 : 0));
  switch (kind_) {
    case MaskShape::Circle: {
      const QPointF centre = toWidget(points_[0]);
      // The aspect ratio is kept, so the scale is the same both ways and a circle in the frame
      // stays a circle here.
      const double radius = QLineF(centre, toWidget(points_[1])).length();
      painter.drawEllipse(centre, radius, radius);
      painter.drawLine(centre, toWidget(points_[1]));
      break;
    }
    case MaskShape::Rectangle:
      painter.drawRect(QRectF(toWidget(points_[0]), toWidget(points_[1])).normalized());
      break;
    case MaskShape::Polygon: {
      QPolygonF corners;
      for (const cv::Point2d& p : points_) corners << toWidget(p);
      if (finished_) {
        painter.drawPolygon(corners);
      } else {
        if (pointer_) corners << toWidget(*pointer_);
        painter.drawPolyline(corners);
        for (const QPointF& corner : corners) painter.drawEllipse(corner, 3, 3);
      }
      break;
    }
  }
}

MaskDrawingDialog::MaskDrawingDialog(const cv::Mat& frame, const std::optional<MaskShape>& start,
                                     QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("maskDrawingDialog"));
  setWindowTitle(tr("Draw Mask"));
  auto* layout = new QVBoxLayout(this);
  auto* choiceRow = new QHBoxLayout;
  choiceRow->addWidget(new QLabel(tr("Shape of the arena:"), this));
  kindChoice_ = new QComboBox(this);
  kindChoice_->setObjectName(QStringLiteral("maskShapeChoice"));
  // The order must match the values of MaskShape::Kind, since the index is cast to the kind and
  // back.
  kindChoice_->addItems({tr("Circle"), tr("Rectangle"), tr("Polygon")});
  choiceRow->addWidget(kindChoice_);
  choiceRow->addStretch();
  layout->addLayout(choiceRow);
  hint_ = new QLabel(this);
  hint_->setObjectName(QStringLiteral("maskHint"));
  hint_->setWordWrap(true);
  layout->addWidget(hint_);
  canvas_ = new MaskCanvas(frame, this);
  layout->addWidget(canvas_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  // Enter closes a polygon, so OK is pressed on purpose only.
  ok_->setAutoDefault(false);
  buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  connect(canvas_, &MaskCanvas::shapeChanged, this, &MaskDrawingDialog::shapeChanged);
  // Connected only after the list is filled and the canvas exists: adding the first item already
  // changes the current index, and kindChosen() uses canvas_.
  connect(kindChoice_, &QComboBox::currentIndexChanged, this, &MaskDrawingDialog::kindChosen);
  if (start) {
    // The kind comes first, because a changed index resets the canvas and would wipe a shape set
    // before it.
    kindChoice_->setCurrentIndex(static_cast<int>(start->kind));
    canvas_->setShape(*start);
    // setShape() has already run shapeChanged(), so mask_ is up to date here. If the shape gave no
    // mask, the hint set there stays.
    if (!mask_.empty())
      hint_->setText(tr("The dish found in the background is drawn. Press OK to use it as the "
                        "mask, or draw another shape.") +
                     QLatin1Char(' ') + hintFor(start->kind));
  } else {
    // No signal has been emitted yet, so this call sets the first hint and disables OK.
    shapeChanged();
  }
  canvas_->setFocus();
}

// Handles an Enter that reaches the dialog, for instance when the canvas does not have the focus.
void MaskDrawingDialog::keyPressEvent(QKeyEvent* event) {
  if (isEnter(event) && canvas_->polygonOpen()) {
    canvas_->closePolygon();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MaskDrawingDialog::kindChosen(int index) {
  canvas_->setKind(static_cast<MaskShape::Kind>(index));
  canvas_->setFocus();
}

QString MaskDrawingDialog::hintFor(MaskShape::Kind kind) const {
  switch (kind) {
    case MaskShape::Circle:
      return tr("Press at the centre of the arena and drag out to its rim.");
    case MaskShape::Rectangle:
      return tr("Press at one corner of the arena and drag to the opposite corner.");
    case MaskShape::Polygon:
      return tr(
          "Click the corners of the arena one after another; double-click or press Enter "
          "to close the polygon.");
  }
  return QString();
}

void MaskDrawingDialog::shapeChanged() {
  // Released before anything else, so an unfinished or refused shape leaves no old mask behind. A
  // cv::Mat handed out earlier by mask() keeps its own reference to the pixels.
  mask_.release();
  const MaskShape shape = canvas_->shape();
  QString why;
  if (canvas_->finished()) mask_ = maskFromShape(canvas_->frameSize(), shape, &why);
  ok_->setEnabled(!mask_.empty());
  if (!mask_.empty())
    hint_->setText(
        tr("Only animals inside the shape will be tracked. Press OK to save the mask, "
           "or draw the shape again."));
  else if (!why.isEmpty())
    hint_->setText(why + QLatin1Char(' ') + hintFor(shape.kind));
  else
    hint_->setText(hintFor(shape.kind));
}
