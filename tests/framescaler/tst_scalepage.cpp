// The resize filter's property page on the offscreen platform: the controls show the filter's
// record, follow the enabling rule, mark the page dirty, and apply what was typed.
#include "filter/ScaleFilter.h"
#include "filter/ScalePropertyPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>

using namespace framescaler;

namespace {

// QApplication keeps references to argc and argv, so both are static and outlive it. The
// function-local static creates one application per process on first call.
QApplication &app() {
    static int argc = 1;
    static char name[] = "tst_scalepage";
    static char *argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

// The page site used by these tests records the flags of every status change the page reports. It
// answers only for IPropertyPageSite, plus whatever CUnknown answers.
class RecordingSite final : public CUnknown, public IPropertyPageSite {
public:
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_IPropertyPageSite) return GetInterface(static_cast<IPropertyPageSite *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT OnStatusChange(DWORD flags) override {
        changes.push_back(flags);
        return S_OK;
    }
    std::vector<DWORD> changes;
};

class ScalePageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app(); }
    // Order matters: the site comes first, then the filter as the one object, then activation
    // inside m_host. TearDown undoes these in reverse.
    void SetUp() override {
        HRESULT hr = S_OK;
        m_filter = static_cast<TScaleFilter *>(TScaleFilter::CreateInstance(nullptr, &hr));
        m_page = static_cast<TScalePropertyPage *>(TScalePropertyPage::CreateInstance(nullptr, &hr));
        m_site = new RecordingSite();
        ASSERT_EQ(m_page->SetPageSite(m_site.Get()), S_OK);
        IUnknown *objects[] = {static_cast<IBaseFilter *>(m_filter.Get())};
        ASSERT_EQ(m_page->SetObjects(1, objects), S_OK);
        ASSERT_EQ(m_page->Activate(&m_host), S_OK);
    }
    void TearDown() override {
        m_page->Deactivate();
        m_page->SetObjects(0, nullptr);
        m_page->SetPageSite(nullptr);
    }

    // Controls are found by object name, the decimal form of their id. A missing control gives
    // nullptr.
    template <class T>
    T *control(int id) {
        return m_page->PageWidget()->findChild<T *>(QString::number(id));
    }

    TScaleParams filterParams() {
        TScaleParams p;
        m_filter->GetParams(&p);
        return p;
    }

    QWidget m_host;
    ComPtr<TScaleFilter> m_filter;
    ComPtr<TScalePropertyPage> m_page;
    ComPtr<RecordingSite> m_site;
};

