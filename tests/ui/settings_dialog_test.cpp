// The settings dialog and its two entry dialogs, driven through their controls as a user would: page
// switching, the sorted lists with multiple selection and the 100-entry Remove, Apply/OK/Cancel, the
// horizontal extents, the Add dialogs' results, and Load/Save through the file chooser seam (and once
// through Qt's real chooser).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#include "config/StartFile.h"
#include "core/tls/HttpsInterception.h"
#include "core/tls/HttpsStart.h"
#include "tests/support/FakeMainWindow.h"
#include "tests/ui/ModalDriver.h"
#include "ui/AddHostDlg.h"
#include "ui/AddTagDlg.h"
#include "ui/MessageBox.h"
#include "ui/SettingsDlg.h"
#include "ui/SortedListBox.h"
#include "ui/res/resource.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Message texts the dialog's message boxes are compared against. The cannot-open text comes up for
// a missing file, a file that cannot be created, a failed write and a read that breaks off after
// the header; the invalid text comes up for a file whose header does not match.
const QString MSG_CANNOT_OPEN = QStringLiteral("File could not be opened!");
const QString MSG_INVALID_FILE = QStringLiteral("Invalid Configuration File");

// Reads the file in binary mode, so CR bytes and the zero bytes in the counts come back unchanged.
// A file that does not exist gives an empty string, because the unopened stream yields no
// characters.
std::string Contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Builds the four bytes of n, least significant first, which is how the configuration file's
// switch and counts appear in these tests. For example, Int32(3) gives the bytes 03 00 00 00. The
// cast to unsigned keeps the shifts well defined for negative n: -1 gives four 0xFF bytes.
std::string Int32(std::int32_t n)
{
    const auto u = static_cast<std::uint32_t>(n);
    return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
            static_cast<char>((u >> 24) & 0xFF)};
}

// Each test gets a fresh fake main window and its own temporary folder. The dialog's static seams
// (chooser, writer, reader) are reset both before and after each test, so a seam one test installs
// cannot reach the next one.
class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing the record of shown boxes lets each test count only its own messages. Turning
        // on automatic answers lets message boxes return without anyone at the screen.
        CMessageBox::ClearShown();
        CMessageBox::SetAutoAnswer(true);
        // Empty functions put back the dialog's own chooser, writer and reader. The real-chooser
        // tests rely on this: they install nothing and get a QFileDialog.
        CSettingsDlg::SetFileChooser({});
        CSettingsDlg::SetFileWriteFn({});
        CSettingsDlg::SetFileReadFn({});
        // mkdtemp replaces the trailing XXXXXX of the writable buffer in place and creates the
        // folder. A null result fails the set-up before any test body runs.
        std::string strTemplate = (fs::temp_directory_path() / "gwk-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_dir = strTemplate;
    }
    // The seams are reset here as well as in SetUp, so a lambda that captures this fixture cannot
    // outlive it.
    void TearDown() override
    {
        CSettingsDlg::SetFileChooser({});
        CSettingsDlg::SetFileWriteFn({});
        CSettingsDlg::SetFileReadFn({});
        CMessageBox::SetAutoAnswer(false);
        fs::remove_all(m_dir);
    }

    // Builds a new dialog over the fake window's settings and its configuration-file string, which
    // destroys any dialog an earlier Open left in m_spDlg. A reference from an earlier call is
    // therefore dangling after this. A null pExtras gives the HTTP/1.0 mode's dialog, which has no
    // start-file box and no Text Only note. InitDialog must come before show.
    CSettingsDlg& Open(const BrowsersModeExtras* pExtras = nullptr)
    {
        m_spDlg = std::make_unique<CSettingsDlg>(&m_main.Settings(), &m_strConfigFile, nullptr, pExtras);
        m_spDlg->InitDialog();
        m_spDlg->show();
        return *m_spDlg;
    }
    // click() emits the button's signals as a mouse click would, including toggling a check box.
    void Click(int nId) { m_spDlg->DlgItem<QAbstractButton>(nId)->click(); }
    bool ApplyEnabled() const { return m_spDlg->GetDlgItem(IDC_APPLY)->isEnabled(); }
    // Reads the committed filter, not the dialog's list box, so a test can tell what Apply, OK,
    // Save or Load actually put in force.
    CStringList AppliedTags() const { return m_main.Settings().Filter()->m_lstTags; }
    CStringList AppliedHosts() const { return *m_main.Settings().Hosts(); }

    // Every chooser question is answered with strAnswer (or cancelled when empty) and recorded.
    void AnswerChooser(const fs::path& answer)
    {
        // The lambda keeps its own copy of answer, so it stays usable after this call returns.
        // Every question is appended to m_lstAsked with its mode and the name it offered, before
        // the answer is decided.
        CSettingsDlg::SetFileChooser([this, answer](QWidget*, CSettingsDlg::FileChooserMode mode,
                                                    const QString& strInitial) -> std::optional<QString> {
            m_lstAsked.push_back({mode, strInitial});
            if (answer.empty())
                return std::nullopt;
            return QString::fromStdString(answer.string());
        });
    }

    // The handler has to be registered before the click. Add Host runs modally inside Click, and
    // only the handler can type into it and press OK.
    void AddHost(const QString& strText)
    {
        OnModal<CAddHostDlg>([strText](CAddHostDlg* pDlg) {
            pDlg->m_edHost->setText(strText);
            pDlg->DlgItem<QPushButton>(IDOK)->click();
        });
        Click(IDC_ADD_HOST);
    }

    // What an earlier dialog committed: the settings, and the file the main window keeps for the next one.
    void ApplyWithFile(const std::string& strFile, BOOL bTextOnly, CStringList lstTags, CStringList lstHosts)
    {
        // The dialog reads this string through the pointer Open passes it, so the next Open shows
        // this name as the current file.
        m_strConfigFile = strFile;
        m_main.Settings().Apply(bTextOnly, std::move(lstTags), std::move(lstHosts));
    }

    FakeMainWindow m_main;
    std::string m_strConfigFile; // the main window's current configuration file
    std::unique_ptr<CSettingsDlg> m_spDlg;
    fs::path m_dir;
    // Every question the chooser seam received, in order: open or save, and the name it was
    // offered.
    std::vector<std::pair<CSettingsDlg::FileChooserMode, QString>> m_lstAsked;
};

struct PageRow
{
    int nId;
    // The tab page the control belongs to; -1 means it shows on every page.
    int nPage; // -1: on every page
};

