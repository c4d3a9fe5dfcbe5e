#include "Questions.h"

#include <QMessageBox>

namespace {

QuestionFunction& currentQuestionFunction() {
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
  return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::Cancel,
                               QMessageBox::Cancel) == QMessageBox::Yes;
}
