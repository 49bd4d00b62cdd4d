#pragma once

#include <QString>

#include <functional>

// A modal message box with one OK button, the way the program shows its fixed messages.
// Nothing is shown once the program was asked to terminate (SIGTERM/SIGINT): the text then
// goes to standard error. Without an application object (tools, tests) the text goes to
// standard error too.
void ShowMessageBox(const QString &text, const QString &caption = QStringLiteral("提示"));

// Replaces how boxes are presented, so that tests can see the texts without a modal loop; an
// empty function restores the standard box.
using TMessageBoxPresenter = std::function<void(const QString &text, const QString &caption)>;
void SetMessageBoxPresenter(TMessageBoxPresenter presenter);

// A modal question with a question icon: Yes/No or OK/Cancel. True for Yes or OK. Without an
// application object, or once the program was asked to terminate, the answer is No.
enum class TQuestionButtons { YesNo, OkCancel };
bool AskQuestion(const QString &text, const QString &caption, TQuestionButtons buttons);

// Replaces how questions are asked (tests answer them); an empty function restores the box.
using TQuestionPresenter = std::function<bool(const QString &text, const QString &caption)>;
void SetQuestionPresenter(TQuestionPresenter presenter);
