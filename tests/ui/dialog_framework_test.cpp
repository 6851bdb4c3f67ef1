// The dialog framework on a small dialog of its own: data exchange (conversions, range checks, the
// messages, where it stops and what gets the focus), the keys, modal runs and their end codes.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "tests/ui/UiTest.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/res/resource.h"

namespace {

using namespace Style;

// The controls are listed in tab order and reuse the program's IDs. DoDataExchange reads them as
// port, octet, box, and the port edit, as the first tab stop, gets the focus after initialisation.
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
    // Ties the Clear button to OnClear, whose count the key and mnemonic tests read to tell a
    // button press from an end of the dialog.
    CTestDlg() : CDialog(TEST_DIALOG) { OnClicked(IDC_CLEAR, &CTestDlg::OnClear); }

    // These start values show in the fields after InitDialog and are kept when a read stops before
    // them: 8080 and 7.
    UINT m_nPort = 8080;
    BYTE m_byOctet = 7;
    BOOL m_bBox = FALSE;
    int m_nClears = 0;
    // Set by EndedDuringInitialisationDoesNotRun to end the dialog from inside OnInitDialog.
    bool m_bEndInInit = false;

    QLineEdit* Edit(int nId) const { return DlgItem<QLineEdit>(nId); }

protected:
    BOOL OnInitDialog() override
    {
        // Runs the base first, which, as WriteMovesMembersIntoControls shows, fills the controls
        // and sets the focus; ending afterwards makes DoModal return IDCANCEL without showing the
        // dialog.
        CDialog::OnInitDialog();
        if (m_bEndInInit)
            EndDialog(IDCANCEL);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* pDX) override
    {
        // Each field is read and then range-checked before the next, so the first failure stops
        // the rest. For "65536" the port member already holds 65536 when DDV_MinMaxUInt refuses
        // it, and the octet and box keep 7 and FALSE.
        DDX_Text(pDX, IDC_LISTEN_PORT, m_nPort);
        DDV_MinMaxUInt(pDX, m_nPort, 0, 65535);
        // The byte read refuses 256 itself, with the parse message rather than a range one, so
        // DDV_MinMaxByte never sees it.
        DDX_Text(pDX, IDC_PROXY_IP1, m_byOctet);
        DDV_MinMaxByte(pDX, m_byOctet, 0, 255);
        DDX_Check(pDX, IDC_BEHIND_PROXY, m_bBox);
    }

private:
    void OnClear() { ++m_nClears; }
};

// The message texts the framework is expected to show, compared in full.
const QString PARSE_UINT = QStringLiteral("Veuillez entrer un entier positif.");
const QString PARSE_BYTE = QStringLiteral("Veuillez entrer un entier compris entre 0 et 255.");
const QString PORT_RANGE = QStringLiteral("Tapez un nombre entier compris entre 0 et 65535.");

} // namespace

using DialogFrameworkTest = DialogTest;

TEST_F(DialogFrameworkTest, ParseUnsigned)
{
    struct Row
    {
        const char* pszName;
        QString text;
        bool ok;
        uint value;
    };
    // Blanks and tabs around the digits are dropped, while a sign, an inner blank, a trailing
    // letter or no digits at all fail; a value past 32 bits is accepted and saturates at
    // 4294967295.
    const Row ROWS[] = {
        {"digits", "8080", true, 8080u},
        {"zero", "0", true, 0u},
        {"blanks and tabs around", " \t12\t ", true, 12u},
        {"empty", "", false, 0u},
        {"blanks only", "  ", false, 0u},
        {"minus", "-1", false, 0u},
        {"plus", "+1", false, 0u},
        {"inner blank", "1 2", false, 0u},
        {"letter after", "12a", false, 0u},
        {"largest", "4294967295", true, 4294967295u},
        {"beyond 32 bits saturates", "4294967296", true, 4294967295u},
        {"far beyond saturates", "99999999999999999999999", true, 4294967295u},
    };
    EachRow(ROWS, [&](const Row& row) {
        UINT nRead = 0;
        ASSERT_EQ(ParseUnsigned(row.text, &nRead), row.ok);
        if (row.ok) {
            ASSERT_EQ(nRead, row.value);
        }
    });
}

