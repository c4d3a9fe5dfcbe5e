/*
 * Puts two kinds of question to the user, each through a replaceable function kept in its own
 * static. The setter overwrites that function and the asking function looks it up on every call,
 * with a modal QMessageBox as the fallback.
 */
#include "Questions.h"

#include <QMessageBox>

namespace {

QuestionFunction& currentQuestionFunction() {
  // Starts empty, and an empty std::function tests false, which selects the message box.
  static QuestionFunction function;
  return function;
}

}  // namespace

void setQuestionFunction(QuestionFunction function) {
  currentQuestionFunction() = std::move(function);
}

bool askToConfirm(QWidget* parent, const QString& title, const QString& question) {
  const QuestionFunction& function = currentQuestionFunction();
  if (function) return function(parent, title, question);
  // Cancel is the default button, so pressing Enter at once answers false.
  return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::Cancel,
                               QMessageBox::Cancel) == QMessageBox::Yes;
}

namespace {

UnsavedChoiceFunction& currentUnsavedChoiceFunction() {
  static UnsavedChoiceFunction function;
  return function;
}

}  // namespace

void setUnsavedChoiceFunction(UnsavedChoiceFunction function) {
  currentUnsavedChoiceFunction() = std::move(function);
}

UnsavedChoice askAboutUnsaved(QWidget* parent, const QString& title, const QString& question) {
  const UnsavedChoiceFunction& function = currentUnsavedChoiceFunction();
  if (function) return function(parent, title, question);
  const QMessageBox::StandardButton answer = QMessageBox::question(
      parent, title, question, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
      QMessageBox::Save);
  if (answer == QMessageBox::Save) return UnsavedChoice::Save;
  if (answer == QMessageBox::Discard) return UnsavedChoice::Discard;
  // Closing the box with Escape ends here too, as Cancel.
  return UnsavedChoice::Cancel;
}
