#pragma once

#include "platform/webservice/CategoryDocument.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The dialog's result, kept between showings.
struct TLinkServerResult {
    QString BaseUrl;  // as typed
    bool Linked = false;
    bool PlatformFlag = false;
    std::shared_ptr<const QList<TGrade>> Grades;
    std::shared_ptr<const QList<TCategory>> Categories;
};

// "上传到平台": asks for the platform's address, checks on a worker that it answers as a
// platform and fetches its grades and subjects. Closes by itself once linked; otherwise shows
// the failure page with "重试" and "返回".
class TLinkServerForm : public QDialog {
    Q_OBJECT

public:
    explicit TLinkServerForm(QWidget *parent = nullptr);

    // Shows the dialog modally and returns its result when it closes.
    TLinkServerResult RunLinkDialog();
    const TLinkServerResult &Result() const { return m_linkResult; }

    static const QString FailureHint;
    static const QString RetryHint;

protected:
    void showEvent(QShowEvent *event) override;
    void customEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildAddressPage(QWidget *page);
    void BuildFailurePage(QWidget *page);
    void LinkClicked();
    void TryAgainClicked();
    void StartAttempt();

    TLinkServerResult m_linkResult;
    bool m_addressTouched = false;  // the prompt text was cleared by the first press
    quint64 m_attempt = 0;          // replies of older attempts are ignored

    QStackedWidget *m_pages = nullptr;
    QLineEdit *edtBaseUrl = nullptr;
    QPushButton *btnLink = nullptr;
    QPushButton *btnClose = nullptr;
    QLabel *lbHint = nullptr;
    QPushButton *btnTryAgain = nullptr;
    QPushButton *btnBack = nullptr;
};