constexpr PageRow PAGE_ROWS[] = {
    {IDC_CONFIG_GROUP, 0},
    {IDC_LOAD, 0},
    {IDC_SAVE, 0},
    {IDC_CURRENT_FILE, 0},
    {IDC_CURRENT_FILE_GROUP, 0},
    {IDC_TEXT_ONLY, 1},
    {IDC_TAGS_GROUP, 1},
    {IDC_TAG_LIST, 1},
    {IDC_ADD_TAG, 1},
    {IDC_REMOVE_TAG, 1},
    {IDC_CLEAR_TAGS, 1},
    {IDC_HOST_LIST, 2},
    {IDC_HOSTS_GROUP, 2},
    {IDC_ADD_HOST, 2},
    {IDC_REMOVE_HOST, 2},
    {IDC_CLEAR_HOSTS, 2},
    {IDC_SETTINGS_TAB, -1},
    {IDOK, -1},
    {IDCANCEL, -1},
    {IDC_APPLY, -1},
};

} // namespace

TEST_F(SettingsDialogTest, OpensOnConfigurationPageAndEachTabShowsExactlyItsControls)
{
    CSettingsDlg& dlg = Open();
    EXPECT_EQ(dlg.m_tabSettings->count(), 3);
    EXPECT_EQ(dlg.m_tabSettings->tabText(0), QStringLiteral("Configuration"));
    EXPECT_EQ(dlg.m_tabSettings->tabText(1), QStringLiteral("HTML Tags"));
    EXPECT_EQ(dlg.m_tabSettings->tabText(2), QStringLiteral("Banished Hosts"));
    EXPECT_EQ(dlg.m_tabSettings->currentIndex(), 0);
    EXPECT_TRUE(dlg.m_edCurrentFile->text().isEmpty());
    EXPECT_TRUE(dlg.m_edCurrentFile->isReadOnly());
    EXPECT_FALSE(ApplyEnabled());

    // The page order includes switches forward and backward and jumps from the first page to the
    // last. Each control must be visible exactly when its page is current, or always when it
    // belongs to every page.
    for (int nPage : {0, 1, 2, 1, 0, 2}) {
        dlg.m_tabSettings->setCurrentIndex(nPage);
        for (const PageRow& row : PAGE_ROWS) {
            SCOPED_TRACE("page " + std::to_string(nPage) + ", control " + std::to_string(row.nId));
            EXPECT_EQ(dlg.GetDlgItem(row.nId)->isVisible(), row.nPage == -1 || row.nPage == nPage);
        }
    }
}

// In Add HTML Tag each label's text sits on the line of its field's text: both centred on one height.
TEST_F(SettingsDialogTest, AddTagLabelsAreLevelWithTheirFields)
{
    // The dialog is only initialised, never shown. The comparison uses the positions its controls
    // have after InitDialog.
    CAddTagDlg dlg;
    dlg.InitDialog();
    // Labels are found by object name, because they have no control identifier. Fields are found
    // by identifier.
    const std::pair<const char*, int> PAIRS[] = {
        {"IDC_STATIC_6", IDC_TAG_NAME}, {"IDC_STATIC_7", IDC_TAG_PARAM}, {"IDC_STATIC_8", IDC_TAG_HOST}};
    for (const auto& [pszLabel, nField] : PAIRS) {
        SCOPED_TRACE(pszLabel);
        auto* pLabel = dlg.findChild<QLabel*>(QLatin1String(pszLabel));
        ASSERT_NE(pLabel, nullptr);
        // The mask keeps only the vertical alignment bits, so the label's horizontal alignment
        // does not affect the check.
        EXPECT_EQ(pLabel->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter);
        EXPECT_EQ(pLabel->geometry().center().y(), dlg.GetDlgItem(nField)->geometry().center().y());
    }
}

// The dialog opens with the focus on the tab control, and the current tab shows the style's focus mark:
// its picture differs from the same tab without the focus.
TEST_F(SettingsDialogTest, FocusedTabShowsTheFocusMark)
{
    CSettingsDlg& dlg = Open();
    // Only a widget in the active window holds the focus, so the hasFocus checks below depend on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QTabBar* pBar = dlg.m_tabSettings->tabBar();
    EXPECT_TRUE(pBar->focusPolicy() & Qt::TabFocus);
    ASSERT_TRUE(pBar->hasFocus());
    const QRect rcTab = pBar->tabRect(pBar->currentIndex());
    // The same tab rectangle is grabbed twice: once focused, and once after the focus moves to OK.
    // Identical pictures would mean no focus mark is drawn.
    const QImage imgFocused = pBar->grab(rcTab).toImage();
    dlg.GetDlgItem(IDOK)->setFocus();
    ASSERT_FALSE(pBar->hasFocus());
    EXPECT_NE(imgFocused, pBar->grab(rcTab).toImage());
}

// Ctrl+Tab and Ctrl+Shift+Tab turn the pages, round at either end, wherever the focus is in the dialog.
TEST_F(SettingsDialogTest, CtrlTabTurnsPagesFromAnyControl)
{
    CSettingsDlg& dlg = Open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    struct Row
    {
        int nFocus; // the control that has the focus on the page the press starts from
        Qt::KeyboardModifiers modifiers;
        int nPageAfter;
    };
    // The rows run as a chain, each starting from the page the row before it left. The third row
    // wraps from page 2 forward to 0; the fourth wraps from page 0 back to 2. So each row's focus
    // control sits on the page that is current.
    const Row ROWS[] = {
        {IDC_CURRENT_FILE, Qt::ControlModifier, 1},
        {IDC_TAG_LIST, Qt::ControlModifier, 2},
        {IDC_HOST_LIST, Qt::ControlModifier, 0},
        {IDC_CURRENT_FILE, Qt::ControlModifier | Qt::ShiftModifier, 2},
        {IDC_HOST_LIST, Qt::ControlModifier | Qt::ShiftModifier, 1},
        {IDC_TAG_LIST, Qt::ControlModifier | Qt::ShiftModifier, 0},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE("from control " + std::to_string(row.nFocus));
        QWidget* pFocus = dlg.GetDlgItem(row.nFocus);
        pFocus->setFocus();
        // This makes sure the key press really starts from the chosen control, not from wherever
        // the focus was before.
        ASSERT_EQ(QApplication::focusWidget(), pFocus);
        // Key_Tab is sent with the Shift modifier for the backward rows, as opposed to
        // Key_Backtab.
        QTest::keyClick(pFocus, Qt::Key_Tab, row.modifiers);
        EXPECT_EQ(dlg.m_tabSettings->currentIndex(), row.nPageAfter);
    }
}

