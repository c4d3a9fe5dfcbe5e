#pragma once

#include <QString>
#include <functional>

class QWidget;

// The window asks the user to confirm a step that would lose work through this seam, so tests
// can answer without a person. By default a modal question box is shown.
using QuestionFunction =
    std::function<bool(QWidget* parent, const QString& title, const QString& question)>;

// Replaces the question function; an empty function restores the toolkit's question box.
void setQuestionFunction(QuestionFunction function);

// True when the user agreed.
bool askToConfirm(QWidget* parent, const QString& title, const QString& question);
