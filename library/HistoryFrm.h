#pragma once

#include "library/DesktopActions.h"
#include "library/TileView.h"
#include "library/RecordData.h"
#include "platform/tasks/UploadJob.h"
#include "platform/webservice/CategoryDocument.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class TCoverCache;
class TFrameUpLoadFile;
class THistoryModel;
class TLinkServerForm;
class TRDM;
class TSettingIni;
class TTileView;
class TVideoPropertyForm;

// The history window: the teacher's recordings as tiles, newest first, with play, export and
// delete on each tile, and the edit and upload actions (their buttons hidden). It also takes
// the upload states that tasks report (message 1037) and stores them. The main window makes
// it once and shows it modally on every click of its history button.
class THistoryFrm : public QDialog {
    Q_OBJECT

public:
    THistoryFrm(TRDM &dataModule, TSettingIni &settings, QWidget *parent = nullptr);
    ~THistoryFrm() override;

    static constexpr int FormWidth = 683;
    static constexpr int FormHeight = 487;
    static constexpr int TitleHeight = 36;

    // Re-reads the rows and rebuilds the tiles.
    void Rebuild();

    // The actions on the entry at `row` of the list.
    void Play(int row);
    void Export(int row);
    void Delete(int row);
    void Edit(int row);
    void Upload(int row);

    // The upload of a row: what the platform's task needs of it.
    TUploadJob UploadJobOf(const TRecordData &row) const;
    // The row's upload status for a state an upload task reported; none for a state it does
    // not know.
    static std::optional<int> RowStatusOf(int uploadState);

    THistoryModel &Model() const { return *m_model; }
    TTileView &Tiles() const { return *m_tiles; }
    TCoverCache &Covers() const { return *m_covers; }
    TFrameUpLoadFile &UploadList() const { return *m_uploadList; }
    TVideoPropertyForm &PropertyForm() const { return *m_propertyForm; }
    TLinkServerForm &LinkForm() const { return *m_linkForm; }

    TDesktopActions Desktop = TDesktopActions::Standard();
    // Pause between a delete and the reload it asks for.
    int ReloadDelayMs = 100;

signals:
    // A reload that a delete asked for has finished.
    void Reloaded();

protected:
    void showEvent(QShowEvent *event) override;
    void customEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void BuildControls();
    void DoAction(TileGeometry::TPart part, int row);
    void UpdateUploadState(qint32 rid, int state);
    bool CopyInBackground(const QString &source, const QString &target, QString &error);

    TRDM &m_dataModule;
    TSettingIni &m_settings;
    THistoryModel *m_model = nullptr;
    std::unique_ptr<TCoverCache> m_covers;
    TTileView *m_tiles = nullptr;
    TFrameUpLoadFile *m_uploadList = nullptr;
    TVideoPropertyForm *m_propertyForm = nullptr;
    TLinkServerForm *m_linkForm = nullptr;
    std::optional<qint32> m_currentRid;  // the entry of the last action
    // Lists handed to entries for an upload; they stay alive while entries may refer to them.
    std::vector<TAllParam> m_linkedLists;
};