TEST_F(SettingsDialogTest, OpensWithTheAppliedSettingsSorted)
{
    // The hosts arrive in reverse order, so their sorted order shows that the list sorts them
    // rather than keeping the order of arrival.
    ApplyWithFile("/tmp/x.gwk", TRUE, {"b IMG", "A", "a", "B"}, {"c", "b", "a"});
    CSettingsDlg& dlg = Open();
    EXPECT_EQ(dlg.m_edCurrentFile->text(), QStringLiteral("/tmp/x.gwk"));
    EXPECT_TRUE(dlg.DlgItem<QCheckBox>(IDC_TEXT_ONLY)->isChecked());
    // Letter case is ignored; entries equal but for case keep their order of arrival.
    EXPECT_EQ(dlg.m_lbTags->GetAll(), (CStringList{"A", "a", "B", "b IMG"}));
    EXPECT_EQ(dlg.m_lbHosts->GetAll(), (CStringList{"a", "b", "c"}));
    // Opening with the applied state counts as no change.
    EXPECT_FALSE(ApplyEnabled());
}

TEST_F(SettingsDialogTest, AddedHostsAreSortedDuplicatesKeptAndAppliedInListOrder)
{
    Open();
    for (const char* pszHost : {"b.example", "http://A.example", "c.example", "b.example"})
        AddHost(QString::fromLatin1(pszHost));
    EXPECT_EQ(m_spDlg->m_lbHosts->GetAll(), (CStringList{"A.example", "b.example", "b.example", "c.example"}));
    EXPECT_TRUE(ApplyEnabled());
    EXPECT_TRUE(AppliedHosts().empty()); // nothing reaches the settings before Apply

    Click(IDC_APPLY);
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_EQ(AppliedHosts(), (CStringList{"A.example", "b.example", "b.example", "c.example"}));
}

TEST_F(SettingsDialogTest, AddHostResults)
{
    struct Row
    {
        const char* pszTyped;
        bool bOk;             // OK, else Cancel
        const char* pszEntry; // nullptr: nothing added
    };
    const Row rows[] = {
        {"http://ads.example", true, "ads.example"},
        {"ads.example", true, "ads.example"},
        {"HTTP://ads.example", true, "HTTP://ads.example"},
        {"http://http://ads", true, "http://ads"},
        {"http:/", true, "http:/"},
        {"http://", true, nullptr},
        {"", true, nullptr},
        {"http://ads.example", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszTyped + " "s + (row.bOk ? "OK" : "Cancel"));
        // Each row opens a fresh dialog, so the list starts empty and Apply starts disabled.
        Open();
        QString strShownAtOpening;
        OnModal<CAddHostDlg>([&](CAddHostDlg* pDlg) {
            strShownAtOpening = pDlg->m_edHost->text();
            pDlg->m_edHost->setText(QString::fromUtf8(row.pszTyped));
            pDlg->DlgItem<QPushButton>(row.bOk ? IDOK : IDCANCEL)->click();
        });
        Click(IDC_ADD_HOST);
        EXPECT_EQ(strShownAtOpening, QStringLiteral("http://"));
        if (row.pszEntry != nullptr) {
            EXPECT_EQ(m_spDlg->m_lbHosts->GetAll(), CStringList{row.pszEntry});
            EXPECT_TRUE(ApplyEnabled());
        } else {
            EXPECT_EQ(m_spDlg->m_lbHosts->GetCount(), 0);
            EXPECT_FALSE(ApplyEnabled());
        }
    }
}

// An entry that can never match a server name is not taken silently: the person is told what would be
// stored and offered the host it names; Cancel leaves them in the field, to edit it.
TEST_F(SettingsDialogTest, AddHostOffersTheHostOfAnEntryThatCannotMatch)
{
    struct Row
    {
        const char* pszTyped;
        int nAnswer;          // the question's answer, when one is asked
        bool bAsked;          // the question is asked
        const char* pszEntry; // nullptr: nothing added
    };
    // Entries with https, a path or a port get the question; a plain http host does not. Yes
    // stores the host the question names, No stores the text as typed, and Cancel stores nothing.
    const Row rows[] = {
        {"https://shop.test/", IDYES, true, "shop.test"}, {"https://shop.test/", IDNO, true, "https://shop.test/"},
        {"https://shop.test/", IDCANCEL, true, nullptr},  {"http://shop.test:8080", IDYES, true, "shop.test"},
        {"http://shop.test", IDYES, false, "shop.test"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszTyped + " "s + std::to_string(row.nAnswer));
        Open();
        CMessageBox::ClearShown();
        // This is the answer the next yes/no/cancel question receives.
        CMessageBox::SetAutoAskAnswer(row.nAnswer);
        bool bStillOpen = false;
        OnModal<CAddHostDlg>([&](CAddHostDlg* pDlg) {
            pDlg->m_edHost->setText(QString::fromUtf8(row.pszTyped));
            pDlg->DlgItem<QPushButton>(IDOK)->click();
            // If the dialog is still open after OK, the test presses Cancel itself, so the modal
            // run ends and Click can return.
            bStillOpen = !pDlg->IsEnded();
            if (bStillOpen)
                pDlg->DlgItem<QPushButton>(IDCANCEL)->click();
        });
        Click(IDC_ADD_HOST);
        EXPECT_EQ(bStillOpen, row.nAnswer == IDCANCEL && row.bAsked);
        ASSERT_EQ(CMessageBox::Shown().size(), row.bAsked ? 1u : 0u);
        if (row.bAsked) {
            const QString strText = CMessageBox::Shown()[0].strText;
            EXPECT_TRUE(strText.contains(QStringLiteral("can never match"))) << strText.toStdString();
            // The suggested host is quoted with typographic quotation marks in the message text.
            EXPECT_TRUE(strText.contains(QStringLiteral("\u201cshop.test\u201d instead?"))) << strText.toStdString();
        }
        if (row.pszEntry != nullptr)
            EXPECT_EQ(m_spDlg->m_lbHosts->GetAll(), CStringList{row.pszEntry});
        else
            EXPECT_EQ(m_spDlg->m_lbHosts->GetCount(), 0);
    }
}

