/*
 * Keeps one run function for the whole program in a function-local static, created on first use,
 * and looks it up at each run.
 */
#include "DialogRuns.h"

#include <QDialog>

namespace {

DialogRunFunction& currentRunFunction() {
  static DialogRunFunction function;
  return function;
}

}  // namespace

void setDialogRunFunction(DialogRunFunction function) {
  currentRunFunction() = std::move(function);
}

int runDialog(QDialog& dialog) {
  const DialogRunFunction& function = currentRunFunction();
  return function ? function(dialog) : dialog.exec();
}
