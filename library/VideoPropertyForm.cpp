/*
 * Dialog that edits the title, speaker, grade and subject of one TRecordData. SetRow names the
 * row, and each showing refills the title and both lists from it, in the list order. accept checks
 * the fields, then writes the texts back into the row. It also writes the grade and subject Ids
 * chosen by combo position back into the row. The speaker field is never refilled from the row.
 */
#include "library/VideoPropertyForm.h"

#include "app/Look.h"
#include "app/MessageBox.h"
#include "platform/webservice/CategoryDocument.h"
#include "platform/login/TrimBlanks.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QPushButton *FlatBlueButton(const QString &text, const QString &name, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedSize(110, 36);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: rgb(51, 136, 255); color: white; border: none; border-radius: 3px; }"
                       "QPushButton:pressed { background: rgb(35, 110, 220); }"));
    return button;
}

// Each entry contributes its Name in list order, so a combo position is also the index into the
// same list, which accept relies on. A null list leaves the box empty, and accept then refuses it.
template <typename Entry>
void Fill(QComboBox *box, const QList<Entry> *entries) {
    box->clear();
    if (!entries) return;
    for (const Entry &entry : *entries) box->addItem(entry.Name);
    if (box->count() > 0) box->setCurrentIndex(0);
}
}  // namespace

TVideoPropertyForm::TVideoPropertyForm(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("VideoPropertyForm"));
    setWindowTitle(QStringLiteral("编辑视频属性"));
    Look::FillBackground(this, Qt::white);
    QFont text = font();
    text.setPixelSize(19);
    setFont(text);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 24);
    layout->setSpacing(18);
    auto *fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fields->setHorizontalSpacing(4);
    fields->setVerticalSpacing(14);
    edtFileName = new QLineEdit(this);
    edtFileName->setObjectName(QStringLiteral("edtFileName"));
    edtSpeaker = new QLineEdit(this);
    edtSpeaker->setObjectName(QStringLiteral("edtSpeaker"));
    CbGrade = new QComboBox(this);
    CbGrade->setObjectName(QStringLiteral("CbGrade"));
    cbCategory = new QComboBox(this);
    cbCategory->setObjectName(QStringLiteral("cbCategory"));
    // The four visible fields share one minimum size, so the form column lines up.
    for (QWidget *field : std::initializer_list<QWidget *>{edtFileName, edtSpeaker, CbGrade, cbCategory})
        field->setMinimumSize(300, 34);
    fields->addRow(QStringLiteral("标题：  "), edtFileName);
    fields->addRow(QStringLiteral("主讲人：  "), edtSpeaker);
    fields->addRow(QStringLiteral("年级：  "), CbGrade);
    fields->addRow(QStringLiteral("学科：  "), cbCategory);
    layout->addLayout(fields);

    // Lessons and books are never offered: their panel stays hidden.
    auto *lessonPanel = new QWidget(this);
    lessonPanel->setObjectName(QStringLiteral("pnlLesson"));
    auto *lessonFields = new QFormLayout(lessonPanel);
    CbBook = new QComboBox(lessonPanel);
    CbBook->setObjectName(QStringLiteral("CbBook"));
    cbLesson = new QComboBox(lessonPanel);
    cbLesson->setObjectName(QStringLiteral("cbLesson"));
    lessonFields->addRow(QStringLiteral("课本：  "), CbBook);
    lessonFields->addRow(QStringLiteral("单元课：  "), cbLesson);
    lessonPanel->hide();
    layout->addWidget(lessonPanel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *btnOK = FlatBlueButton(QStringLiteral("确定"), QStringLiteral("btnOK"), this);
    QPushButton *btnCancel = FlatBlueButton(QStringLiteral("取消"), QStringLiteral("btnCancel"), this);
    buttons->addWidget(btnOK);
    buttons->addSpacing(30);
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // OK goes through the overridden accept, so validation runs. Cancel closes at once without
    // touching the row.
    connect(btnOK, &QPushButton::clicked, this, &TVideoPropertyForm::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TVideoPropertyForm::showEvent(QShowEvent *event) {
    // Without a row nothing is refilled, and the fields keep what the last showing left.
    if (m_row) {
        edtFileName->setText(m_row->VideoName);
        // A row whose lists were never fetched offers none.
        Fill(CbGrade, m_row->GradeList);
        Fill(cbCategory, m_row->CategoryList);
    }
    // The dialog is centred on the parent's top-level window before it appears.
    if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

void TVideoPropertyForm::accept() {
    // The title and speaker must be non-empty after TrimBlanks. Focus goes back to the offending
    // field, and the dialog stays open.
    if (TrimBlanks(edtFileName->text()).isEmpty()) {
        ShowMessageBox(QStringLiteral("标题不能为空！"));
        edtFileName->setFocus();
        return;
    }
    if (TrimBlanks(edtSpeaker->text()).isEmpty()) {
        ShowMessageBox(QStringLiteral("主讲人不能为空！"));
        edtSpeaker->setFocus();
        return;
    }
    if (CbGrade->count() == 0) {
        ShowMessageBox(QStringLiteral("年级不能为空！"));
        return;
    }
    if (cbCategory->count() == 0) {
        ShowMessageBox(QStringLiteral("学科不能为空！"));
        return;
    }
    // The lists are checked again because the Ids below are looked up in them. If the row or a
    // list is gone, the dialog closes as rejected and nothing is written.
    if (!m_row || !m_row->GradeList || !m_row->CategoryList) {
        reject();
        return;
    }
    // The same text becomes both Title and VideoName.
    m_row->Title = edtFileName->text();
    m_row->VideoName = edtFileName->text();
    m_row->Speaker = edtSpeaker->text();
    // The Ids are stored as decimal text. This assumes the row's lists are the same ones Fill used
    // at showing, with the combos' current index inside them.
    m_row->GradeGuid = QString::number(m_row->GradeList->at(CbGrade->currentIndex()).Id);
    m_row->CategoryGuid = QString::number(m_row->CategoryList->at(cbCategory->currentIndex()).Id);
    QDialog::accept();
}
