#include <QApplication>

#include "FormResources.h"
#include "Vantrel.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  initFormResources();
  // Declared after the application object, so the window goes first when main returns.
  Vantrel window;
  window.show();
  return application.exec();
}