TEST_F(SettingsDialogTest, AddTagResults)
{
    struct Row
    {
        const char* pszTag; // typed key by key, so the field's upper-casing applies
        const char* pszParam;
        const char* pszHost; // nullptr: leave "http://" as offered
        bool bOk;
        const char* pszRule; // nullptr: nothing added
    };
    const Row rows[] = {
        {"img", "src", nullptr, true, "IMG SRC http://"},
        {"IMG", "SRC", "", true, "IMG SRC"},
        {"IMG", "", "http://ads.", true, "IMG"},
        {"a", "href", "Http://Ads.", true, "A HREF Http://Ads."},
        {"", "SRC", "x", true, nullptr},
        {"IMG", "SRC", nullptr, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszTag + " "s + row.pszParam + (row.bOk ? " OK" : " Cancel"));
        Open();
        CMessageBox::ClearShown();
        // The placeholder keeps the opening check meaningful: it fails if the handler never ran.
        QString strHostAtOpening = QStringLiteral("unset");
        OnModal<CAddTagDlg>([&](CAddTagDlg* pDlg) {
            auto* pTag = pDlg->DlgItem<QLineEdit>(IDC_TAG_NAME);
            auto* pParam = pDlg->DlgItem<QLineEdit>(IDC_TAG_PARAM);
            auto* pHost = pDlg->DlgItem<QLineEdit>(IDC_TAG_HOST);
            EXPECT_TRUE(pTag->text().isEmpty());
            EXPECT_TRUE(pParam->text().isEmpty());
            strHostAtOpening = pHost->text();
            QTest::keyClicks(pTag, QString::fromUtf8(row.pszTag));
            QTest::keyClicks(pParam, QString::fromUtf8(row.pszParam));
            if (row.pszHost != nullptr)
                pHost->setText(QString::fromUtf8(row.pszHost));
            pDlg->DlgItem<QPushButton>(row.bOk ? IDOK : IDCANCEL)->click();
        });
        Click(IDC_ADD_TAG);
        EXPECT_EQ(strHostAtOpening, QStringLiteral("http://"));
        if (row.pszRule != nullptr) {
            EXPECT_EQ(m_spDlg->m_lbTags->GetAll(), CStringList{row.pszRule});
            EXPECT_TRUE(ApplyEnabled());
        } else {
            EXPECT_EQ(m_spDlg->m_lbTags->GetCount(), 0);
            EXPECT_FALSE(ApplyEnabled());
        }
        // The message only comes with OK on an empty tag; Cancel with an empty tag shows nothing.
        const bool bEmptyTag = row.bOk && row.pszTag[0] == '\0';
        ASSERT_EQ(CMessageBox::Shown().size(), bEmptyTag ? 1u : 0u);
        if (bEmptyTag) {
            EXPECT_EQ(CMessageBox::Shown()[0].strText, QStringLiteral("You Must Enter an HTML Tag"));
            EXPECT_EQ(CMessageBox::Shown()[0].strCaption, QStringLiteral("Glimmerwhisk"));
        }
    }
}

TEST_F(SettingsDialogTest, ClickTogglesSelectionAndRemoveDeletesExactlyTheSelected)
{
    m_main.Settings().Apply(FALSE, {}, {"a", "b", "c", "d", "e", "f"});
    CSettingsDlg& dlg = Open();
    dlg.m_tabSettings->setCurrentIndex(2);
    CSortedListBox* pList = dlg.m_lbHosts;
    auto clickEntry = [pList](int nIndex) {
        // The click goes to the centre of the entry's rectangle in viewport coordinates, the same
        // place a mouse would press.
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, pList->visualItemRect(pList->item(nIndex)).center());
    };
    // Plain clicks, with no modifier, add entries to the selection. A click on an entry that is
    // already selected takes it out.
    for (int nIndex : {1, 3, 4, 5, 5})
        clickEntry(nIndex); // the second click on "f" takes its selection away again
    // The argument is the most indices to return; 100 is more than the six entries here.
    EXPECT_EQ(pList->GetSelItems(100), (std::vector<int>{1, 3, 4}));

    Click(IDC_REMOVE_HOST);
    EXPECT_EQ(pList->GetAll(), (CStringList{"a", "c", "f"}));
    EXPECT_TRUE(ApplyEnabled());

    Click(IDC_APPLY);
    // Apply was just pressed and so disabled. This shows that pressing Remove counts as a change
    // even when nothing is removed.
    Click(IDC_REMOVE_HOST); // nothing selected: nothing deleted, but Apply is enabled
    EXPECT_EQ(pList->GetAll(), (CStringList{"a", "c", "f"}));
    EXPECT_TRUE(ApplyEnabled());
}

TEST_F(SettingsDialogTest, RemoveTakesAtMostTheHundredSelectedNearestTheTop)
{
    CStringList lstTags;
    // "T%03d" keeps the names in numeric order when sorted, so index i holds T-i. "T199" plus its
    // terminator fits the 8 bytes.
    for (int i = 0; i < 200; ++i) {
        char szName[8];
        std::snprintf(szName, sizeof szName, "T%03d", i);
        lstTags.push_back(szName);
    }
    m_main.Settings().Apply(FALSE, lstTags, {});
    CSettingsDlg& dlg = Open();
    CSortedListBox* pList = dlg.m_lbTags;
    // 150 selected: every entry but each fourth.
    CStringList lstExpected;
    int nSelected = 0;
    for (int i = 0; i < 200; ++i) {
        // Indices 0, 1 and 2 of every four are selected: 150 of 200. Thanks to the short-circuit,
        // nSelected only counts selected entries. The 100th selected is index 132, since 0 to 131
        // holds 99 selected. So T000 to T132 lose their selected entries, and 50 selected entries
        // from T133 onwards stay.
        const bool bSelect = i % 4 != 3;
        pList->item(i)->setSelected(bSelect);
        // The first Remove takes the 100 selected nearest the top.
        if (!bSelect || nSelected++ >= 100)
            lstExpected.push_back(lstTags[static_cast<std::size_t>(i)]);
    }
    Click(IDC_REMOVE_TAG);
    EXPECT_EQ(pList->GetAll(), lstExpected);
    EXPECT_EQ(pList->GetSelItems(1000).size(), 50u); // the others stay selected

    // The second Remove takes the 50 entries still selected. Left are the 50 that were never
    // selected, those whose number leaves 3 when divided by 4.
    Click(IDC_REMOVE_TAG);
    ASSERT_EQ(pList->GetCount(), 50);
    for (int i = 0; i < pList->GetCount(); ++i)
        EXPECT_EQ(std::stoi(pList->GetText(i).substr(1)) % 4, 3);
    EXPECT_TRUE(pList->GetSelItems(1000).empty());
}