// Reading stops at the first failing field: it is focused with its text selected, the user sees one
// message, and the members after it keep their values.
TEST_F(DialogFrameworkTest, Exchange)
{
    struct Row
    {
        const char* pszName;
        QString port;
        QString octet;
        QString message; // empty: success
        QString focused;
        uint portAfter;
        uint octetAfter;
    };
    const Row ROWS[] = {
        {"valid", "81", "9", "", "", 81u, 9u},
        {"port bounds 0", "0", "0", "", "", 0u, 0u},
        {"port bounds 65535", "65535", "255", "", "", 65535u, 255u},
        {"empty port", "", "9", PARSE_UINT, "IDC_LISTEN_PORT", 8080u, 7u},
        {"negative port", "-5", "9", PARSE_UINT, "IDC_LISTEN_PORT", 8080u, 7u},
        {"port 65536", "65536", "9", PORT_RANGE, "IDC_LISTEN_PORT", 65536u, 7u},
        {"port beyond 32 bits", "99999999999", "9", PORT_RANGE, "IDC_LISTEN_PORT", 4294967295u, 7u},
        {"octet 256", "81", "256", PARSE_BYTE, "IDC_PROXY_IP1", 81u, 7u},
        {"empty octet", "81", "", PARSE_BYTE, "IDC_PROXY_IP1", 81u, 7u},
        {"octet not a number", "81", "1x", PARSE_BYTE, "IDC_PROXY_IP1", 81u, 7u},
    };
    // A new dialog per row, shown and active so that focus and selection can be checked after a
    // failed read.
    EachRow(ROWS, [&](const Row& row) {
        CTestDlg dlg;
        dlg.InitDialog();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        dlg.Edit(IDC_LISTEN_PORT)->setText(row.port);
        dlg.Edit(IDC_PROXY_IP1)->setText(row.octet);
        // Checked on every row, so that m_bBox turning TRUE proves the box was read.
        dlg.DlgItem<QCheckBox>(IDC_BEHIND_PROXY)->setChecked(true);

        const BOOL bOk = dlg.UpdateData(TRUE);
        ASSERT_EQ(bOk, row.message.isEmpty() ? TRUE : FALSE);
        ASSERT_EQ(dlg.m_nPort, row.portAfter);
        ASSERT_EQ(static_cast<uint>(dlg.m_byOctet), row.octetAfter);
        // The check box comes after both fields: read only when they passed.
        ASSERT_EQ(dlg.m_bBox, row.message.isEmpty() ? TRUE : FALSE);
        if (row.message.isEmpty()) {
            ASSERT_TRUE(CMessageBox::Shown().empty());
            return;
        }
        ASSERT_EQ(CMessageBox::Shown().size(), size_t(1));
        ASSERT_EQ(CMessageBox::Shown()[0].strText, row.message);
        // The focused widget's object name is the control's ID name, which the rows give.
        ASSERT_EQ(dlg.focusWidget()->objectName(), row.focused);
        auto* pEdit = qobject_cast<QLineEdit*>(dlg.focusWidget());
        ASSERT_EQ(pEdit->selectedText(), pEdit->text());
    });
}

TEST_F(DialogFrameworkTest, WriteMovesMembersIntoControls)
{
    CTestDlg dlg;
    dlg.m_bBox = 5; // outside 0..2: shown clear, and the member is corrected
    dlg.InitDialog();
    ASSERT_EQ(dlg.Edit(IDC_LISTEN_PORT)->text(), QStringLiteral("8080"));
    ASSERT_EQ(dlg.Edit(IDC_PROXY_IP1)->text(), QStringLiteral("7"));
    ASSERT_EQ(dlg.DlgItem<QCheckBox>(IDC_BEHIND_PROXY)->checkState(), Qt::Unchecked);
    ASSERT_EQ(dlg.m_bBox, FALSE);
    // The first tab stop has the focus after the initialisation.
    ASSERT_EQ(dlg.focusWidget(), dlg.GetDlgItem(IDC_LISTEN_PORT));
}

