/*
 * Answers requests for a path, either through a replacement function kept for the whole program
 * or, while none is set, through Qt's static file dialogs. The request's kind picks the Qt dialog.
 */
#include "FileDialogs.h"

#include <QFileDialog>

namespace {

QString showToolkitDialog(QWidget* parent, const FileDialogRequest& request) {
  switch (request.kind) {
    case FileDialogRequest::OpenFile:
      return QFileDialog::getOpenFileName(parent, request.caption, request.startPath,
                                          request.filter);
    case FileDialogRequest::SaveFile:
      return QFileDialog::getSaveFileName(parent, request.caption, request.startPath,
                                          request.filter);
    case FileDialogRequest::ExistingDirectory:
      return QFileDialog::getExistingDirectory(parent, request.caption, request.startPath,
                                               QFileDialog::ShowDirsOnly);
  }
  // Reached only if kind holds a value outside the enum; the null string then reads as a cancelled
  // dialog.
  return QString();
}

// The static is built on first use, so the function can be set during start-up regardless of
// initialisation order.
FileDialogFunction& currentDialogFunction() {
  static FileDialogFunction function;
  return function;
}

}  // namespace

void setFileDialogFunction(FileDialogFunction function) {
  currentDialogFunction() = std::move(function);
}

QString askForPath(QWidget* parent, const FileDialogRequest& request) {
  const FileDialogFunction& function = currentDialogFunction();
  return function ? function(parent, request) : showToolkitDialog(parent, request);
}
