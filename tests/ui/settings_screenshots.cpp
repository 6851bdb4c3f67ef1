// Writes pictures of the settings dialog's three pages and of the two entry dialogs, as a person sees
// them, into the folder given: settings_screenshots OUTDIR. Runs on any Qt platform, offscreen too.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>

#include "core/tls/HttpsStart.h"
#include "tests/support/FakeMainWindow.h"
#include "ui/AddHostDlg.h"
#include "ui/AddTagDlg.h"
#include "ui/SettingsDlg.h"
#include "ui/SortedListBox.h"
#include "ui/res/resource.h"

namespace {

// Shows the window, lets pending events run so it is laid out and painted, then grabs it into dir
// under pszName; prints "wrote" or "FAILED" with the path and returns whether the save worked.
bool Save(QWidget& window, const QDir& dir, const char* pszName)
{
    window.show();
    QApplication::processEvents();
    const QString strPath = dir.filePath(QLatin1String(pszName));
    const bool bOk = window.grab().save(strPath);
    std::printf("%s %s\n", bOk ? "wrote" : "FAILED", qPrintable(strPath));
    return bOk;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is set only when the variable is empty, so a platform the caller
    // chose stands; it must be set before QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A wrong argument count exits with 2, apart from the 1 that means a picture failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_screenshots OUTDIR\n");
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates the output folder, and any missing parents, when it does not exist yet.
    dir.mkpath(QStringLiteral("."));

    FakeMainWindow mainWindow;
    std::string strConfigFile = "/home/user/filters/config.gwk";
    // Text Only on, four tag entries and four hosts, one of them very long, so the lists show how
    // full and long entries look.
    mainWindow.Settings().Apply(
        TRUE, {"A HREF http://ads.", "IMG SRC", "IFRAME SRC http://tracker.example.com/pixel?id=", "SCRIPT SRC"},
        {"adserver.example.com", "doubleclick.", "tracker.example.org",
         "metrics.collector.an-advertising-network-with-a-very-long-name.example.net"});
    // Each step folds its result in with &=, so one failure makes the exit code 1 while the
    // remaining pictures are still written.
    bool bOk = true;
    {
        CSettingsDlg dlg(&mainWindow.Settings(), &strConfigFile);
        dlg.InitDialog();
        bOk &= Save(dlg, dir, "settings-configuration.png");
        dlg.m_tabSettings->setCurrentIndex(1);
        // Selects the second tag entry so the picture shows a highlighted row.
        dlg.m_lbTags->item(1)->setSelected(true);
        bOk &= Save(dlg, dir, "settings-html-tags.png");
        dlg.m_tabSettings->setCurrentIndex(2);
        bOk &= Save(dlg, dir, "settings-banished-hosts.png");
    }
    {
        // The browsers' modes with https filtered: Text Only's reach said, the file loaded at every start,
        // and the Pass-Through page, on an authority and a list made in a scratch folder.
        QTemporaryDir scratch;
        // The user folders all lie inside the scratch folder, which is removed when this block
        // ends.
        const std::string strScratch = scratch.path().toStdString();
        const UserFolders folders{strScratch, strScratch + "/data", strScratch + "/config"};
        CPassThroughList passThrough;
        for (const char* pszHost : {"bank.example", "*.pinned-app.example", "login.health.example"})
            passThrough.Add(pszHost);
        HttpsStart https = StartHttpsFiltering(folders, std::move(passThrough));
        // Without an https object the run counts as failed, and the three browser-mode pictures
        // are skipped.
        bOk &= https.spHttps != nullptr;
        if (https.spHttps) {
            const BrowsersModeExtras extras{strScratch + "/config/glimmerwhisk", https.spHttps};
            CSettingsDlg dlg(&mainWindow.Settings(), &strConfigFile, nullptr, &extras);
            dlg.InitDialog();
            bOk &= Save(dlg, dir, "settings-configuration-browsers.png");
            dlg.m_tabSettings->setCurrentIndex(1);
            bOk &= Save(dlg, dir, "settings-html-tags-browsers.png");
            // Index 3 is the fourth tab, the Pass-Through page that lists the three hosts added
            // above.
            dlg.m_tabSettings->setCurrentIndex(3);
            bOk &= Save(dlg, dir, "settings-pass-through.png");
        }
    }
    {
        CAddHostDlg dlg;
        dlg.InitDialog();
        bOk &= Save(dlg, dir, "add-host.png");
    }
    {
        CAddTagDlg dlg;
        dlg.InitDialog();
        dlg.DlgItem<QLineEdit>(IDC_TAG_NAME)->setText(QStringLiteral("IMG"));
        dlg.DlgItem<QLineEdit>(IDC_TAG_PARAM)->setText(QStringLiteral("SRC"));
        bOk &= Save(dlg, dir, "add-html-tag.png");
    }
    // Returns 0 only when every picture was saved and https filtering started.
    return bOk ? 0 : 1;
}
