// The program as a user runs it, offscreen: the real application object, main window, start dialog,
// listener and client threads, the settings dialog and its entry dialogs driven through their controls,
// nginx as the origin and curl as the browser, all on 127.0.0.1.
//
// First run: rules and a banished host are set in the settings dialog and saved; the next page comes
// back filtered and the banished host gets its error page. Second run (the program started again, so
// its settings are empty): the page is whole until the saved file is loaded, then filtered again.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <future>
#include <memory>

#include "config/ConfigFile.h"
#include "strings/StringTable.h"
#include "tests/support/ServerHarness.h"
#include "tests/ui/ModalDriver.h"
#include "tests/ui/ProgramContext.h"
#include "ui/AddHostDlg.h"
#include "ui/AddTagDlg.h"
#include "ui/FilterApp.h"
#include "ui/MainDlg.h"
#include "ui/MessageBox.h"
#include "ui/SettingsDlg.h"
#include "ui/SortedListBox.h"
#include "ui/StartDlg.h"
#include "ui/res/resource.h"

namespace {

using namespace std::chrono_literals;

constexpr auto CURL_TIMEOUT = 60s;
constexpr const char* CURL_MAX_SECONDS = "40";
constexpr int WATCHDOG_MS = 240 * 1000; // ends every window if the scenario is stuck somewhere

const std::string PAGE = "<html><head><title>Filter me</title></head><body>\n"
                         "<IMG SRC=\"pic.png\" ALT=\"picture\">\n"
                         "<a href=\"http://ads.example/click\">advert</a>\n"
                         "<a href=\"keep.html\">kept link</a>\n"
                         "</body></html>\n";

void Click(QWidget* pDlg, int nId)
{
    auto* pButton = qobject_cast<CDialog*>(pDlg)->DlgItem<QAbstractButton>(nId);
    ASSERT_NE(pButton, nullptr);
    pButton->click();
}

// Fetches a URL through the proxy with curl, keeping the user-interface thread's events going: the
// main window starts the client thread for each accepted connection. No retries: the listener is up
// before the first fetch, so a stalled or refused fetch is a fault to see, not to paper over.
std::string Fetch(unsigned short nProxyPort, const std::string& strUrl)
{
    // The error pages are bare HTML without a status line, which curl only takes as HTTP/0.9.
    std::vector<std::string> lstArgs = {"curl",       "-sS",
                                        "--http1.0",  "--http0.9",
                                        "--max-time", CURL_MAX_SECONDS,
                                        "-x",         "127.0.0.1:" + std::to_string(nProxyPort),
                                        strUrl};
    auto result = std::async(std::launch::async, [lstArgs] { return RunCommand(lstArgs, CURL_TIMEOUT); });
    while (result.wait_for(10ms) != std::future_status::ready)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const CommandResult done = result.get();
    EXPECT_EQ(done.nExitCode, 0) << strUrl << ": " << done.strErr;
    return done.strOut;
}

// The program's start and its run, as main() does it, with the scenario played inside the main
// window's run. The program never destroys its main window (threads may still read it); the test keeps
// it reachable in the same way.
void RunProgram(unsigned short nPort, const std::function<void(CMainDlg&)>& fnScenario)
{
    static std::vector<std::unique_ptr<CFilterApp>> s_lstApps;
    OnModal<CStartDlg>([nPort](CStartDlg* pDlg) {
        pDlg->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QString::number(nPort));
        Click(pDlg, IDOK);
    });
    OnModal<CMainDlg>([&fnScenario](CMainDlg* pMain) {
        // The listener thread binds on its own time after the window opens; wait for it once.
        const bool bListening =
            WaitForPort(static_cast<unsigned short>(pMain->Context().Startup()->m_nListenPort), CURL_TIMEOUT);
        EXPECT_TRUE(bListening);
        if (bListening)
            fnScenario(*pMain);
        Click(pMain, IDOK); // Quit
    });
    s_lstApps.push_back(std::make_unique<CFilterApp>());
    s_lstApps.back()->InitInstance(ProgramContext());
    EXPECT_EQ(s_lstApps.back()->ExitCode(), 0);
}

// Opens the settings dialog with the main window's Settings button and plays fnEdit in it.
void InSettings(CMainDlg& main, const std::function<void(CSettingsDlg&)>& fnEdit)
{
    bool bOpened = false;
    OnModal<CSettingsDlg>([&](CSettingsDlg* pDlg) {
        bOpened = true;
        fnEdit(*pDlg);
    });
    Click(&main, IDC_SETTINGS);
    EXPECT_TRUE(bOpened);
}

} // namespace