TEST_F(SettingsDialogTest, CancelDropsWhatWasNotAppliedOkAppliesAlways)
{
    m_main.Settings().Apply(FALSE, {"IMG SRC"}, {"ads", "tracker"});
    const auto spHeldByClient = m_main.Settings().Filter(); // what a client thread in mid-response holds

    Open();
    Click(IDC_CLEAR_HOSTS);
    Click(IDC_TEXT_ONLY);
    // The cleared hosts and the toggled check box exist only in the dialog until then, so Cancel
    // leaves the committed settings as they were.
    Click(IDCANCEL);
    EXPECT_TRUE(m_spDlg->IsEnded());
    EXPECT_EQ(AppliedHosts(), (CStringList{"ads", "tracker"}));
    EXPECT_EQ(m_main.Settings().Filter()->m_bTextOnly, FALSE);

    Open();
    Click(IDC_CLEAR_TAGS);
    Click(IDC_TEXT_ONLY);
    Click(IDOK);
    EXPECT_TRUE(m_spDlg->IsEnded());
    EXPECT_TRUE(AppliedTags().empty());
    EXPECT_EQ(m_main.Settings().Filter()->m_bTextOnly, TRUE);
    EXPECT_EQ(AppliedHosts(), (CStringList{"ads", "tracker"}));
    // The commit replaced the rules whole: the copy a reader took before is untouched.
    EXPECT_EQ(spHeldByClient->m_lstTags, CStringList{"IMG SRC"});
    EXPECT_EQ(spHeldByClient->m_bTextOnly, FALSE);

    // OK commits even with Apply disabled: the check box is read at that moment.
    Open();
    EXPECT_FALSE(ApplyEnabled());
    // The box is checked here, from the OK before. setChecked does not go through a click, so
    // Apply stays disabled; OK still reads the box.
    m_spDlg->DlgItem<QCheckBox>(IDC_TEXT_ONLY)->setChecked(false);
    Click(IDOK);
    EXPECT_EQ(m_main.Settings().Filter()->m_bTextOnly, FALSE);
}

TEST_F(SettingsDialogTest, ApplyEnablingRules)
{
    m_main.Settings().Apply(FALSE, {"IMG SRC"}, {});
    CSettingsDlg& dlg = Open();
    auto* pTextOnly = dlg.DlgItem<QCheckBox>(IDC_TEXT_ONLY);
    // Two clicks bring the box back to where it was, yet Apply is enabled: any click counts as a
    // change, whatever the end state.
    Click(IDC_TEXT_ONLY);
    Click(IDC_TEXT_ONLY);
    EXPECT_FALSE(pTextOnly->isChecked()); // as it was...
    EXPECT_TRUE(ApplyEnabled());          // ...but Apply is enabled

    Click(IDC_APPLY);
    EXPECT_FALSE(ApplyEnabled());
    Click(IDC_CLEAR_HOSTS); // already empty, still a change as far as Apply goes
    EXPECT_TRUE(ApplyEnabled());
    Click(IDC_APPLY);
    EXPECT_EQ(AppliedTags(), CStringList{"IMG SRC"});

    // A click on Text Only is only read at the next Apply.
    Click(IDC_TEXT_ONLY);
    EXPECT_EQ(m_main.Settings().Filter()->m_bTextOnly, FALSE);
    Click(IDC_APPLY);
    EXPECT_EQ(m_main.Settings().Filter()->m_bTextOnly, TRUE);
}

TEST_F(SettingsDialogTest, HorizontalExtentFollowsTheWidestEntry)
{
    // 120 against 60 copies of the same wide letter make the widest entry's pixel width clearly
    // larger than the next one's.
    const std::string strWidest(120, 'W');
    const std::string strNext(60, 'W');
    m_main.Settings().Apply(FALSE, {}, {"ads", strWidest, strNext});
    CSettingsDlg& dlg = Open();
    CSortedListBox* pList = dlg.m_lbHosts;
    const int nWidest = pList->fontMetrics().horizontalAdvance(QString::fromStdString(strWidest));
    const int nNext = pList->fontMetrics().horizontalAdvance(QString::fromStdString(strNext));
    ASSERT_GT(nWidest, nNext);
    EXPECT_EQ(pList->GetHorizontalExtent(), nWidest);
    // A maximum above zero means the list is narrower than its widest entry, so it scrolls
    // sideways.
    EXPECT_GT(pList->horizontalScrollBar()->maximum(), 0);

    for (int i = 0; i < pList->GetCount(); ++i)
        pList->item(i)->setSelected(pList->GetText(i) == strWidest);
    Click(IDC_REMOVE_HOST);
    // After the widest entry goes, the extent is worked out again from the entries that are left,
    // not kept at its old value.
    EXPECT_EQ(pList->GetHorizontalExtent(), nNext);

    Click(IDC_CLEAR_HOSTS);
    EXPECT_EQ(pList->GetHorizontalExtent(), 0);
    EXPECT_EQ(pList->horizontalScrollBar()->maximum(), 0);
}

TEST_F(SettingsDialogTest, SaveWritesTheAppliedStateAndOffersItsNameNextTime)
{
    const fs::path path = m_dir / "mine.gwk";
    AnswerChooser(path);
    m_main.Settings().Apply(TRUE, {"IMG SRC", "A HREF"}, {"tracker", "ads"});
    Open();
    AddHost(QStringLiteral("http://Beacon"));
    Click(IDC_SAVE);

    ASSERT_EQ(m_lstAsked.size(), 1u);
    EXPECT_EQ(m_lstAsked[0].first, CSettingsDlg::FileChooserMode::Save);
    // With no current file, the save chooser offers "config.gwk".
    EXPECT_EQ(m_lstAsked[0].second, QStringLiteral("config.gwk"));
    EXPECT_TRUE(CMessageBox::Shown().empty());
    EXPECT_EQ(Contents(path),
              "Glimmerwhisk 1.0\n" + Int32(1) + Int32(2) + "A HREF\nIMG SRC\n" + Int32(3) + "ads\nBeacon\ntracker\n");
    // Saving applies: the settings, the Current File field and Apply all agree with the file.
    EXPECT_EQ(m_spDlg->m_edCurrentFile->text().toStdString(), path.string());
    EXPECT_EQ(m_strConfigFile, path.string());
    EXPECT_EQ(AppliedHosts(), (CStringList{"ads", "Beacon", "tracker"}));
    EXPECT_FALSE(ApplyEnabled());

    Click(IDC_LOAD);
    ASSERT_EQ(m_lstAsked.size(), 2u);
    EXPECT_EQ(m_lstAsked[1].first, CSettingsDlg::FileChooserMode::Open);
    // The open chooser offers the file the last Save wrote.
    EXPECT_EQ(m_lstAsked[1].second.toStdString(), path.string());
}

