#include <QApplication>
#include <QLoggingCategory>

#include "FormResources.h"
#include "Vantrel.h"

int main(int argc, char** argv) {
  // The engine's diagnostics stay off unless asked for with QT_LOGGING_RULES.
  QLoggingCategory::setFilterRules(QStringLiteral("vantrel.*.debug=false"));
  QApplication application(argc, argv);
  initFormResources();
  // Declared after the application object, so the window goes first when main returns.
  Vantrel window;
  window.show();
  return application.exec();
}
