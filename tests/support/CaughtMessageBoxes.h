#pragma once

// Message boxes caught instead of shown, so that a test sees what the user would have been
// told without a modal loop.

#include "app/MessageBox.h"

#include <QStringList>

namespace sc::test {

// Catches the message boxes while it lives; the standard box is back afterwards.
class CaughtMessageBoxes {
public:
    CaughtMessageBoxes() {
        SetMessageBoxPresenter([this](const QString &text, const QString &caption) {
            texts << text;
            captions << caption;
        });
    }
    ~CaughtMessageBoxes() { SetMessageBoxPresenter({}); }
    CaughtMessageBoxes(const CaughtMessageBoxes &) = delete;
    CaughtMessageBoxes &operator=(const CaughtMessageBoxes &) = delete;

    void Clear() {
        texts.clear();
        captions.clear();
    }

    QStringList texts;     // in the order the boxes came
    QStringList captions;  // captions[i] is the caption of texts[i]
};

}  // namespace sc::test
