#pragma once

#include <functional>

#include <QString>

class QWidget;

// The window asks for every path through this seam, so that tests (and scripted front ends) can
// answer the dialogs without a person. By default the toolkit's modal dialogs are shown.
struct FileDialogRequest {
  enum Kind { OpenFile, SaveFile, ExistingDirectory };
  Kind kind = OpenFile;
  QString caption;    // already translated
  QString startPath;  // start location (OpenFile, ExistingDirectory) or proposed name (SaveFile)
  QString filter;     // already translated; empty for no filter
};

// Returns the chosen path, or a null QString when the user cancelled.
using FileDialogFunction = std::function<QString(QWidget* parent, const FileDialogRequest&)>;

// Replaces the dialog function; an empty function restores the toolkit's dialogs.
void setFileDialogFunction(FileDialogFunction function);

// Asks through the current dialog function.
QString askForPath(QWidget* parent, const FileDialogRequest& request);
