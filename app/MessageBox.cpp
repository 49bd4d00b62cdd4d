/*
 * Shows modal message boxes and questions. Each first goes to a replaceable presenter held in a
 * function-local static. Otherwise, when termination was requested or there is no QApplication, it
 * goes to standard error. In every other case it becomes a QMessageBox with plain text.
 */
#include "app/MessageBox.h"

#include "app/Termination.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

// Built on the first call, and empty until SetMessageBoxPresenter fills it.
TMessageBoxPresenter &Presenter() {
    static TMessageBoxPresenter presenter;
    return presenter;
}

}  // namespace

void ShowMessageBox(const QString &text, const QString &caption) {
    if (Presenter()) {
        Presenter()(text, caption);
        return;
    }
    // A QCoreApplication alone cannot show widgets, so a plain null check on the instance would
    // not be enough.
    if (TerminationRequested() || !qobject_cast<QApplication *>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return;
    }
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
    // Texts carry names from outside (files, the platform): never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SetMessageBoxPresenter(TMessageBoxPresenter presenter) { Presenter() = std::move(presenter); }

namespace {

TQuestionPresenter &QuestionPresenter() {
    static TQuestionPresenter presenter;
    return presenter;
}

}  // namespace

bool AskQuestion(const QString &text, const QString &caption, TQuestionButtons buttons) {
    if (QuestionPresenter()) return QuestionPresenter()(text, caption);
    if (TerminationRequested() || !qobject_cast<QApplication *>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s (no)\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return false;
    }
    // The button that counts as acceptance follows the set: Yes for YesNo, OK for OkCancel. No,
    // Cancel or closing the box returns false.
    const bool yesNo = buttons == TQuestionButtons::YesNo;
    const QMessageBox::StandardButton accept = yesNo ? QMessageBox::Yes : QMessageBox::Ok;
    QMessageBox box(QMessageBox::Question, caption, text,
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok | QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == accept;
}

void SetQuestionPresenter(TQuestionPresenter presenter) { QuestionPresenter() = std::move(presenter); }
