// The window menu the main window offers itself: its items after the start-up, how it opens, and where
// each command goes; the About item and every command whose value masked with 0xFFF0 is IDM_ABOUTBOX
// open the About box.
#include <QContextMenuEvent>
#include <QMenu>
#include <QTemporaryDir>

#include "core/base/ChildProgram.h"
#include "core/desktop/SystemProxy.h"
#include "tests/ui/StartedMainWindow.h"
#include "tests/ui/UiTest.h"
#include "ui/AboutDlg.h"
#include "ui/MessageBox.h"
#include "ui/RequestLogView.h"
#include "ui/SystemMenu.h"

namespace {

// Counts the About boxes that open and closes each one with Esc as soon as it shows.
class CAboutCloser : public QObject
{
public:
    CAboutCloser() { qApp->installEventFilter(this); }
    ~CAboutCloser() override { qApp->removeEventFilter(this); }
    int m_nOpened = 0;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Show) {
            if (auto* pAbout = qobject_cast<CAboutDlg*>(pObject)) {
                ++m_nOpened;
                QTimer::singleShot(0, pAbout, [pAbout] { QTest::keyClick(pAbout->GetDlgItem(IDOK), Qt::Key_Escape); });
            }
        }
        return false;
    }
};

struct MenuItem
{
    QString strText; // empty for a separator
    bool bEnabled;
    bool operator==(const MenuItem& other) const = default;
};

void PrintTo(const MenuItem& item, std::ostream* pOut)
{
    *pOut << item.strText.toStdString() << (item.bEnabled ? " (on)" : " (greyed)");
}

} // namespace

class SystemMenuTest : public UiTest
{
protected:
    static void SetUpTestSuite()
    {
        CMessageBox::SetAutoAnswer(true);
        s_pDlg = StartedMainWindow();
        CDialog::SetMainWindow(s_pDlg);
        s_pDlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(s_pDlg));
    }
    static void TearDownTestSuite()
    {
        s_pDlg->CloseLink();
        s_pDlg->hide();
        CDialog::SetMainWindow(nullptr);
    }
    void TearDown() override
    {
        s_pDlg->SystemMenu().Menu()->hide();
        s_pDlg->showNormal();
        s_pDlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(s_pDlg));
        ASSERT_EQ(s_pDlg->IsEnded(), s_bEnded); // only the last test ends the run
    }

    static inline CMainDlg* s_pDlg = nullptr;
    static inline bool s_bEnded = false;
};

TEST_F(SystemMenuTest, Items)
{
    s_pDlg->SystemMenu().Popup(s_pDlg->mapToGlobal(QPoint(0, 0)));
    QList<MenuItem> lstItems;
    for (QAction* pAction : s_pDlg->SystemMenu().Menu()->actions())
        lstItems.append({pAction->isSeparator() ? QString() : pAction->text(), pAction->isEnabled()});
    const QList<MenuItem> lstExpected = {
        {"&Restore", false}, {"&Move", true}, {"Mi&nimize", true},
        {"&Close", false},   {"", true},      {"&About Ostrevane...", true},
    };
    ASSERT_EQ(lstItems, lstExpected);
}

TEST_F(SystemMenuTest, WindowButtons)
{
    const Qt::WindowFlags flags = s_pDlg->windowFlags();
    ASSERT_TRUE(!(flags & Qt::WindowCloseButtonHint));
    ASSERT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    ASSERT_TRUE(!(flags & Qt::WindowMaximizeButtonHint));
}

TEST_F(SystemMenuTest, AboutCommands)
{
    struct Row
    {
        const char* pszName;
        uint nCommand;
        int nAboutBoxes;
    };
    const Row ROWS[] = {
        {"IDM_ABOUTBOX", 0x0010u, 1}, {"low bits set", 0x0013u, 1}, {"0x001F", 0x001Fu, 1},
        {"0x0020", 0x0020u, 0},       {"0x000F", 0x000Fu, 0},       {"SC_MOVE", SC_MOVE, 0},
    };
    EachRow(ROWS, [](const Row& row) {
        CAboutCloser closer;
        s_pDlg->OnSysCommand(row.nCommand, 0);
        ASSERT_EQ(closer.m_nOpened, row.nAboutBoxes);
        ASSERT_TRUE(!s_pDlg->IsEnded());
    });
}

TEST_F(SystemMenuTest, AboutItemOpensTheAboutBox)
{
    CAboutCloser closer;
    s_pDlg->SystemMenu().Item(IDM_ABOUTBOX)->trigger();
    ASSERT_EQ(closer.m_nOpened, 1);
}

TEST_F(SystemMenuTest, MinimizeAndRestore)
{
    s_pDlg->SystemMenu().Item(SC_MINIMIZE)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return s_pDlg->isMinimized(); }));
    s_pDlg->SystemMenu().Popup(QPoint(0, 0));
    ASSERT_TRUE(s_pDlg->SystemMenu().Item(SC_RESTORE)->isEnabled());
    s_pDlg->SystemMenu().Item(SC_RESTORE)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !s_pDlg->isMinimized(); }));
}

TEST_F(SystemMenuTest, AltSpaceOpensTheMenu)
{
    ASSERT_TRUE(QTest::qWaitForWindowActive(s_pDlg));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([&] { return s_pDlg->SystemMenu().Menu()->isVisible(); }));
}