TEST_F(SettingsDialogTest, CancelledChooserChangesNothing)
{
    AnswerChooser({});
    ApplyWithFile("/old.gwk", FALSE, {"IMG"}, {});
    Open();
    Click(IDC_CLEAR_TAGS);
    Click(IDC_SAVE);
    Click(IDC_LOAD);
    EXPECT_EQ(m_lstAsked.size(), 2u);
    // The save chooser is offered the current file's name, "/old.gwk", rather than "config.gwk".
    EXPECT_EQ(m_lstAsked[0].second, QStringLiteral("/old.gwk"));
    EXPECT_EQ(AppliedTags(), CStringList{"IMG"});
    EXPECT_TRUE(ApplyEnabled());
    EXPECT_TRUE(CMessageBox::Shown().empty());
    // An empty folder proves that neither cancelled question wrote anything.
    EXPECT_TRUE(fs::is_empty(m_dir));
}

// The browsers' modes add "Load this file at every start" for the current file, committed with Apply, and
// say what Text Only blanks; the HTTP/1.0 mode's dialog has neither.
TEST_F(SettingsDialogTest, LoadAtEveryStartFollowsTheCurrentFile)
{
    Open();
    EXPECT_EQ(m_spDlg->GetDlgItem(IDC_LOAD_AT_START), nullptr);
    EXPECT_EQ(m_spDlg->GetDlgItem(IDC_TEXT_ONLY_NOTE), nullptr);

    // Start files go under this folder. No https interception is passed, so the dialog gets no
    // Pass-Through page.
    const BrowsersModeExtras extras{(m_dir / "config").string(), nullptr};
    const fs::path rules = m_dir / "rules.gwk";
    Open(&extras);
    ASSERT_NE(m_spDlg->GetDlgItem(IDC_TEXT_ONLY_NOTE), nullptr);
    auto* pBox = m_spDlg->DlgItem<QAbstractButton>(IDC_LOAD_AT_START);
    ASSERT_NE(pBox, nullptr);
    EXPECT_FALSE(pBox->isEnabled()); // no file yet to load
    AnswerChooser(rules);
    Click(IDC_SAVE);
    EXPECT_TRUE(pBox->isEnabled());
    EXPECT_FALSE(pBox->isChecked());
    Click(IDC_LOAD_AT_START);
    EXPECT_TRUE(ApplyEnabled());
    // The checked box changes nothing on disk until Apply.
    EXPECT_EQ(ReadStartFile(extras.strStartFolder), std::nullopt); // Cancel would drop it
    Click(IDC_APPLY);
    EXPECT_EQ(ReadStartFile(extras.strStartFolder), rules.string());

    Open(&extras);
    pBox = m_spDlg->DlgItem<QAbstractButton>(IDC_LOAD_AT_START);
    // A new dialog reads the stored start file back, so the box opens checked for the same current
    // file.
    EXPECT_TRUE(pBox->isChecked());
    Click(IDC_LOAD_AT_START);
    Click(IDC_APPLY);
    EXPECT_EQ(ReadStartFile(extras.strStartFolder), std::nullopt);
}

// With https filtered, the Pass-Through page shows the list in force (the file's and the command line's
// hosts), takes a host or *.domain and refuses anything else, and its Apply puts the list in force for new
// connections and into the file, without the command line's hosts, which hold for this run alone.
TEST_F(SettingsDialogTest, PassThroughPageEditsTheListInForceAndItsFile)
{
    // The pass-through file goes in the glimmerwhisk folder under the configuration folder. Its
    // lines may carry comments after the host, as "old.example" does.
    const UserFolders folders{m_dir.string(), (m_dir / "data").string(), (m_dir / "config").string()};
    fs::create_directories(m_dir / "config" / "glimmerwhisk");
    const fs::path file = m_dir / "config" / "glimmerwhisk" / "pass-through.txt";
    std::ofstream(file) << "# banks\nbank.example\nold.example  # to go\n";
    CPassThroughList commandLine;
    ASSERT_TRUE(commandLine.Add("cli.example"));
    HttpsStart https = StartHttpsFiltering(folders, std::move(commandLine));
    ASSERT_TRUE(https.spHttps) << https.strError;
    // Passing the interception object is what adds the fourth, Pass-Through page.
    const BrowsersModeExtras extras{(m_dir / "config").string(), https.spHttps};
    Open(&extras);
    ASSERT_EQ(m_spDlg->m_tabSettings->count(), 4);
    auto* pList = m_spDlg->DlgItem<CSortedListBox>(IDC_PASS_LIST);
    // The list shows the file's hosts and the command line's hosts together, sorted.
    EXPECT_EQ(pList->GetAll(), (CStringList{"bank.example", "cli.example", "old.example"}));

    const auto addHost = [&](const char* pszText) {
        // QInputDialog is the modal the Add button opens. The handler fills in the text and
        // accepts it.
        OnModal<QInputDialog>([pszText](QInputDialog* pInput) {
            pInput->setTextValue(QString::fromUtf8(pszText));
            pInput->accept();
        });
        Click(IDC_ADD_PASS);
    };
    // A URL is refused with a message and adds nothing, so the list still has three entries.
    addHost("https://not.a.host/");
    ASSERT_EQ(CMessageBox::Shown().size(), 1u);
    EXPECT_TRUE(CMessageBox::Shown()[0].strText.contains(QStringLiteral("no host name")));
    addHost("*.New.Example");
    // "*.New.Example" was stored lower-cased and sorts first, which puts old.example at row 3.
    pList->setCurrentRow(3); // old.example, after *.new.example, bank.example and cli.example
    Click(IDC_REMOVE_PASS);
    EXPECT_EQ(pList->GetAll(), (CStringList{"*.new.example", "bank.example", "cli.example"}));
    // The test hosts are known to parse, so the optional is dereferenced directly.
    const auto hostOf = [](const char* pszHost) { return *CHostName::Parse(pszHost, HostSyntax::Request); };
    EXPECT_TRUE(https.spHttps->PassesThrough(hostOf("old.example"))); // until Apply
    Click(IDC_APPLY);
    EXPECT_FALSE(https.spHttps->PassesThrough(hostOf("old.example")));
    EXPECT_TRUE(https.spHttps->PassesThrough(hostOf("a.new.example")));
    EXPECT_TRUE(https.spHttps->PassesThrough(hostOf("cli.example")));
    std::ifstream in(file);
    const std::string strFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file keeps its leading comment line and drops the removed host along with its comment.
    // cli.example is not written.
    EXPECT_EQ(strFile, "# banks\nbank.example\n*.new.example\n");
}