// Enter presses the focused push button, else the default one; Esc cancels; the close box cancels.
TEST_F(DialogFrameworkTest, Keys)
{
    struct Row
    {
        const char* pszName;
        QString focus;
        int key;
        QString portText;
        int endCode; // 0: still open
        int clears;
    };
    // Enter on a push button presses that button and leaves the dialog open. Enter with an invalid
    // field also leaves it open, because OK's read fails. Esc cancels without reading, so an
    // invalid field does not stop it.
    const Row ROWS[] = {
        {"Enter in a field", "IDC_LISTEN_PORT", int(Qt::Key_Return), "80", IDOK, 0},
        {"keypad Enter", "IDC_BEHIND_PROXY", int(Qt::Key_Enter), "80", IDOK, 0},
        {"Enter on a button", "IDC_CLEAR", int(Qt::Key_Return), "80", 0, 1},
        {"Enter, invalid field", "IDC_PROXY_IP1", int(Qt::Key_Return), "x", 0, 0},
        {"Esc", "IDC_LISTEN_PORT", int(Qt::Key_Escape), "80", IDCANCEL, 0},
        {"Esc, invalid field", "IDC_LISTEN_PORT", int(Qt::Key_Escape), "x", IDCANCEL, 0},
    };
    EachRow(ROWS, [&](const Row& row) {
        CTestDlg dlg;
        dlg.InitDialog();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        dlg.Edit(IDC_LISTEN_PORT)->setText(row.portText);
        auto* pFocus = dlg.findChild<QWidget*>(row.focus);
        pFocus->setFocus();
        // Keypad Enter carries the keypad modifier that a real keypad key would.
        QTest::keyClick(pFocus, Qt::Key(row.key), row.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // result() is read only once the dialog has ended, so an open dialog counts as 0.
        ASSERT_EQ(dlg.IsEnded() ? dlg.result() : 0, row.endCode);
        ASSERT_EQ(dlg.m_nClears, row.clears);
    });
}

TEST_F(DialogFrameworkTest, CloseBoxCancels)
{
    CTestDlg dlg;
    dlg.InitDialog();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // close() takes the same path as the close box.
    dlg.close();
    ASSERT_TRUE(dlg.IsEnded());
    ASSERT_EQ(dlg.result(), IDCANCEL);
}

TEST_F(DialogFrameworkTest, MnemonicPressesItsButton)
{
    CTestDlg dlg;
    dlg.InitDialog();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // Alt+C goes to the port edit, not to the button, so only the "&Clear" mnemonic can reach
    // OnClear.
    QTest::keyClick(dlg.GetDlgItem(IDC_LISTEN_PORT), Qt::Key_C, Qt::AltModifier);
    // A mnemonic presses its button the way a click does, after the button has shown itself down.
    ASSERT_TRUE(WaitUntil([&] { return dlg.m_nClears == 1; }))
        << "last seen: " << testing::PrintToString(dlg.m_nClears);
    ASSERT_TRUE(!dlg.IsEnded());
}

TEST_F(DialogFrameworkTest, DoModalReturnsTheEndCode)
{
    CTestDlg dlg;
    // Queued with delay 0, the Enter press runs once DoModal's loop is going; the untouched port
    // field reads back 8080.
    QTimer::singleShot(0, &dlg, [&dlg] { QTest::keyClick(dlg.GetDlgItem(IDC_LISTEN_PORT), Qt::Key_Return); });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    ASSERT_EQ(dlg.m_nPort, 8080u);
    ASSERT_TRUE(!dlg.isVisible());
}

TEST_F(DialogFrameworkTest, EndedDuringInitialisationDoesNotRun)
{
    CTestDlg dlg;
    dlg.m_bEndInInit = true;
    ASSERT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_TRUE(!dlg.isVisible());
}

// The quit request waits its turn in the queue and then ends the main window's run.
TEST_F(DialogFrameworkTest, QuitRequestEndsTheMainWindowRun)
{
    CTestDlg dlg;
    CDialog::SetMainWindow(&dlg);
    // The request is only queued here: the dialog is not ended until DoModal's loop reaches it,
    // and DoModal then returns -1 and leaves QuitRequest holding that value.
    CDialog::PostQuitMessage(-1);
    ASSERT_TRUE(!dlg.IsEnded());
    ASSERT_EQ(dlg.DoModal(), -1);
    ASSERT_EQ(CDialog::QuitRequest().value_or(0), -1);
    // Cleared before dlg goes out of scope, so the static does not point at a destroyed dialog.
    CDialog::SetMainWindow(nullptr);
}

TEST_F(DialogFrameworkTest, MessageBoxTitles)
{
    CMessageBox::Show(QStringLiteral("one"));
    CMessageBox::Show(QStringLiteral("two"), nullptr, QStringLiteral("Glimmerwhisk"));
    ASSERT_EQ(CMessageBox::Shown().size(), size_t(2));
    // The program's name is its file name; for this test that is the test binary's.
    ASSERT_EQ(CMessageBox::Shown()[0].strCaption, QStringLiteral("ui_dialog_framework_test"));
    ASSERT_EQ(CMessageBox::Shown()[1].strCaption, QStringLiteral("Glimmerwhisk"));
}

// A real box: OK button, exclamation icon, the text as plain lines; closed by the test's timer.
TEST_F(DialogFrameworkTest, MessageBoxLooks)
{
    // With auto answer off a real box opens, and the singleShot with delay 0 runs inside its modal
    // loop to read the box and press OK.
    CMessageBox::SetAutoAnswer(false);
    QString strSeen;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(pBox != nullptr);
        strSeen = pBox->text();
        icon = pBox->icon();
        ASSERT_EQ(pBox->buttons().size(), 1);
        pBox->button(QMessageBox::Ok)->click();
    });
    ASSERT_EQ(CMessageBox::Show(QStringLiteral("line one\nline two")), IDOK);
    ASSERT_EQ(strSeen, QStringLiteral("line one\nline two"));
    ASSERT_EQ(icon, QMessageBox::Warning);
}