// F1 opens the About box from wherever the focus is in the main window, menu or no menu.
TEST_F(SystemMenuTest, F1OpensTheAboutBox)
{
    for (QWidget* pFocus : {static_cast<QWidget*>(s_pDlg), s_pDlg->GetDlgItem(IDC_REQUEST_LIST)}) {
        s_pDlg->activateWindow(); // back from the previous About box
        ASSERT_TRUE(QTest::qWaitForWindowActive(s_pDlg));
        pFocus->setFocus();
        CAboutCloser closer;
        QTest::keyClick(pFocus, Qt::Key_F1);
        ASSERT_EQ(closer.m_nOpened, 1) << pFocus->objectName().toStdString();
        ASSERT_FALSE(s_pDlg->SystemMenu().Menu()->isVisible());
    }
}

// A right-click on the window's background opens the menu; one on a control does not.
TEST_F(SystemMenuTest, RightClick)
{
    struct Row
    {
        const char* pszName;
        int nControl; // 0: the window itself
        QPoint pt;
        bool bOpens;
    };
    const Row ROWS[] = {
        {"background", 0, QPoint(3, 3), true},
        {"on the log", int(IDC_REQUEST_LIST), QPoint(5, 5), false},
        {"on Clear", int(IDC_CLEAR), QPoint(5, 5), false},
    };
    EachRow(ROWS, [](const Row& row) {
        QWidget* pTarget = row.nControl == 0 ? s_pDlg : s_pDlg->GetDlgItem(row.nControl);
        QContextMenuEvent event(QContextMenuEvent::Mouse, row.pt, pTarget->mapToGlobal(row.pt));
        QApplication::sendEvent(pTarget, &event);
        ASSERT_EQ(s_pDlg->SystemMenu().Menu()->isVisible(), row.bOpens);
    });
}

// The greyed Close is still a command: a close request goes through OnClose and ends the run.
TEST_F(SystemMenuTest, CloseCommandEndsLikeCancel)
{
    ASSERT_TRUE(!s_pDlg->IsEnded());
    s_pDlg->OnSysCommand(SC_CLOSE, 0);
    ASSERT_TRUE(s_pDlg->IsEnded());
    ASSERT_EQ(s_pDlg->result(), IDCANCEL);
    s_bEnded = true;
}

// In the browsers' modes the window offers the desktop's proxy item, before the About item: greyed until
// the port is known, then checking it points GNOME's settings (gsettings' keyfile backend in a temporary
// folder) at the port and unchecking it puts them back; with --system-proxy it is checked as soon as the
// port is known. (The default mode's menu, without it, is the Items test above.)
TEST(DesktopProxyItemTest, PointsTheDesktopAtThePortAndBack)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string strConfig = folder.filePath(QStringLiteral("config")).toStdString();
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(strConfig));
    qputenv("GSETTINGS_BACKEND", "keyfile");
    auto mode = [] { return RunProgram({"gsettings", "get", "org.gnome.system.proxy", "mode"}).strOut; };
    auto port = [] { return RunProgram({"gsettings", "get", "org.gnome.system.proxy.http", "port"}).strOut; };
    CMessageBox::SetAutoAnswer(true);
    for (bool bAtListen : {false, true}) {
        SCOPED_TRACE(bAtListen ? "--system-proxy" : "the item");
        DesktopFolders desktop;
        desktop.strConfigHome = strConfig;
        desktop.strStateHome = folder.filePath(QStringLiteral("state")).toStdString();
        desktop.strCurrentDesktop = "GNOME";
        // Both outlive the test, as the listener that keeps a pointer to the window does.
        auto* pSystemProxy = new CSystemProxy(desktop);
        auto* pDlg = new CMainDlg;
        pDlg->OfferSystemProxy(*pSystemProxy, bAtListen);
        QAction* pItem = pDlg->SystemMenu().Item(IDM_SYSTEM_PROXY);
        ASSERT_NE(pItem, nullptr);
        EXPECT_FALSE(pItem->isEnabled());
        CMessageBox::ClearShown();
        OnModal<CStartDlg>([](CStartDlg* pStart) {
            pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
            pStart->DlgItem<QPushButton>(IDOK)->click();
        });
        pDlg->InitDialog();
        ASSERT_TRUE(WaitUntil([&] { return pItem->isEnabled() && !CMessageBox::Shown().empty(); }));
        const QString strListens = CMessageBox::Shown().back().strText;
        const std::string strPort = strListens.mid(strListens.lastIndexOf(':') + 1).toStdString() + "\n";
        QList<QString> lstTexts;
        for (QAction* pAction : pDlg->SystemMenu().Menu()->actions())
            lstTexts.append(pAction->text());
        EXPECT_EQ(lstTexts, (QList<QString>{"&Restore", "&Move", "Mi&nimize", "&Close", "", "Be the &Desktop's Proxy",
                                            "", "&About Ostrevane..."}));

        const std::string strPortBefore = bAtListen ? std::string("8080\n") : port(); // the schema's default
        if (!bAtListen) {
            EXPECT_FALSE(pItem->isChecked());
            EXPECT_EQ(mode(), "'none'\n");
            pItem->trigger();
        }
        EXPECT_TRUE(pItem->isChecked());
        EXPECT_EQ(mode(), "'manual'\n");
        EXPECT_EQ(port(), strPort);
        pItem->trigger();
        EXPECT_FALSE(pItem->isChecked());
        EXPECT_EQ(mode(), "'none'\n");
        EXPECT_EQ(port(), strPortBefore);
        pDlg->CloseLink();
    }
}