TEST_F(SettingsDialogTest, SaveThatCannotCreateTheFileAppliesNothing)
{
    // The chooser names a file in a folder that does not exist, so the file cannot be created.
    AnswerChooser(m_dir / "no-such-folder" / "x.gwk");
    ApplyWithFile("/old.gwk", FALSE, {"IMG"}, {});
    Open();
    Click(IDC_CLEAR_TAGS);
    Click(IDC_SAVE);
    ASSERT_EQ(CMessageBox::Shown().size(), 1u);
    EXPECT_EQ(CMessageBox::Shown()[0].strText, MSG_CANNOT_OPEN);
    EXPECT_EQ(m_spDlg->m_edCurrentFile->text(), QStringLiteral("/old.gwk"));
    EXPECT_EQ(m_strConfigFile, "/old.gwk");
    EXPECT_EQ(AppliedTags(), CStringList{"IMG"});
    // The cleared tags remain an unapplied change, so Apply stays enabled.
    EXPECT_TRUE(ApplyEnabled());
}

TEST_F(SettingsDialogTest, SaveThatFailsWhileWritingKeepsTheOldFile)
{
    const fs::path path = m_dir / "config.gwk";
    const std::string strOld = "Glimmerwhisk 1.0\n" + Int32(0) + Int32(1) + "OLD\n" + Int32(0);
    std::ofstream(path, std::ios::binary) << strOld;
    AnswerChooser(path);
    // Every write reports failure, whatever it is given.
    CSettingsDlg::SetFileWriteFn([](int, const char*, std::size_t) { return false; }); // the disk is full
    m_main.Settings().Apply(FALSE, {"NEW"}, {});
    Open();
    Click(IDC_SAVE);
    ASSERT_EQ(CMessageBox::Shown().size(), 1u);
    EXPECT_EQ(CMessageBox::Shown()[0].strText, MSG_CANNOT_OPEN);
    EXPECT_EQ(Contents(path), strOld);
    // A count of one shows the failed save left no extra file beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
    // The state was applied before the write, as with any save.
    EXPECT_EQ(m_strConfigFile, path.string());
}

