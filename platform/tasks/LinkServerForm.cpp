/*
 * Runs the platform-address dialog, a stacked widget with an address page and a failure page. A
 * click on 链接 or 重试 reaches StartAttempt, which runs LinkJob on a TDoSomethingThread under a fresh
 * attempt number. The job checks the user system, then fetches and decodes the grades and
 * categories, and returns a TLinkResultEvent. customEvent takes only the latest attempt's event
 * and copies it into m_linkResult. It then either accepts the dialog or shows the failure page.
 * RunLinkDialog runs the modal loop and returns m_linkResult.
 */
#include "platform/tasks/LinkServerForm.h"

#include "app/DoSomethingThread.h"
#include "app/Log.h"
#include "app/Look.h"
#include "app/Messages.h"
#include "platform/webservice/OrinWebService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>

const QString TLinkServerForm::FailureHint =
    QStringLiteral("\r\n对不起无法连接到平台。\r\n请检查平台地址是否正确及网络是否畅通。");
const QString TLinkServerForm::RetryHint = QStringLiteral("\r\n重新链接中...\r\n");

namespace {
const QString LinkText = QStringLiteral("链接");
const QString LinkingText = QStringLiteral("链接中");
const QString PromptText = QStringLiteral("请输入平台地址，例如：http://192.168.1.10:80");

// Message 1035 from the link worker: 1 linked, 0 failed, with what the attempt found.
class TLinkResultEvent : public QEvent {
public:
    // The attempt number travels with the result so that customEvent can drop replies of older
    // attempts.
    TLinkResultEvent(quint64 attempt, TLinkServerResult result)
        : QEvent(Messages::WorkerResult), Attempt(attempt), Result(std::move(result)) {}
    int Param() const { return Result.Linked ? 1 : 0; }

    const quint64 Attempt;
    const TLinkServerResult Result;
};

// The link attempt on the worker. The result is complete before it is returned: Linked is
// true only with both lists decoded.
std::unique_ptr<QEvent> LinkJob(quint64 attempt, const QString &address, std::stop_token stop) {
    TLinkServerResult found;
    WebServiceSoap_java service;
    service.ServiceUrl = address;
    service.Stop = stop;
    const TUserSystemResult check = service.CheckUserSystem();
    found.BaseUrl = address;
    // BaseUrl and PlatformFlag are recorded whatever the outcome, so a failed attempt still
    // reports the address it tried.
    found.PlatformFlag = check.data;
    // Each stage runs only if the one before it succeeded. A failed check or fetch leaves Linked
    // false with no log entry here; only a decode failure logs its error.
    if (check.success) {
        const TCategoryAndGradeJson lists = service.GetCategoryAndGrade();
        if (lists.success) {
            QString error;
            if (std::optional<TAllParam> decoded = DecodeCategoryDocument(lists.data, &error)) {
                found.Grades = decoded->Grades;
                found.Categories = decoded->Categories;
                found.Linked = true;
            } else {
                Notice(address + QStringLiteral(": ") + error);
            }
        }
    }
    return std::make_unique<TLinkResultEvent>(attempt, std::move(found));
}

QPushButton *FlatButton(const QString &text, const QString &name, bool blue, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedSize(80, 28);
    button->setStyleSheet(
        blue ? QStringLiteral("QPushButton { background: rgb(51, 136, 255); color: white; border: none;"
                              " border-radius: 3px; }"
                              "QPushButton:disabled { background: rgb(160, 196, 245); }")
             : QStringLiteral("QPushButton { background: rgb(220, 220, 220); color: #333; border: none;"
                              " border-radius: 3px; }"
                              "QPushButton:disabled { color: #999; }"));
    return button;
}
}  // namespace

TLinkServerForm::TLinkServerForm(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LinkServerForm"));
    setWindowTitle(QStringLiteral("上传到平台"));
    setFixedSize(491, 141);
    Look::FillBackground(this, Qt::white);

    m_pages = new QStackedWidget(this);
    // Set after setFixedSize, so the pages cover the whole 491 × 141 dialog.
    m_pages->setGeometry(rect());
    auto *addressPage = new QWidget(m_pages);
    auto *failurePage = new QWidget(m_pages);
    BuildAddressPage(addressPage);
    BuildFailurePage(failurePage);
    // Order matters: index 0 is the address page and index 1 the failure page, as the
    // setCurrentIndex calls expect.
    m_pages->addWidget(addressPage);
    m_pages->addWidget(failurePage);
}

