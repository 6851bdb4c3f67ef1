// The start dialog: what OK reads from the fields (and the message and focus when it cannot), how the
// two check boxes enable the proxy controls, and the address the four fields form.
#include <QCheckBox>
#include <QLineEdit>
#include <arpa/inet.h>

#include "tests/ui/UiTestMain.h"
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

class StartDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        CMessageBox::ClearShown();
        CMessageBox::SetAutoAnswer(true);
    }

    void opening()
    {
        OpenStartDlg open;
        QVERIFY(open.bActive);
        QCOMPARE(open.Edit(IDC_LISTEN_PORT)->text(), QStringLiteral("8080"));
        QCOMPARE(open.Edit(IDC_PROXY_PORT)->text(), QStringLiteral("0"));
        for (int nId : OCTET_FIELDS)
            QCOMPARE(open.Edit(nId)->text(), QStringLiteral("0"));
        QVERIFY(!open.Check(IDC_BEHIND_PROXY)->isChecked());
        QVERIFY(!open.Check(IDC_LOCALHOST)->isChecked());
        QCOMPARE(open.Enabled(), QStringLiteral("dddddd"));
        QCOMPARE(QApplication::focusWidget(), open.dlg.GetDlgItem(IDC_LISTEN_PORT));
        QCOMPARE(open.dlg.windowTitle(), QStringLiteral("Glimmerwhisk Start"));
    }

    // OK reads every field, the disabled ones too, and ends the dialog only when all of them pass.
    void ok_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("proxyPort");
        QTest::addColumn<QString>("octet2");
        QTest::addColumn<QString>("message"); // empty: the dialog ends with IDOK
        QTest::addColumn<QString>("focused"); // the failing field
        QTest::addColumn<uint>("localPort");
        QTest::newRow("defaults") << "8080"
                                  << "0"
                                  << "0"
                                  << ""
                                  << "" << 8080u;
        QTest::newRow("port 0") << "0"
                                << "0"
                                << "0"
                                << ""
                                << "" << 0u;
        QTest::newRow("port 65535") << "65535"
                                    << "65535"
                                    << "255"
                                    << ""
                                    << "" << 65535u;
        QTest::newRow("blanks around the port") << " 81 "
                                                << "0"
                                                << "0"
                                                << ""
                                                << "" << 81u;
        QTest::newRow("port 65536") << "65536"
                                    << "0"
                                    << "0" << PORT_RANGE << "IDC_LISTEN_PORT" << 65536u;
        QTest::newRow("empty port") << ""
                                    << "0"
                                    << "0" << PARSE_UINT << "IDC_LISTEN_PORT" << 8080u;
        QTest::newRow("disabled proxy port") << "81"
                                             << "x"
                                             << "0" << PARSE_UINT << "IDC_PROXY_PORT" << 81u;
        QTest::newRow("disabled proxy port 70000") << "81"
                                                   << "70000"
                                                   << "0" << PORT_RANGE << "IDC_PROXY_PORT" << 81u;
        QTest::newRow("disabled octet 256") << "81"
                                            << "0"
                                            << "256" << PARSE_BYTE << "IDC_PROXY_IP2" << 81u;
        QTest::newRow("disabled octet empty") << "81"
                                              << "0"
                                              << "" << PARSE_BYTE << "IDC_PROXY_IP2" << 81u;
    }
    void ok()
    {
        QFETCH(QString, listen);
        QFETCH(QString, proxyPort);
        QFETCH(QString, octet2);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        QFETCH(uint, localPort);

        OpenStartDlg open;
        QVERIFY(open.bActive);
        open.Edit(IDC_LISTEN_PORT)->setText(listen);
        open.Edit(IDC_PROXY_PORT)->setText(proxyPort);
        open.Edit(IDC_PROXY_IP2)->setText(octet2);
        QTest::mouseClick(open.dlg.GetDlgItem(IDOK), Qt::LeftButton);

        QCOMPARE(open.dlg.m_nLocalPort, localPort);
        if (message.isEmpty()) {
            QVERIFY(open.dlg.IsEnded());
            QCOMPARE(open.dlg.result(), IDOK);
            QCOMPARE(open.dlg.m_bBehindProxy, FALSE);
            QVERIFY(open.Messages().isEmpty());
            return;
        }
        QVERIFY(!open.dlg.IsEnded());
        QCOMPARE(open.Messages(), QStringList{message});
        // The failing field's text is selected; it takes the focus unless it is disabled, since a
        // disabled control cannot hold the focus.
        auto* pField = open.dlg.findChild<QLineEdit*>(focused);
        QCOMPARE(pField->selectedText(), pField->text());
        if (pField->isEnabled())
            QCOMPARE(QApplication::focusWidget(), pField);
    }

    void escapeEndsWithoutMessage()
    {
        OpenStartDlg open;
        QVERIFY(open.bActive);
        open.Edit(IDC_LISTEN_PORT)->setText(QStringLiteral("not a port"));
        QTest::keyClick(open.Edit(IDC_LISTEN_PORT), Qt::Key_Escape);
        QVERIFY(open.dlg.IsEnded());
        QCOMPARE(open.dlg.result(), IDCANCEL);
        QVERIFY(open.Messages().isEmpty());
    }

    // Clicks on the two check boxes, in order, and the proxy controls' states after each (one letter per
    // control: IP1 IP2 IP3 IP4 port Localhost).
    void enabling_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QStringList>("states");
        const int B = IDC_BEHIND_PROXY;
        const int L = IDC_LOCALHOST;
        QTest::newRow("behind proxy on, off") << QList<int>{B, B} << QStringList{"EEEEEE", "dddddd"};
        QTest::newRow("localhost greys the address")
            << QList<int>{B, L, L} << QStringList{"EEEEEE", "ddddEE", "EEEEEE"};
        // Enabling takes no account of Localhost: the address fields come back although it is ticked.
        QTest::newRow("behind proxy again, localhost still ticked")
            << QList<int>{B, L, B, B} << QStringList{"EEEEEE", "ddddEE", "dddddd", "EEEEEE"};
    }
    void enabling()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(QStringList, states);
        OpenStartDlg open;
        QVERIFY(open.bActive);
        for (int i = 0; i < clicks.size(); ++i) {
            open.Check(clicks[i])->click();
            QCOMPARE(open.Enabled(), states[i]);
        }
        QVERIFY(open.Messages().isEmpty());
    }

    // The box is read after the ports: with the port empty, ticking it shows the port message, the box
    // shows ticked, the controls stay disabled; once the port is right, OK takes the box as ticked.
    void tickingWithAnEmptyPort()
    {
        OpenStartDlg open;
        QVERIFY(open.bActive);
        open.Edit(IDC_LISTEN_PORT)->clear();
        open.Check(IDC_BEHIND_PROXY)->click();
        QCOMPARE(open.Messages(), QStringList{PARSE_UINT});
        QCOMPARE(QApplication::focusWidget(), open.dlg.GetDlgItem(IDC_LISTEN_PORT));
        QVERIFY(open.Check(IDC_BEHIND_PROXY)->isChecked());
        QCOMPARE(open.Enabled(), QStringLiteral("dddddd"));

        open.Edit(IDC_LISTEN_PORT)->setText(QStringLiteral("3128"));
        QTest::keyClick(open.Edit(IDC_LISTEN_PORT), Qt::Key_Return);
        QVERIFY(open.dlg.IsEnded());
        QCOMPARE(open.dlg.m_bBehindProxy, TRUE);
        QCOMPARE(open.dlg.m_nLocalPort, 3128u);
    }

    // The address fields are read after the box: clearing the box with an empty address field shows the
    // address message but disables the controls all the same; OK then stops until the field is right.
    void clearingWithAnEmptyAddressField()
    {
        OpenStartDlg open;
        QVERIFY(open.bActive);
        open.Check(IDC_BEHIND_PROXY)->click();
        open.Edit(IDC_PROXY_IP3)->clear();
        open.Check(IDC_BEHIND_PROXY)->click();
        QCOMPARE(open.Messages(), QStringList{PARSE_BYTE});
        QCOMPARE(open.Enabled(), QStringLiteral("dddddd"));

        QTest::keyClick(open.Edit(IDC_LISTEN_PORT), Qt::Key_Return);
        QVERIFY(!open.dlg.IsEnded());
        QCOMPARE(open.Messages(), (QStringList{PARSE_BYTE, PARSE_BYTE}));

        open.Check(IDC_BEHIND_PROXY)->click();
        QCOMPARE(open.Enabled(), QStringLiteral("EEEEEE"));
        open.Edit(IDC_PROXY_IP3)->setText(QStringLiteral("7"));
        QTest::keyClick(open.Edit(IDC_LISTEN_PORT), Qt::Key_Return);
        QVERIFY(open.dlg.IsEnded());
        QCOMPARE(open.dlg.m_byProxyIP[2], BYTE(7));
    }

    void proxyAddress_data()
    {
        QTest::addColumn<QList<int>>("octets");
        QTest::addColumn<QString>("address");
        QTest::newRow("10.0.0.138") << QList<int>{10, 0, 0, 138} << "10.0.0.138";
        QTest::newRow("192.168.0.1") << QList<int>{192, 168, 0, 1} << "192.168.0.1";
        QTest::newRow("255.255.255.255") << QList<int>{255, 255, 255, 255} << "255.255.255.255";
        QTest::newRow("0.0.0.0 is this host") << QList<int>{0, 0, 0, 0} << "0.0.0.0";
    }
    void proxyAddress()
    {
        QFETCH(QList<int>, octets);
        QFETCH(QString, address);
        OpenStartDlg open;
        QVERIFY(open.bActive);
        open.Check(IDC_BEHIND_PROXY)->click();
        for (int i = 0; i < 4; ++i)
            open.Edit(OCTET_FIELDS[i])->setText(QString::number(octets[i]));
        QTest::keyClick(open.Edit(IDC_PROXY_IP1), Qt::Key_Return);
        QVERIFY(open.dlg.IsEnded());

        DWORD dwAddr = 0xDEADBEEF;
        open.dlg.GetProxyAddress(&dwAddr);
        in_addr addr;
        addr.s_addr = dwAddr;
        char szText[INET_ADDRSTRLEN] = {};
        QVERIFY(inet_ntop(AF_INET, &addr, szText, sizeof szText) != nullptr);
        QCOMPARE(QString::fromLatin1(szText), address);
        // The first field plus 256 times the second, and so on: the same number on this machine.
        QCOMPARE(dwAddr, DWORD(octets[0] + 256 * octets[1] + 65536 * octets[2]) + 16777216u * DWORD(octets[3]));
    }

    // Typed text: digits only in the number fields, and an address field takes no more than it shows.
    void typing()
    {
        OpenStartDlg open;
        QVERIFY(open.bActive);
        QLineEdit* pPort = open.Edit(IDC_LISTEN_PORT);
        pPort->clear();
        QTest::keyClicks(pPort, QStringLiteral("8a0-8 1"));
        QCOMPARE(pPort->text(), QStringLiteral("8081"));
        open.Check(IDC_BEHIND_PROXY)->click();
        QLineEdit* pOctet = open.Edit(IDC_PROXY_IP1);
        pOctet->clear();
        QTest::keyClicks(pOctet, QStringLiteral("2555555"));
        QVERIFY(pOctet->text().size() >= 3);
        QVERIFY(pOctet->text().size() < 7);
    }
};

PROXY_UI_TEST_MAIN(StartDialogTest)
#include "start_dialog_test.moc"
