// The start dialog: what OK reads from the fields (and the message and focus when it cannot), how the
// two check boxes enable the proxy controls, and the address the four fields form.
#include <QCheckBox>
#include <QLineEdit>
#include <arpa/inet.h>

#include "tests/ui/UiTest.h"
#include "ui/MessageBox.h"
#include "ui/StartDlg.h"
#include "ui/res/resource.h"

namespace {

const QString PARSE_UINT = QStringLiteral("Veuillez entrer un entier positif.");
const QString PARSE_BYTE = QStringLiteral("Veuillez entrer un entier compris entre 0 et 255.");
const QString PORT_RANGE = QStringLiteral("Tapez un nombre entier compris entre 0 et 65535.");

constexpr int PROXY_CONTROLS[] = {IDC_PROXY_IP1, IDC_PROXY_IP2,  IDC_PROXY_IP3,
                                  IDC_PROXY_IP4, IDC_PROXY_PORT, IDC_LOCALHOST};
constexpr int OCTET_FIELDS[] = {IDC_PROXY_IP1, IDC_PROXY_IP2, IDC_PROXY_IP3, IDC_PROXY_IP4};

// A start dialog opened in place (not modally), shown and active, as the user finds it.
struct OpenStartDlg
{
    OpenStartDlg()
    {
        dlg.InitDialog();
        dlg.show();
        bActive = QTest::qWaitForWindowActive(&dlg);
    }
    QLineEdit* Edit(int nId) { return dlg.DlgItem<QLineEdit>(nId); }
    QCheckBox* Check(int nId) { return dlg.DlgItem<QCheckBox>(nId); }
    QString Enabled()
    {
        // One letter per proxy control, in PROXY_CONTROLS order: E enabled, d disabled.
        QString str;
        for (int nId : PROXY_CONTROLS)
            str += dlg.GetDlgItem(nId)->isEnabled() ? QLatin1Char('E') : QLatin1Char('d');
        return str;
    }
    QStringList Messages()
    {
        QStringList lst;
        for (const CMessageBox::Record& record : CMessageBox::Shown())
            lst << record.strText;
        return lst;
    }

    CStartDlg dlg;
    bool bActive = false;
};

} // namespace

class StartDialogTest : public UiTest
{
protected:
    void SetUp() override
    {
        CMessageBox::ClearShown();
        CMessageBox::SetAutoAnswer(true);
    }
};

TEST_F(StartDialogTest, Opening)
{
    OpenStartDlg open;
    ASSERT_TRUE(open.bActive);
    ASSERT_EQ(open.Edit(IDC_LISTEN_PORT)->text(), QStringLiteral("8080"));
    ASSERT_EQ(open.Edit(IDC_PROXY_PORT)->text(), QStringLiteral("0"));
    for (int nId : OCTET_FIELDS)
        ASSERT_EQ(open.Edit(nId)->text(), QStringLiteral("0"));
    ASSERT_TRUE(!open.Check(IDC_BEHIND_PROXY)->isChecked());
    ASSERT_TRUE(!open.Check(IDC_LOCALHOST)->isChecked());
    ASSERT_EQ(open.Enabled(), QStringLiteral("dddddd"));
    ASSERT_EQ(QApplication::focusWidget(), open.dlg.GetDlgItem(IDC_LISTEN_PORT));
    ASSERT_EQ(open.dlg.windowTitle(), QStringLiteral("Glimmerwhisk Start"));
}

