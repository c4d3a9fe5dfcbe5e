// The Advanced box of the Tracking Controls page at the window's designed size: every caption
// and every value is shown whole.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabWidget>

#include "ui_Vantrel.h"

namespace {

TEST(FormCaptionsTest, AdvancedBoxShowsWholeCaptionsAtTheDesignedSize) {
  Ui::VantrelClass ui;
  QMainWindow window;
  ui.setupUi(&window);
  window.show();
  ui.toolbartabWidget->setCurrentWidget(ui.controlsTabWidget);
  QApplication::processEvents();
  ASSERT_EQ(window.size(), QSize(1254, 820));

  const QList<QWidget*> widgets = ui.AdvancedgroupBox->findChildren<QWidget*>();
  int checked = 0;
  for (QWidget* widget : widgets) {
    SCOPED_TRACE(widget->objectName().toStdString());
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)) {
      ++checked;
      EXPECT_GE(widget->width(), widget->sizeHint().width());
      EXPECT_GE(widget->height(), widget->minimumSizeHint().height());
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
      // The value shown, not the widest value the box could hold.
      ++checked;
      const auto* edit = spin->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()),
                edit->contentsRect().width() - 4)
          << edit->text().toStdString();
    }
  }
  EXPECT_GE(checked, 10) << "the labels, check boxes and spin boxes of both forms";
}

}  // namespace