// The controls mirror the filter's defaults: 1024x768, enabled, no keep-aspect, no pause and the
// fast (mode 0) choice. Loading them marks nothing dirty and sends the site no change.
TEST_F(ScalePageTest, ControlsShowTheFiltersRecord) {
    EXPECT_EQ(control<QLineEdit>(TScalePropertyPage::kWidthEdit)->text(), "1024");
    EXPECT_EQ(control<QLineEdit>(TScalePropertyPage::kHeightEdit)->text(), "768");
    EXPECT_TRUE(control<QCheckBox>(TScalePropertyPage::kEnabledCheck)->isChecked());
    EXPECT_FALSE(control<QCheckBox>(TScalePropertyPage::kKeepAspectCheck)->isChecked());
    EXPECT_FALSE(control<QCheckBox>(TScalePropertyPage::kPauseCheck)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(TScalePropertyPage::kFastRadio)->isChecked());
    EXPECT_FALSE(control<QRadioButton>(TScalePropertyPage::kBilinearRadio)->isChecked());
    EXPECT_EQ(m_page->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(m_site->changes.empty());
}

// Clicking the checked enabled box turns it off, which greys the size, keep-aspect and pause
// controls but leaves the mode choice usable. The site hears exactly one dirty notice.
TEST_F(ScalePageTest, EnabledDecidesWhichControlsCanBeUsedAndMarksThePageDirty) {
    control<QCheckBox>(TScalePropertyPage::kEnabledCheck)->click();
    for (int id : {TScalePropertyPage::kWidthEdit, TScalePropertyPage::kHeightEdit,
                   TScalePropertyPage::kKeepAspectCheck, TScalePropertyPage::kPauseCheck})
        EXPECT_FALSE(m_page->PageWidget()->findChild<QWidget *>(QString::number(id))->isEnabled()) << id;
    EXPECT_TRUE(control<QRadioButton>(TScalePropertyPage::kBilinearRadio)->isEnabled());
    EXPECT_EQ(m_page->IsPageDirty(), S_OK);
    EXPECT_EQ(m_site->changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
}

TEST_F(ScalePageTest, ApplyHandsTheControlsToTheFilter) {
    control<QLineEdit>(TScalePropertyPage::kWidthEdit)->setText("640");
    control<QLineEdit>(TScalePropertyPage::kHeightEdit)->setText("360");
    control<QCheckBox>(TScalePropertyPage::kKeepAspectCheck)->click();
    control<QRadioButton>(TScalePropertyPage::kBilinearRadio)->click();
    // Applying writes the controls to the filter and clears the dirty state.
    ASSERT_EQ(m_page->Apply(), S_OK);
    const TScaleParams p = filterParams();
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 360);
    EXPECT_EQ(p.keepAspect, 1);
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(m_page->IsPageDirty(), S_FALSE);
}

// "abc" is read as width 0. The filter accepts 0 without storing anything, so the pause ticked in
// the same record is lost too.
TEST_F(ScalePageTest, TextThatIsNoNumberReadsAsZeroAndChangesNothing) {
    control<QLineEdit>(TScalePropertyPage::kWidthEdit)->setText("abc");
    control<QCheckBox>(TScalePropertyPage::kPauseCheck)->click();
    ASSERT_EQ(m_page->Apply(), S_OK);
    const TScaleParams p = filterParams();
    EXPECT_EQ(p.width, 1024);
    EXPECT_EQ(p.pause, 0);
}

// Width 40000 is over 32767, so Apply shows a modal error box and returns E_INVALIDARG. The
// zero-delay timer runs inside that box's event loop, records its title, text and icon, and
// accepts it. With no modal box present the strings stay empty and the checks fail. The filter
// keeps 1024 and the page stays dirty.
TEST_F(ScalePageTest, AnImpossibleSizeIsReportedInAMessageBox) {
    control<QLineEdit>(TScalePropertyPage::kWidthEdit)->setText("40000");
    control<QCheckBox>(TScalePropertyPage::kPauseCheck)->click();
    QString title, text;
    bool critical = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        title = box->windowTitle();
        text = box->text();
        critical = box->icon() == QMessageBox::Critical;
        box->accept();
    });
    EXPECT_EQ(m_page->Apply(), E_INVALIDARG);
    EXPECT_EQ(title, "ERROR");
    EXPECT_EQ(text, "Invalidate parameter!");
    EXPECT_TRUE(critical);
    EXPECT_EQ(filterParams().width, 1024);
    EXPECT_EQ(m_page->IsPageDirty(), S_OK);
}

// RecordingSite lacks the settings interface, so SetObjects refuses it. OnConnect rejects a null
// object with E_POINTER.
TEST(ScalePage, ConnectsOnlyToObjectsWithTheSettingsInterface) {
    app();
    HRESULT hr = S_OK;
    ComPtr<TScalePropertyPage> page(
        static_cast<TScalePropertyPage *>(TScalePropertyPage::CreateInstance(nullptr, &hr)));
    ComPtr<RecordingSite> notAFilter(new RecordingSite());
    IUnknown *objects[] = {static_cast<IPropertyPageSite *>(notAFilter.Get())};
    EXPECT_EQ(page->SetObjects(1, objects), E_NOINTERFACE);
    EXPECT_EQ(page->OnConnect(nullptr), E_POINTER);
}

}  // namespace