TEST_F(SettingsDialogTest, LoadOutcomes)
{
    const std::string strHeader = "Glimmerwhisk 1.0\n";
    struct Row
    {
        const char* pszName;
        std::optional<std::string> strBytes; // nothing: the file does not exist
        QString strMessage;                  // empty: loaded and applied
        BOOL bTextOnlyAfter;
        CStringList lstTags;                 // in the list after the load, and applied unless reading broke off
        CStringList lstHosts;                // the same for hosts
        std::ptrdiff_t nReadFailsAfter = -1; // the disk fails once this many bytes are read; -1: never
    };
    // Before each load: Text Only on, rule "OLD", host "old", current file "/before.gwk".
    const std::string strWhole = strHeader + Int32(0) + Int32(2) + "b\nA\n" + Int32(1) + "x\n";
    // This is the header, then the switch and the rule count (8 bytes), then the 4 bytes of
    // "b\nA\n": 17 + 8 + 4 = 29 bytes. The read breaks off just before the host count, so the list
    // shows A and b and no hosts.
    const std::ptrdiff_t nThroughRules = static_cast<std::ptrdiff_t>(strHeader.size() + 8 + 4);
    const Row rows[] = {
        {"rules and hosts come back sorted",
         strHeader + Int32(0) + Int32(3) + "b\nA\nc\n" + Int32(2) + "y\nx\n",
         {},
         FALSE,
         {"A", "b", "c"},
         {"x", "y"}},
        {"header in CR LF form",
         "Glimmerwhisk 1.0\r\n" + Int32(1) + Int32(0) + Int32(1) + "ads",
         {},
         TRUE,
         {},
         {"ads"}},
        {"cut after the rules", strHeader + Int32(0) + Int32(1) + "IMG\n", {}, FALSE, {"IMG"}, {}},
        // No switch field: the value last exchanged with the check box stays (on, from the opening).
        {"cut before the switch", strHeader, {}, TRUE, {}, {}},
        {"missing file", std::nullopt, MSG_CANNOT_OPEN, TRUE, {"OLD"}, {"old"}},
        {"empty file", "", MSG_INVALID_FILE, TRUE, {"OLD"}, {"old"}},
        {"header in capitals",
         "GLIMMERWHISK 1.0\n" + Int32(0) + Int32(0) + Int32(0),
         MSG_INVALID_FILE,
         TRUE,
         {"OLD"},
         {"old"}},
        {"ordinary text", "IMG SRC\nads\n", MSG_INVALID_FILE, TRUE, {"OLD"}, {"old"}},
        // Reading breaks off past the header: the lists show what was read, nothing is applied.
        {"read fails after the rules", strWhole, MSG_CANNOT_OPEN, TRUE, {"A", "b"}, {}, nThroughRules},
        {"read fails right after the header",
         strWhole,
         MSG_CANNOT_OPEN,
         TRUE,
         {},
         {},
         static_cast<std::ptrdiff_t>(strHeader.size())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        const fs::path path = m_dir / (std::string(row.pszName) + ".gwk");
        if (row.strBytes)
            std::ofstream(path, std::ios::binary) << *row.strBytes;
        AnswerChooser(path);
        const bool bBroken = row.nReadFailsAfter >= 0;
        // The counter is shared, so every copy of the lambda the reader keeps draws on one byte
        // budget.
        auto pnLeft = std::make_shared<std::ptrdiff_t>(row.nReadFailsAfter);
        CSettingsDlg::SetFileReadFn(
            bBroken ? FileReadFn([pnLeft](int nFd, char* pBuf, std::size_t nLen) -> std::ptrdiff_t {
                if (*pnLeft == 0) {
                    errno = EIO;
                    return -1;
                }
                const ssize_t nGot = ::read(nFd, pBuf, std::min<std::size_t>(nLen, static_cast<std::size_t>(*pnLeft)));
                *pnLeft -= nGot > 0 ? nGot : 0;
                return nGot;
            })
                    : FileReadFn());
        // Each row starts from the same state: Text Only on, "OLD", "old" and "/before.gwk".
        ApplyWithFile("/before.gwk", TRUE, {"OLD"}, {"old"});
        CMessageBox::ClearShown();
        CSettingsDlg& dlg = Open();
        Click(IDC_LOAD);

        EXPECT_EQ(m_main.Settings().Filter()->m_bTextOnly, row.bTextOnlyAfter);
        // A read that breaks off applies nothing, so the settings stay as they were even though
        // the lists show what was read.
        EXPECT_EQ(AppliedTags(), bBroken ? CStringList{"OLD"} : row.lstTags);
        EXPECT_EQ(AppliedHosts(), bBroken ? CStringList{"old"} : row.lstHosts);
        EXPECT_EQ(dlg.m_lbTags->GetAll(), row.lstTags);
        EXPECT_EQ(dlg.m_lbHosts->GetAll(), row.lstHosts);
        if (row.strMessage.isEmpty()) {
            EXPECT_TRUE(CMessageBox::Shown().empty());
            EXPECT_EQ(m_strConfigFile, path.string());
            EXPECT_EQ(dlg.m_edCurrentFile->text().toStdString(), path.string());
            EXPECT_EQ(dlg.DlgItem<QCheckBox>(IDC_TEXT_ONLY)->isChecked(), row.bTextOnlyAfter == TRUE);
            EXPECT_FALSE(ApplyEnabled());
            // A load applies at once: Cancel afterwards keeps it.
            Click(IDCANCEL);
            EXPECT_EQ(AppliedTags(), row.lstTags);
        } else {
            ASSERT_EQ(CMessageBox::Shown().size(), 1u);
            EXPECT_EQ(CMessageBox::Shown()[0].strText, row.strMessage);
            // A failed load keeps the old file name both in the main window and in the Current
            // File field.
            EXPECT_EQ(m_strConfigFile, "/before.gwk");
            EXPECT_EQ(dlg.m_edCurrentFile->text(), QStringLiteral("/before.gwk"));
        }
    }
}

// The real chooser's detail view shows a file's size whole: the Size column is as wide as its text and the
// item view's margins either side.
TEST_F(SettingsDialogTest, RealChooserSizeColumnFitsItsText)
{
    const fs::path file = m_dir / "sized.gwk";
    // The file is given a non-zero size, so the Size column has a value to show.
    std::ofstream(file, std::ios::binary) << std::string(187, 'x');
    Open();
    bool bChecked = false;
    OnModal<QFileDialog>([&](QFileDialog* pChooser) {
        pChooser->setViewMode(QFileDialog::Detail);
        pChooser->setDirectory(QString::fromStdString(m_dir.string()));
        auto* pView = pChooser->findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* pModel = pChooser->findChild<QFileSystemModel*>();
        ASSERT_NE(pView, nullptr);
        ASSERT_NE(pModel, nullptr);
        const QModelIndex index = pModel->index(QString::fromStdString(file.string()), 1);
        // QTRY_VERIFY keeps polling because the file system model fills in its entries
        // asynchronously.
        QTRY_VERIFY(!index.data().toString().isEmpty());
        QTRY_VERIFY(pView->isVisible());
        const QString strSize = index.data().toString();
        // The margin is the style's focus-frame margin plus one pixel, once on each side of the
        // text.
        const int nMargin = pView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, pView) + 1;
        const int nNeeded = pView->fontMetrics().horizontalAdvance(strSize) + 2 * nMargin;
        EXPECT_GE(pView->header()->sectionSize(1), nNeeded) << qPrintable(strSize);
        bChecked = true;
    });
    Click(IDC_LOAD);
    // This shows the handler ran, so the checks inside it were not skipped.
    EXPECT_TRUE(bChecked);
}

TEST_F(SettingsDialogTest, RealChooserIsQtsOwnWithSuffixFilterAndReplaceConfirmation)
{
    const fs::path existing = m_dir / "taken.gwk";
    std::ofstream(existing, std::ios::binary) << "old";
    m_main.Settings().Apply(FALSE, {"IMG SRC"}, {});
    Open();

    // A name typed without extension gets ".gwk".
    OnModal<QFileDialog>([&](QFileDialog* pChooser) {
        // DontUseNativeDialog makes this Qt's own widget chooser, which the test can reach through
        // its children.
        EXPECT_TRUE(pChooser->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(pChooser->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(pChooser->defaultSuffix(), QStringLiteral("gwk"));
        EXPECT_EQ(pChooser->nameFilters(), QStringList{QStringLiteral("Glimmerwhisk Files (*.gwk)")});
        EXPECT_FALSE(pChooser->testOption(QFileDialog::DontConfirmOverwrite));
        pChooser->setDirectory(QString::fromStdString(m_dir.string()));
        // With the default suffix, "fresh" is saved as fresh.gwk.
        pChooser->selectFile(QStringLiteral("fresh"));
        // A direct connection makes accept run inside the handler, before it returns.
        QMetaObject::invokeMethod(pChooser, "accept", Qt::DirectConnection);
    });
    Click(IDC_SAVE);
    EXPECT_EQ(ReadConfigFile((m_dir / "fresh.gwk").string()).m_lstTags, CStringList{"IMG SRC"});

    // An existing name asks first; declining leaves the file alone and the chooser open.
    bool bAsked = false;
    OnModal<QFileDialog>([&](QFileDialog* pChooser) {
        // The confirmation is itself a modal opened from inside the chooser, so its handler is
        // registered from within the chooser's handler, before accept.
        OnModal<QMessageBox>([&](QMessageBox* pBox) {
            bAsked = true;
            pBox->button(QMessageBox::No)->click();
        });
        pChooser->selectFile(QString::fromStdString(existing.string()));
        QMetaObject::invokeMethod(pChooser, "accept", Qt::DirectConnection);
        EXPECT_TRUE(pChooser->isVisible());
        // The chooser stays open after No, so the test closes it itself and no save happens.
        pChooser->reject();
    });
    Click(IDC_SAVE);
    EXPECT_TRUE(bAsked);
    EXPECT_EQ(Contents(existing), "old");
}
