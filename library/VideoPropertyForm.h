#pragma once

#include "library/RecordData.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

// "编辑视频属性": title, speaker, grade and subject of one recording row. The grades and
// subjects offered are the row's lists; a row without lists offers none. The dialog is made
// once and reused; the speaker typed last time is offered again.
class TVideoPropertyForm : public QDialog {
    Q_OBJECT

public:
    explicit TVideoPropertyForm(QWidget *parent = nullptr);

    // The row to edit at the next showing (not owned).
    void SetRow(TRecordData *row) { this->m_row = row; }

    QLineEdit *TitleEdit() const { return edtFileName; }
    QLineEdit *SpeakerEdit() const { return edtSpeaker; }
    QComboBox *GradeList() const { return CbGrade; }
    QComboBox *CategoryList() const { return cbCategory; }

    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    TRecordData *m_row = nullptr;
    QLineEdit *edtFileName = nullptr;
    QLineEdit *edtSpeaker = nullptr;
    QComboBox *CbGrade = nullptr;
    QComboBox *cbCategory = nullptr;
    QComboBox *cbLesson = nullptr;
    QComboBox *CbBook = nullptr;
};
