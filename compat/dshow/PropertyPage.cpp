/*
 * Runs the property page lifecycle: site, objects, activation into a widget, dirty tracking and
 * apply, with virtual hooks for each step. PropertyFrame builds a tabbed dialog by creating each
 * page class and giving it a shared Site, the edited object and a holder widget. A page's SetDirty
 * reaches the Site, which makes the frame re-poll every page to enable or disable Apply. Teardown
 * undoes activation, objects and site in reverse order.
 */
#include "compat/dshow/PropertyPage.h"

#include "compat/com/ClassRegistry.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

void *CoTaskMemAlloc(size_t size) { return std::malloc(size); }
void CoTaskMemFree(void *block) { std::free(block); }

CBasePropertyPage::CBasePropertyPage(const char *name, std::string title)
    : m_Name(name ? name : ""), m_Title(std::move(title)) {}

CBasePropertyPage::~CBasePropertyPage() = default;

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage *>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite *site) {
    // A second non-null site while one is held is refused; null releases it.
    if (site && m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = site;
    return S_OK;
}

HRESULT CBasePropertyPage::Activate(QWidget *parent) {
    if (!parent) return E_POINTER;
    // One widget at a time; if OnActivate fails the widget is deleted, so PageWidget stays null.
    if (m_pPage) return E_UNEXPECTED;
    m_pPage = new QWidget(parent);
    m_pPage->setObjectName(QString::fromStdString(m_Name));
    const HRESULT hr = OnActivate(m_pPage);
    if (FAILED(hr)) {
        delete m_pPage;
        m_pPage = nullptr;
    }
    return hr;
}

HRESULT CBasePropertyPage::Deactivate() {
    if (!m_pPage) return E_UNEXPECTED;
    const HRESULT hr = OnDeactivate();
    // The widget is deleted whatever OnDeactivate returns, and that result is passed back.
    delete m_pPage;
    m_pPage = nullptr;
    return hr;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO *info) {
    if (!info) return E_POINTER;
    info->pszTitle = m_Title;
    info->width = m_Width;
    info->height = m_Height;
    return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown **objects) {
    if (count == 0) {
        // Only the first object is kept; OnDisconnect runs before the old object is dropped or
        // replaced.
        if (m_pObject) OnDisconnect();
        m_pObject = nullptr;
        return S_OK;
    }
    if (!objects || !objects[0]) return E_POINTER;
    if (m_pObject) OnDisconnect();
    m_pObject = objects[0];
    const HRESULT hr = OnConnect(objects[0]);
    // When OnConnect fails, the page holds no object, so a later SetObjects skips OnDisconnect.
    if (FAILED(hr)) m_pObject = nullptr;
    return hr;
}

HRESULT CBasePropertyPage::Apply() {
    if (!m_pObject) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    const HRESULT hr = OnApplyChanges();
    // A failed apply leaves the page dirty, so Apply stays enabled.
    if (SUCCEEDED(hr)) m_bDirty = false;
    return hr;
}

void CBasePropertyPage::SetDirty() {
    m_bDirty = true;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

// The frame's side of each page: a status change re-evaluates the Apply button.
class PropertyFrame::Site final : public CUnknown, public IPropertyPageSite {
public:
    // The frame pointer is cleared by the frame's destructor, so a page still holding the site
    // cannot call into a dead frame.
    explicit Site(PropertyFrame *frame) : frame(frame) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_IPropertyPageSite) return GetInterface(static_cast<IPropertyPageSite *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT OnStatusChange(DWORD) override {
        if (frame) frame->StatusChanged();
        return S_OK;
    }
    PropertyFrame *frame;
};

PropertyFrame::PropertyFrame(QWidget *parent, const QString &caption, IUnknown *object, const std::vector<CLSID> &pages)
    : QDialog(parent) {
    setWindowTitle(caption);
    auto *layout = new QVBoxLayout(this);
    m_Tabs = new QTabWidget(this);
    layout->addWidget(m_Tabs);
    auto *buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    m_Apply = buttons->button(QDialogButtonBox::Apply);
    m_Apply->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // OK closes the dialog only when every dirty page applied without failure.
        if (SUCCEEDED(ApplyAll())) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_Apply, &QPushButton::clicked, this, [this] { ApplyAll(); });

    m_Site = new Site(this);
    for (const CLSID &clsid : pages) {
        ComPtr<IPropertyPage> page;
        if (FAILED(CoCreate(clsid, &page))) continue;
        IUnknown *objects[] = {object};
        if (FAILED(page->SetPageSite(m_Site.Get())) || FAILED(page->SetObjects(1, objects))) continue;
        auto *holder = new QWidget(m_Tabs);
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        // On activation failure the objects and site are released again before the page is
        // skipped.
        if (FAILED(page->Activate(holder))) {
            page->SetObjects(0, nullptr);
            page->SetPageSite(nullptr);
            delete holder;
            continue;
        }
        holderLayout->addWidget(page->PageWidget());
        PROPPAGEINFO info;
        page->GetPageInfo(&info);
        // A minimum size is set only when the page gives a positive width and height.
        if (info.width > 0 && info.height > 0) page->PageWidget()->setMinimumSize(info.width, info.height);
        m_Tabs->addTab(holder, QString::fromStdString(info.pszTitle));
        m_Pages.push_back(page);
    }
}

PropertyFrame::~PropertyFrame() {
    // Each page is deactivated before its object and site are released, so its hooks still see the
    // object.
    for (auto &page : m_Pages) {
        page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
    }
    m_Site->frame = nullptr;
}

bool PropertyFrame::ApplyEnabled() const { return m_Apply->isEnabled(); }

void PropertyFrame::StatusChanged() {
    bool dirty = false;
    // Once a dirty page is found, the remaining pages are not asked.
    for (auto &page : m_Pages) dirty = dirty || page->IsPageDirty() == S_OK;
    m_Apply->setEnabled(dirty);
}

HRESULT PropertyFrame::ApplyAll() {
    HRESULT result = S_OK;
    for (auto &page : m_Pages) {
        if (page->IsPageDirty() != S_OK) continue;
        const HRESULT hr = page->Apply();
        // Applying continues after a failure: if A fails with E_FAIL and B succeeds, E_FAIL is
        // returned and B is clean.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    StatusChanged();
    return result;
}
