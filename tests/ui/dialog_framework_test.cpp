// The dialog framework on a small dialog of its own: data exchange (conversions, range checks, the
// messages, where it stops and what gets the focus), the keys, modal runs and their end codes.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "tests/ui/UiTestMain.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/res/resource.h"

namespace {

using namespace Style;

constexpr ControlTemplate TEST_CONTROLS[] = {
    {IDNAME(IDC_LISTEN_PORT), ControlKind::Edit, "", 10, 10, 40, 12, Border | Number | AutoHScroll | TabStop},
    {IDNAME(IDC_PROXY_IP1), ControlKind::Edit, "", 10, 30, 20, 12, Border | Number | TabStop},
    {IDNAME(IDC_BEHIND_PROXY), ControlKind::CheckBox, "&Box", 10, 50, 60, 10, TabStop},
    {IDNAME(IDC_CLEAR), ControlKind::PushButton, "&Clear", 10, 70, 50, 14, TabStop},
    {IDNAME(IDOK), ControlKind::DefPushButton, "OK", 70, 70, 50, 14, TabStop},
    {IDNAME(IDCANCEL), ControlKind::PushButton, "Cancel", 130, 70, 50, 14, TabStop},
};

constexpr DialogTemplate TEST_DIALOG = {
    9999,
    "Test",
    190,
    90,
    WindowStyle::Caption | WindowStyle::SysMenu | WindowStyle::ModalFrame,
    "MS Sans Serif",
    8,
    TEST_CONTROLS,
};

class CTestDlg : public CDialog
{
public:
    CTestDlg() : CDialog(TEST_DIALOG) { OnClicked(IDC_CLEAR, &CTestDlg::OnClear); }

    UINT m_nPort = 8080;
    BYTE m_byOctet = 7;
    BOOL m_bBox = FALSE;
    int m_nClears = 0;
    bool m_bEndInInit = false;

    QLineEdit* Edit(int nId) const { return DlgItem<QLineEdit>(nId); }

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        if (m_bEndInInit)
            EndDialog(IDCANCEL);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Text(pDX, IDC_LISTEN_PORT, m_nPort);
        DDV_MinMaxUInt(pDX, m_nPort, 0, 65535);
        DDX_Text(pDX, IDC_PROXY_IP1, m_byOctet);
        DDV_MinMaxByte(pDX, m_byOctet, 0, 255);
        DDX_Check(pDX, IDC_BEHIND_PROXY, m_bBox);
    }

private:
    void OnClear() { ++m_nClears; }
};

const QString PARSE_UINT = QStringLiteral("Veuillez entrer un entier positif.");
const QString PARSE_BYTE = QStringLiteral("Veuillez entrer un entier compris entre 0 et 255.");
const QString PORT_RANGE = QStringLiteral("Tapez un nombre entier compris entre 0 et 65535.");

} // namespace

class DialogFrameworkTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        CMessageBox::ClearShown();
        CMessageBox::SetAutoAnswer(true);
        CDialog::SetMainWindow(nullptr);
        CDialog::ResetQuitRequest();
    }

    void parseUnsigned_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<uint>("value");
        QTest::newRow("digits") << "8080" << true << 8080u;
        QTest::newRow("zero") << "0" << true << 0u;
        QTest::newRow("blanks and tabs around") << " \t12\t " << true << 12u;
        QTest::newRow("empty") << "" << false << 0u;
        QTest::newRow("blanks only") << "  " << false << 0u;
        QTest::newRow("minus") << "-1" << false << 0u;
        QTest::newRow("plus") << "+1" << false << 0u;
        QTest::newRow("inner blank") << "1 2" << false << 0u;
        QTest::newRow("letter after") << "12a" << false << 0u;
        QTest::newRow("largest") << "4294967295" << true << 4294967295u;
        QTest::newRow("beyond 32 bits saturates") << "4294967296" << true << 4294967295u;
        QTest::newRow("far beyond saturates") << "99999999999999999999999" << true << 4294967295u;
    }
    void parseUnsigned()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(uint, value);
        UINT nRead = 0;
        QCOMPARE(ParseUnsigned(text, &nRead), ok);
        if (ok)
            QCOMPARE(nRead, value);
    }

    // Reading stops at the first failing field: it is focused with its text selected, the user sees one
    // message, and the members after it keep their values.
    void exchange_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("octet");
        QTest::addColumn<QString>("message"); // empty: success
        QTest::addColumn<QString>("focused");
        QTest::addColumn<uint>("portAfter");
        QTest::addColumn<uint>("octetAfter");
        QTest::newRow("valid") << "81"
                               << "9"
                               << ""
                               << "" << 81u << 9u;
        QTest::newRow("port bounds 0") << "0"
                                       << "0"
                                       << ""
                                       << "" << 0u << 0u;
        QTest::newRow("port bounds 65535") << "65535"
                                           << "255"
                                           << ""
                                           << "" << 65535u << 255u;
        QTest::newRow("empty port") << ""
                                    << "9" << PARSE_UINT << "IDC_LISTEN_PORT" << 8080u << 7u;
        QTest::newRow("negative port") << "-5"
                                       << "9" << PARSE_UINT << "IDC_LISTEN_PORT" << 8080u << 7u;
        QTest::newRow("port 65536") << "65536"
                                    << "9" << PORT_RANGE << "IDC_LISTEN_PORT" << 65536u << 7u;
        QTest::newRow("port beyond 32 bits") << "99999999999"
                                             << "9" << PORT_RANGE << "IDC_LISTEN_PORT" << 4294967295u << 7u;
        QTest::newRow("octet 256") << "81"
                                   << "256" << PARSE_BYTE << "IDC_PROXY_IP1" << 81u << 7u;
        QTest::newRow("empty octet") << "81"
                                     << "" << PARSE_BYTE << "IDC_PROXY_IP1" << 81u << 7u;
        QTest::newRow("octet not a number") << "81"
                                            << "1x" << PARSE_BYTE << "IDC_PROXY_IP1" << 81u << 7u;
    }
    void exchange()
    {
        QFETCH(QString, port);
        QFETCH(QString, octet);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        QFETCH(uint, portAfter);
        QFETCH(uint, octetAfter);

        CTestDlg dlg;
        dlg.InitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        dlg.Edit(IDC_LISTEN_PORT)->setText(port);
        dlg.Edit(IDC_PROXY_IP1)->setText(octet);
        dlg.DlgItem<QCheckBox>(IDC_BEHIND_PROXY)->setChecked(true);

        const BOOL bOk = dlg.UpdateData(TRUE);
        QCOMPARE(bOk, message.isEmpty() ? TRUE : FALSE);
        QCOMPARE(dlg.m_nPort, portAfter);
        QCOMPARE(static_cast<uint>(dlg.m_byOctet), octetAfter);
        // The check box comes after both fields: read only when they passed.
        QCOMPARE(dlg.m_bBox, message.isEmpty() ? TRUE : FALSE);
        if (message.isEmpty()) {
            QVERIFY(CMessageBox::Shown().empty());
            return;
        }
        QCOMPARE(CMessageBox::Shown().size(), size_t(1));
        QCOMPARE(CMessageBox::Shown()[0].strText, message);
        QCOMPARE(dlg.focusWidget()->objectName(), focused);
        auto* pEdit = qobject_cast<QLineEdit*>(dlg.focusWidget());
        QCOMPARE(pEdit->selectedText(), pEdit->text());
    }

    void writeMovesMembersIntoControls()
    {
        CTestDlg dlg;
        dlg.m_bBox = 5; // outside 0..2: shown clear, and the member is corrected
        dlg.InitDialog();
        QCOMPARE(dlg.Edit(IDC_LISTEN_PORT)->text(), QStringLiteral("8080"));
        QCOMPARE(dlg.Edit(IDC_PROXY_IP1)->text(), QStringLiteral("7"));
        QCOMPARE(dlg.DlgItem<QCheckBox>(IDC_BEHIND_PROXY)->checkState(), Qt::Unchecked);
        QCOMPARE(dlg.m_bBox, FALSE);
        // The first tab stop has the focus after the initialisation.
        QCOMPARE(dlg.focusWidget(), dlg.GetDlgItem(IDC_LISTEN_PORT));
    }

    // Enter presses the focused push button, else the default one; Esc cancels; the close box cancels.
    void keys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("portText");
        QTest::addColumn<int>("endCode"); // 0: still open
        QTest::addColumn<int>("clears");
        QTest::newRow("Enter in a field") << "IDC_LISTEN_PORT" << int(Qt::Key_Return) << "80" << IDOK << 0;
        QTest::newRow("keypad Enter") << "IDC_BEHIND_PROXY" << int(Qt::Key_Enter) << "80" << IDOK << 0;
        QTest::newRow("Enter on a button") << "IDC_CLEAR" << int(Qt::Key_Return) << "80" << 0 << 1;
        QTest::newRow("Enter, invalid field") << "IDC_PROXY_IP1" << int(Qt::Key_Return) << "x" << 0 << 0;
        QTest::newRow("Esc") << "IDC_LISTEN_PORT" << int(Qt::Key_Escape) << "80" << IDCANCEL << 0;
        QTest::newRow("Esc, invalid field") << "IDC_LISTEN_PORT" << int(Qt::Key_Escape) << "x" << IDCANCEL << 0;
    }
    void keys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(QString, portText);
        QFETCH(int, endCode);
        QFETCH(int, clears);

        CTestDlg dlg;
        dlg.InitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        dlg.Edit(IDC_LISTEN_PORT)->setText(portText);
        auto* pFocus = dlg.findChild<QWidget*>(focus);
        pFocus->setFocus();
        QTest::keyClick(pFocus, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(dlg.IsEnded() ? dlg.result() : 0, endCode);
        QCOMPARE(dlg.m_nClears, clears);
    }

    void closeBoxCancels()
    {
        CTestDlg dlg;
        dlg.InitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.close();
        QVERIFY(dlg.IsEnded());
        QCOMPARE(dlg.result(), IDCANCEL);
    }

    void mnemonicPressesItsButton()
    {
        CTestDlg dlg;
        dlg.InitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QTest::keyClick(dlg.GetDlgItem(IDC_LISTEN_PORT), Qt::Key_C, Qt::AltModifier);
        // A mnemonic presses its button the way a click does, after the button has shown itself down.
        QTRY_COMPARE(dlg.m_nClears, 1);
        QVERIFY(!dlg.IsEnded());
    }

    void doModalReturnsTheEndCode()
    {
        CTestDlg dlg;
        QTimer::singleShot(0, &dlg, [&dlg] { QTest::keyClick(dlg.GetDlgItem(IDC_LISTEN_PORT), Qt::Key_Return); });
        QCOMPARE(dlg.DoModal(), IDOK);
        QCOMPARE(dlg.m_nPort, 8080u);
        QVERIFY(!dlg.isVisible());
    }

    void endedDuringInitialisationDoesNotRun()
    {
        CTestDlg dlg;
        dlg.m_bEndInInit = true;
        QCOMPARE(dlg.DoModal(), IDCANCEL);
        QVERIFY(!dlg.isVisible());
    }

    // The quit request waits its turn in the queue and then ends the main window's run.
    void quitRequestEndsTheMainWindowRun()
    {
        CTestDlg dlg;
        CDialog::SetMainWindow(&dlg);
        CDialog::PostQuitMessage(-1);
        QVERIFY(!dlg.IsEnded());
        QCOMPARE(dlg.DoModal(), -1);
        QCOMPARE(CDialog::QuitRequest().value_or(0), -1);
        CDialog::SetMainWindow(nullptr);
    }

    void messageBoxTitles()
    {
        CMessageBox::Show(QStringLiteral("one"));
        CMessageBox::Show(QStringLiteral("two"), nullptr, QStringLiteral("Glimmerwhisk"));
        QCOMPARE(CMessageBox::Shown().size(), size_t(2));
        // The program's name is its file name; for this test that is the test binary's.
        QCOMPARE(CMessageBox::Shown()[0].strCaption, QStringLiteral("ui_dialog_framework_test"));
        QCOMPARE(CMessageBox::Shown()[1].strCaption, QStringLiteral("Glimmerwhisk"));
    }

    // A real box: OK button, exclamation icon, the text as plain lines; closed by the test's timer.
    void messageBoxLooks()
    {
        CMessageBox::SetAutoAnswer(false);
        QString strSeen;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer::singleShot(0, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(pBox != nullptr);
            strSeen = pBox->text();
            icon = pBox->icon();
            QCOMPARE(pBox->buttons().size(), 1);
            pBox->button(QMessageBox::Ok)->click();
        });
        QCOMPARE(CMessageBox::Show(QStringLiteral("line one\nline two")), IDOK);
        QCOMPARE(strSeen, QStringLiteral("line one\nline two"));
        QCOMPARE(icon, QMessageBox::Warning);
    }
};

PROXY_UI_TEST_MAIN(DialogFrameworkTest)
#include "dialog_framework_test.moc"