// OK reads every field, the disabled ones too, and ends the dialog only when all of them pass.
TEST_F(StartDialogTest, Ok)
{
    struct Row
    {
        const char* pszName;
        QString listen;
        QString proxyPort;
        QString octet2;
        QString message; // empty: the dialog ends with IDOK
        QString focused; // the failing field
        uint localPort;
    };
    const Row ROWS[] = {
        {"defaults", "8080", "0", "0", "", "", 8080u},
        {"port 0", "0", "0", "0", "", "", 0u},
        {"port 65535", "65535", "65535", "255", "", "", 65535u},
        {"blanks around the port", " 81 ", "0", "0", "", "", 81u},
        {"port 65536", "65536", "0", "0", PORT_RANGE, "IDC_LISTEN_PORT", 65536u},
        {"empty port", "", "0", "0", PARSE_UINT, "IDC_LISTEN_PORT", 8080u},
        {"disabled proxy port", "81", "x", "0", PARSE_UINT, "IDC_PROXY_PORT", 81u},
        {"disabled proxy port 70000", "81", "70000", "0", PORT_RANGE, "IDC_PROXY_PORT", 81u},
        {"disabled octet 256", "81", "0", "256", PARSE_BYTE, "IDC_PROXY_IP2", 81u},
        {"disabled octet empty", "81", "0", "", PARSE_BYTE, "IDC_PROXY_IP2", 81u},
    };
    EachRow(ROWS, [&](const Row& row) {
        OpenStartDlg open;
        ASSERT_TRUE(open.bActive);
        open.Edit(IDC_LISTEN_PORT)->setText(row.listen);
        open.Edit(IDC_PROXY_PORT)->setText(row.proxyPort);
        open.Edit(IDC_PROXY_IP2)->setText(row.octet2);
        QTest::mouseClick(open.dlg.GetDlgItem(IDOK), Qt::LeftButton);

        ASSERT_EQ(open.dlg.m_nLocalPort, row.localPort);
        if (row.message.isEmpty()) {
            ASSERT_TRUE(open.dlg.IsEnded());
            ASSERT_EQ(open.dlg.result(), IDOK);
            ASSERT_EQ(open.dlg.m_bBehindProxy, FALSE);
            ASSERT_TRUE(open.Messages().isEmpty());
            return;
        }
        ASSERT_TRUE(!open.dlg.IsEnded());
        ASSERT_EQ(open.Messages(), QStringList{row.message});
        // The failing field's text is selected; it takes the focus unless it is disabled, since a
        // disabled control cannot hold the focus.
        auto* pField = open.dlg.findChild<QLineEdit*>(row.focused);
        ASSERT_EQ(pField->selectedText(), pField->text());
        if (pField->isEnabled()) {
            ASSERT_EQ(QApplication::focusWidget(), pField);
        }
    });
}

TEST_F(StartDialogTest, EscapeEndsWithoutMessage)
{
    OpenStartDlg open;
    ASSERT_TRUE(open.bActive);
    open.Edit(IDC_LISTEN_PORT)->setText(QStringLiteral("not a port"));
    QTest::keyClick(open.Edit(IDC_LISTEN_PORT), Qt::Key_Escape);
    ASSERT_TRUE(open.dlg.IsEnded());
    ASSERT_EQ(open.dlg.result(), IDCANCEL);
    ASSERT_TRUE(open.Messages().isEmpty());
}

// Clicks on the two check boxes, in order, and the proxy controls' states after each (one letter per
// control: IP1 IP2 IP3 IP4 port Localhost).
TEST_F(StartDialogTest, Enabling)
{
    struct Row
    {
        const char* pszName;
        QList<int> clicks;
        QStringList states;
    };
    const int B = IDC_BEHIND_PROXY;
    const int L = IDC_LOCALHOST;
    const Row ROWS[] = {
        {"behind proxy on, off", QList<int>{B, B}, QStringList{"EEEEEE", "dddddd"}},
        {"localhost greys the address", QList<int>{B, L, L}, QStringList{"EEEEEE", "ddddEE", "EEEEEE"}},
        // Enabling takes no account of Localhost: the address fields come back although it is ticked.
        {"behind proxy again, localhost still ticked", QList<int>{B, L, B, B},
         QStringList{"EEEEEE", "ddddEE", "dddddd", "EEEEEE"}},
    };
    EachRow(ROWS, [&](const Row& row) {
        OpenStartDlg open;
        ASSERT_TRUE(open.bActive);
        for (int i = 0; i < row.clicks.size(); ++i) {
            open.Check(row.clicks[i])->click();
            ASSERT_EQ(open.Enabled(), row.states[i]);
        }
        ASSERT_TRUE(open.Messages().isEmpty());
    });
}

// The box is read after the ports: with the port empty, ticking it shows the port message, the box
// shows ticked, the controls stay disabled; once the port is right, OK takes the box as ticked.
TEST_F(StartDialogTest, TickingWithAnEmptyPort)
{
    OpenStartDlg open;
    ASSERT_TRUE(open.bActive);
    open.Edit(IDC_LISTEN_PORT)->clear();
    open.Check(IDC_BEHIND_PROXY)->click();
    ASSERT_EQ(open.Messages(), QStringList{PARSE_UINT});
    ASSERT_EQ(QApplication::focusWidget(), open.dlg.GetDlgItem(IDC_LISTEN_PORT));
    ASSERT_TRUE(open.Check(IDC_BEHIND_PROXY)->isChecked());
    ASSERT_EQ(open.Enabled(), QStringLiteral("dddddd"));

    open.Edit(IDC_LISTEN_PORT)->setText(QStringLiteral("3128"));
    QTest::keyClick(open.Edit(IDC_LISTEN_PORT), Qt::Key_Return);
    ASSERT_TRUE(open.dlg.IsEnded());
    ASSERT_EQ(open.dlg.m_bBehindProxy, TRUE);
    ASSERT_EQ(open.dlg.m_nLocalPort, 3128u);
}

