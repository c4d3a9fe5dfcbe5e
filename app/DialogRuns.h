#pragma once

#include <functional>

class QDialog;

// The window runs its drawing dialogs through this seam, so tests can draw with the mouse and
// answer them without a person. By default the dialog is shown modally (QDialog::exec).
using DialogRunFunction = std::function<int(QDialog& dialog)>;

// Replaces the run function; an empty function restores the modal run.
void setDialogRunFunction(DialogRunFunction function);

// Runs the dialog; returns QDialog::Accepted or QDialog::Rejected.
int runDialog(QDialog& dialog);