void TLinkServerForm::BuildAddressPage(QWidget *page) {
    auto *label = new QLabel(QStringLiteral("平台地址："), page);
    label->setGeometry(20, 30, 80, 28);
    // The prompt is the line edit's real text, shown in gray; eventFilter clears it on the first
    // press.
    edtBaseUrl = new QLineEdit(PromptText, page);
    edtBaseUrl->setObjectName(QStringLiteral("edtBaseUrl"));
    edtBaseUrl->setGeometry(105, 30, 356, 28);
    edtBaseUrl->setStyleSheet(QStringLiteral("QLineEdit { color: rgb(122, 122, 122); }"));
    edtBaseUrl->installEventFilter(this);

    btnLink = FlatButton(LinkText, QStringLiteral("btnLink"), true, page);
    btnLink->move(150, 85);
    btnClose = FlatButton(QStringLiteral("取消"), QStringLiteral("btnClose"), false, page);
    btnClose->move(260, 85);
    connect(btnLink, &QPushButton::clicked, this, &TLinkServerForm::LinkClicked);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TLinkServerForm::BuildFailurePage(QWidget *page) {
    lbHint = new QLabel(FailureHint, page);
    lbHint->setObjectName(QStringLiteral("lbHint"));
    lbHint->setGeometry(0, 4, 491, 73);
    lbHint->setAlignment(Qt::AlignCenter);
    btnTryAgain = FlatButton(QStringLiteral("重试"), QStringLiteral("btnTryAgain"), true, page);
    btnTryAgain->move(150, 90);
    btnBack = FlatButton(QStringLiteral("返回"), QStringLiteral("btnBack"), false, page);
    btnBack->move(260, 90);
    connect(btnTryAgain, &QPushButton::clicked, this, &TLinkServerForm::TryAgainClicked);
    // 返回 goes back to the address page, where the typed address is still in place.
    connect(btnBack, &QPushButton::clicked, this, [this] { m_pages->setCurrentIndex(0); });
}

TLinkServerResult TLinkServerForm::RunLinkDialog() {
    // If the dialog closes without any attempt, the result returned is the one from an earlier
    // showing.
    exec();
    return m_linkResult;
}

void TLinkServerForm::showEvent(QShowEvent *event) {
    m_pages->setCurrentIndex(0);
    btnLink->setText(LinkText);
    btnLink->setEnabled(true);
    btnTryAgain->setEnabled(true);
    btnBack->setEnabled(true);
    // A reply still on its way belongs to the previous showing.
    ++m_attempt;
    QDialog::showEvent(event);
}

bool TLinkServerForm::eventFilter(QObject *watched, QEvent *event) {
    // Only the first press clears the text, and the flag is never reset, so anything typed later
    // survives later presses and showings.
    if (watched == edtBaseUrl && event->type() == QEvent::MouseButtonPress && !m_addressTouched) {
        m_addressTouched = true;
        edtBaseUrl->clear();
        edtBaseUrl->setStyleSheet(QStringLiteral("QLineEdit { color: black; }"));
    }
    // The press is not consumed, so the line edit still gets focus and places the cursor.
    return QDialog::eventFilter(watched, event);
}

void TLinkServerForm::LinkClicked() {
    if (!btnLink->isEnabled()) return;
    StartAttempt();
}

void TLinkServerForm::TryAgainClicked() {
    lbHint->setText(RetryHint);
    btnTryAgain->setEnabled(false);
    btnBack->setEnabled(false);
    StartAttempt();
}

void TLinkServerForm::StartAttempt() {
    // Cleared first, so a dialog closed while the attempt runs reports Linked false. Grades and
    // categories from before are left in place.
    m_linkResult.Linked = false;
    const quint64 thisAttempt = ++m_attempt;
    TDoSomethingThread worker(this);
    // The address is copied into the job, so the worker never reads the line edit.
    worker.SetJob([thisAttempt, address = edtBaseUrl->text()](std::stop_token stop) {
        return LinkJob(thisAttempt, address, stop);
    });
    try {
        worker.Resume();
    } catch (const std::exception &error) {
        Notice(QStringLiteral("无法启动链接线程：") + QString::fromUtf8(error.what()));
        lbHint->setText(FailureHint);
        btnTryAgain->setEnabled(true);
        btnBack->setEnabled(true);
        m_pages->setCurrentIndex(1);
        return;
    }
    // The link button stays disabled until this attempt's reply arrives or the dialog is shown
    // again.
    btnLink->setText(LinkingText);
    btnLink->setEnabled(false);
}

void TLinkServerForm::customEvent(QEvent *event) {
    const auto *reply = dynamic_cast<const TLinkResultEvent *>(event);
    // Only a TLinkResultEvent of type WorkerResult is handled here; any other custom event goes to
    // QDialog.
    if (event->type() != Messages::WorkerResult || !reply) {
        QDialog::customEvent(event);
        return;
    }
    // A stale reply changes nothing, not even the buttons, which belong to the newer attempt.
    if (reply->Attempt != m_attempt) return;
    btnLink->setText(LinkText);
    btnLink->setEnabled(true);
    btnTryAgain->setEnabled(true);
    btnBack->setEnabled(true);
    // If the dialog was closed while the attempt ran, the reply frees the buttons but leaves the
    // result as it was.
    if (!isVisible()) return;
    m_linkResult.BaseUrl = reply->Result.BaseUrl;
    m_linkResult.PlatformFlag = reply->Result.PlatformFlag;
    if (reply->Param() == 1) {
        m_linkResult.Linked = true;
        m_linkResult.Grades = reply->Result.Grades;
        m_linkResult.Categories = reply->Result.Categories;
        // accept ends the modal loop, so RunLinkDialog returns this result.
        accept();
        return;
    }
    lbHint->setText(FailureHint);
    m_pages->setCurrentIndex(1);
}
