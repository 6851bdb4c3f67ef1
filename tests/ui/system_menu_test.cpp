// The window menu the main window offers itself: its items after the start-up, how it opens, and where
// each command goes; the About item and every command whose value masked with 0xFFF0 is IDM_ABOUTBOX
// open the About box.
#include <QContextMenuEvent>
#include <QMenu>

#include "tests/ui/StartedMainWindow.h"
#include "tests/ui/UiTestMain.h"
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

} // namespace

Q_DECLARE_METATYPE(MenuItem)

namespace QTest {
template <>
char* toString(const MenuItem& item)
{
    return qstrdup(qPrintable(QStringLiteral("%1 (%2)").arg(item.strText, item.bEnabled ? "on" : "greyed")));
}
} // namespace QTest

class SystemMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        CMessageBox::SetAutoAnswer(true);
        m_pDlg = StartedMainWindow();
        CDialog::SetMainWindow(m_pDlg);
        m_pDlg->show();
        QVERIFY(QTest::qWaitForWindowActive(m_pDlg));
    }
    void cleanupTestCase()
    {
        m_pDlg->CloseLink();
        m_pDlg->hide();
        CDialog::SetMainWindow(nullptr);
    }
    void cleanup()
    {
        m_pDlg->SystemMenu().Menu()->hide();
        m_pDlg->showNormal();
        m_pDlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_pDlg));
        QCOMPARE(m_pDlg->IsEnded(), m_bEnded); // only the last test ends the run
    }

    void items()
    {
        m_pDlg->SystemMenu().Popup(m_pDlg->mapToGlobal(QPoint(0, 0)));
        QList<MenuItem> lstItems;
        for (QAction* pAction : m_pDlg->SystemMenu().Menu()->actions())
            lstItems.append({pAction->isSeparator() ? QString() : pAction->text(), pAction->isEnabled()});
        const QList<MenuItem> lstExpected = {
            {"&Restore", false}, {"&Move", true}, {"Mi&nimize", true},
            {"&Close", false},   {"", true},      {"&About Ostrevane...", true},
        };
        QCOMPARE(lstItems, lstExpected);
    }

    void windowButtons()
    {
        const Qt::WindowFlags flags = m_pDlg->windowFlags();
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    }

    void aboutCommands_data()
    {
        QTest::addColumn<uint>("command");
        QTest::addColumn<int>("aboutBoxes");
        QTest::newRow("IDM_ABOUTBOX") << 0x0010u << 1;
        QTest::newRow("low bits set") << 0x0013u << 1;
        QTest::newRow("0x001F") << 0x001Fu << 1;
        QTest::newRow("0x0020") << 0x0020u << 0;
        QTest::newRow("0x000F") << 0x000Fu << 0;
        QTest::newRow("SC_MOVE") << SC_MOVE << 0;
    }
    void aboutCommands()
    {
        QFETCH(uint, command);
        QFETCH(int, aboutBoxes);
        CAboutCloser closer;
        m_pDlg->OnSysCommand(command, 0);
        QCOMPARE(closer.m_nOpened, aboutBoxes);
        QVERIFY(!m_pDlg->IsEnded());
    }

    void aboutItemOpensTheAboutBox()
    {
        CAboutCloser closer;
        m_pDlg->SystemMenu().Item(IDM_ABOUTBOX)->trigger();
        QCOMPARE(closer.m_nOpened, 1);
    }

    void minimizeAndRestore()
    {
        m_pDlg->SystemMenu().Item(SC_MINIMIZE)->trigger();
        QTRY_VERIFY(m_pDlg->isMinimized());
        m_pDlg->SystemMenu().Popup(QPoint(0, 0));
        QVERIFY(m_pDlg->SystemMenu().Item(SC_RESTORE)->isEnabled());
        m_pDlg->SystemMenu().Item(SC_RESTORE)->trigger();
        QTRY_VERIFY(!m_pDlg->isMinimized());
    }

    void altSpaceOpensTheMenu()
    {
        QVERIFY(QTest::qWaitForWindowActive(m_pDlg));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space, Qt::AltModifier);
        QTRY_VERIFY(m_pDlg->SystemMenu().Menu()->isVisible());
    }

    // A right-click on the window's background opens the menu; one on a control does not.
    void rightClick_data()
    {
        QTest::addColumn<int>("control"); // 0: the window itself
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<bool>("opens");
        QTest::newRow("background") << 0 << QPoint(3, 3) << true;
        QTest::newRow("on the log") << int(IDC_REQUEST_LIST) << QPoint(5, 5) << false;
        QTest::newRow("on Clear") << int(IDC_CLEAR) << QPoint(5, 5) << false;
    }
    void rightClick()
    {
        QFETCH(int, control);
        QFETCH(QPoint, pos);
        QFETCH(bool, opens);
        QWidget* pTarget = control == 0 ? m_pDlg : m_pDlg->GetDlgItem(control);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, pTarget->mapToGlobal(pos));
        QApplication::sendEvent(pTarget, &event);
        QCOMPARE(m_pDlg->SystemMenu().Menu()->isVisible(), opens);
    }

    // The greyed Close is still a command: a close request goes through OnClose and ends the run.
    void closeCommandEndsLikeCancel()
    {
        QVERIFY(!m_pDlg->IsEnded());
        m_pDlg->OnSysCommand(SC_CLOSE, 0);
        QVERIFY(m_pDlg->IsEnded());
        QCOMPARE(m_pDlg->result(), IDCANCEL);
        m_bEnded = true;
    }

private:
    CMainDlg* m_pDlg = nullptr;
    bool m_bEnded = false;
};

PROXY_UI_TEST_MAIN(SystemMenuTest)
#include "system_menu_test.moc"
