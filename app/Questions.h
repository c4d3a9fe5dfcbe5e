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

// The answer to a question about work not saved yet.
enum class UnsavedChoice { Save, Discard, Cancel };

// Asks whether to save, discard or keep (cancel the step) the work not saved, through a seam
// tests can answer: by default a modal box with Save, Discard and Cancel.
using UnsavedChoiceFunction =
    std::function<UnsavedChoice(QWidget* parent, const QString& title, const QString& question)>;
void setUnsavedChoiceFunction(UnsavedChoiceFunction function);
UnsavedChoice askAboutUnsaved(QWidget* parent, const QString& title, const QString& question);