// The address fields are read after the box: clearing the box with an empty address field shows the
// address message but disables the controls all the same; OK then stops until the field is right.
TEST_F(StartDialogTest, ClearingWithAnEmptyAddressField)
{
    OpenStartDlg open;
    ASSERT_TRUE(open.bActive);
    open.Check(IDC_BEHIND_PROXY)->click();
    open.Edit(IDC_PROXY_IP3)->clear();
    open.Check(IDC_BEHIND_PROXY)->click();
    ASSERT_EQ(open.Messages(), QStringList{PARSE_BYTE});
    ASSERT_EQ(open.Enabled(), QStringLiteral("dddddd"));

    QTest::keyClick(open.Edit(IDC_LISTEN_PORT), Qt::Key_Return);
    ASSERT_TRUE(!open.dlg.IsEnded());
    ASSERT_EQ(open.Messages(), (QStringList{PARSE_BYTE, PARSE_BYTE}));

    open.Check(IDC_BEHIND_PROXY)->click();
    ASSERT_EQ(open.Enabled(), QStringLiteral("EEEEEE"));
    open.Edit(IDC_PROXY_IP3)->setText(QStringLiteral("7"));
    QTest::keyClick(open.Edit(IDC_LISTEN_PORT), Qt::Key_Return);
    ASSERT_TRUE(open.dlg.IsEnded());
    ASSERT_EQ(open.dlg.m_byProxyIP[2], BYTE(7));
}

TEST_F(StartDialogTest, ProxyAddress)
{
    struct Row
    {
        const char* pszName;
        QList<int> octets;
        QString address;
    };
    const Row ROWS[] = {
        {"10.0.0.138", QList<int>{10, 0, 0, 138}, "10.0.0.138"},
        {"192.168.0.1", QList<int>{192, 168, 0, 1}, "192.168.0.1"},
        {"255.255.255.255", QList<int>{255, 255, 255, 255}, "255.255.255.255"},
        {"0.0.0.0 is this host", QList<int>{0, 0, 0, 0}, "0.0.0.0"},
    };
    EachRow(ROWS, [&](const Row& row) {
        OpenStartDlg open;
        ASSERT_TRUE(open.bActive);
        open.Check(IDC_BEHIND_PROXY)->click();
        for (int i = 0; i < 4; ++i)
            open.Edit(OCTET_FIELDS[i])->setText(QString::number(row.octets[i]));
        QTest::keyClick(open.Edit(IDC_PROXY_IP1), Qt::Key_Return);
        ASSERT_TRUE(open.dlg.IsEnded());

        DWORD dwAddr = 0xDEADBEEF;
        open.dlg.GetProxyAddress(&dwAddr);
        in_addr addr;
        addr.s_addr = dwAddr;
        char szText[INET_ADDRSTRLEN] = {};
        ASSERT_TRUE(inet_ntop(AF_INET, &addr, szText, sizeof szText) != nullptr);
        ASSERT_EQ(QString::fromLatin1(szText), row.address);
        // The first field plus 256 times the second, and so on: the same number on this machine.
        ASSERT_EQ(dwAddr, DWORD(row.octets[0] + 256 * row.octets[1] + 65536 * row.octets[2]) +
                              16777216u * DWORD(row.octets[3]));
    });
}

// Typed text: digits only in the number fields, and each address field stops at three digits.
TEST_F(StartDialogTest, Typing)
{
    OpenStartDlg open;
    ASSERT_TRUE(open.bActive);
    QLineEdit* pPort = open.Edit(IDC_LISTEN_PORT);
    pPort->clear();
    QTest::keyClicks(pPort, QStringLiteral("8a0-8 1"));
    ASSERT_EQ(pPort->text(), QStringLiteral("8081"));
    open.Check(IDC_BEHIND_PROXY)->click();
    for (int nId : OCTET_FIELDS) {
        QLineEdit* pOctet = open.Edit(nId);
        pOctet->clear();
        QTest::keyClicks(pOctet, QStringLiteral("2567"));
        ASSERT_EQ(pOctet->text(), QStringLiteral("256")) << nId;
    }
}