TEST(SettingsEndToEnd, RulesSetInTheDialogActOnTheNextPageAndComeBackFromTheSavedFile)
{
    CNginxServer nginx;
    nginx.AddFile("page.html", PAGE);
    ASSERT_TRUE(nginx.Start()) << nginx.LastError();
    const std::string strPageUrl = nginx.Url("/page.html");
    const std::string strBanishedUrl = "http://localhost:" + std::to_string(nginx.Port()) + "/page.html";
    const std::string_view strForbidden = LoadStringResource(IDS_ERR_FORBIDDEN);

    CTempFolder folder("glimmerwhisk-settings-e2e");
    const std::string strConfig = folder.Path() + "/filters.gwk";
    CSettingsDlg::SetFileChooser([&](QWidget*, CSettingsDlg::FileChooserMode, const QString&) {
        return std::optional<QString>(QString::fromStdString(strConfig));
    });
    CMessageBox::ClearShown();
    CMessageBox::SetAutoAnswer(true); // a message that should not come must not block the run either

    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "the scenario got stuck; closing every window";
        for (QWidget* pWindow : QApplication::topLevelWidgets()) {
            if (auto* pDlg = qobject_cast<CDialog*>(pWindow); pDlg && pDlg->isVisible())
                pDlg->EndDialog(IDCANCEL);
        }
    });
    watchdog.start(WATCHDOG_MS);

    // What a filtered page must look like: same length, the selected values blanked, the rest intact.
    auto expectFiltered = [&](const std::string& strBody) {
        EXPECT_EQ(strBody.size(), PAGE.size());
        EXPECT_EQ(strBody.find("pic.png"), std::string::npos);
        EXPECT_EQ(strBody.find("ads.example"), std::string::npos);
        EXPECT_NE(strBody.find("<a href=\"keep.html\">kept link</a>"), std::string::npos);
        EXPECT_NE(strBody.find("ALT=\"picture\""), std::string::npos);
    };

    const CHeldPort firstPort(CHeldPort::Use::ForListen);
    RunProgram(firstPort.Port(), [&](CMainDlg& main) {
        const unsigned short nPort = static_cast<unsigned short>(main.Context().Startup()->m_nListenPort);
        EXPECT_EQ(Fetch(nPort, strPageUrl), PAGE); // nothing set yet

        InSettings(main, [&](CSettingsDlg& dlg) {
            dlg.m_tabSettings->setCurrentIndex(1);
            Click(&dlg, IDC_TEXT_ONLY);
            OnModal<CAddTagDlg>([](CAddTagDlg* pAdd) {
                QTest::keyClicks(pAdd->DlgItem<QLineEdit>(IDC_TAG_NAME), QStringLiteral("a"));
                QTest::keyClicks(pAdd->DlgItem<QLineEdit>(IDC_TAG_PARAM), QStringLiteral("href"));
                pAdd->DlgItem<QLineEdit>(IDC_TAG_HOST)->setText(QStringLiteral("http://ads."));
                Click(pAdd, IDOK);
            });
            Click(&dlg, IDC_ADD_TAG);
            dlg.m_tabSettings->setCurrentIndex(2);
            OnModal<CAddHostDlg>([](CAddHostDlg* pAdd) {
                pAdd->m_edHost->setText(QStringLiteral("http://localhost"));
                Click(pAdd, IDOK);
            });
            Click(&dlg, IDC_ADD_HOST);
            dlg.m_tabSettings->setCurrentIndex(0);
            Click(&dlg, IDC_SAVE);
            Click(&dlg, IDOK);
        });

        expectFiltered(Fetch(nPort, strPageUrl));
        EXPECT_EQ(Fetch(nPort, strBanishedUrl), strForbidden);
    });

    const ConfigReadResult saved = ReadConfigFile(strConfig);
    EXPECT_EQ(saved.m_status, ConfigReadStatus::Ok);
    EXPECT_EQ(saved.m_nTextOnly, 1);
    EXPECT_EQ(saved.m_lstTags, ConfigEntries{"A HREF http://ads."});
    EXPECT_EQ(saved.m_lstHosts, ConfigEntries{"localhost"});

    const CHeldPort secondPort(CHeldPort::Use::ForListen);
    RunProgram(secondPort.Port(), [&](CMainDlg& main) {
        const unsigned short nPort = static_cast<unsigned short>(main.Context().Startup()->m_nListenPort);
        EXPECT_EQ(Fetch(nPort, strPageUrl), PAGE); // a new start loads nothing by itself

        InSettings(main, [&](CSettingsDlg& dlg) {
            Click(&dlg, IDC_LOAD);
            EXPECT_EQ(dlg.m_edCurrentFile->text().toStdString(), strConfig);
            EXPECT_EQ(dlg.m_lbTags->GetAll(), ConfigEntries{"A HREF http://ads."});
            EXPECT_TRUE(dlg.DlgItem<QCheckBox>(IDC_TEXT_ONLY)->isChecked());
            Click(&dlg, IDCANCEL); // a load is applied at once; Cancel does not undo it
        });

        expectFiltered(Fetch(nPort, strPageUrl));
        EXPECT_EQ(Fetch(nPort, strBanishedUrl), strForbidden);
    });

    EXPECT_TRUE(CMessageBox::Shown().empty());
    CSettingsDlg::SetFileChooser({});
}
