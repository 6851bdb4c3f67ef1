// The settings dialog. All three pages' controls live in the one dialog over the tab control; a page is
// shown by showing its controls and hiding the others'. The list boxes themselves are the working copy.
//
// Save writes through CConfigFileWriter: the new file goes beside the target and replaces it only when
// complete, so a save that fails half-way leaves the user's previous file intact.
#include "ui/SettingsDlg.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QShortcut>
#include <QTabWidget>
#include <QTreeView>
#include <algorithm>
#include <utility>

#include "config/StartFile.h"
#include "core/settings/ProxySettings.h"
#include "core/settings/TagRule.h"
#include "core/tls/HttpsInterception.h"
#include "core/tls/PassThrough.h"
#include "ui/AddHostDlg.h"
#include "ui/AddTagDlg.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/SortedListBox.h"
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

constexpr int MAX_REMOVED_AT_ONCE = 100; // selected entries one Remove deletes, nearest the top first
constexpr const char* DEFAULT_CONFIG_NAME = "config.gwk";
constexpr const char* CONFIG_SUFFIX = "gwk";
constexpr const char* CONFIG_FILTER = "Glimmerwhisk Files (*.gwk)";

const QString MSG_CANNOT_OPEN = QStringLiteral("File could not be opened!");
const QString MSG_INVALID_FILE = QStringLiteral("Invalid Configuration File");
const QString MSG_NO_TAG = QStringLiteral("You Must Enter an HTML Tag");
const QString CAPTION_NO_TAG = QStringLiteral("Glimmerwhisk");

constexpr int PAGE_CONFIGURATION = 0;
constexpr int PAGE_TAGS = 1;
constexpr int PAGE_HOSTS = 2;
constexpr int PAGE_PASS_THROUGH = 3; // --filter-https only

struct PageControl
{
    int nId;
    int nPage;
};

constexpr PageControl PAGE_CONTROLS[] = {
    {IDC_CONFIG_GROUP, PAGE_CONFIGURATION},
    {IDC_LOAD, PAGE_CONFIGURATION},
    {IDC_SAVE, PAGE_CONFIGURATION},
    {IDC_CURRENT_FILE, PAGE_CONFIGURATION},
    {IDC_CURRENT_FILE_GROUP, PAGE_CONFIGURATION},
    {IDC_TEXT_ONLY, PAGE_TAGS},
    {IDC_TAGS_GROUP, PAGE_TAGS},
    {IDC_TAG_LIST, PAGE_TAGS},
    {IDC_ADD_TAG, PAGE_TAGS},
    {IDC_REMOVE_TAG, PAGE_TAGS},
    {IDC_CLEAR_TAGS, PAGE_TAGS},
    {IDC_TEXT_ONLY_NOTE, PAGE_TAGS},
    {IDC_LOAD_AT_START, PAGE_CONFIGURATION},
    {IDC_PASS_GROUP, PAGE_PASS_THROUGH},
    {IDC_ADD_PASS, PAGE_PASS_THROUGH},
    {IDC_REMOVE_PASS, PAGE_PASS_THROUGH},
    {IDC_PASS_LIST, PAGE_PASS_THROUGH},
    {IDC_PASS_NOTE, PAGE_PASS_THROUGH},
    {IDC_HOST_LIST, PAGE_HOSTS},
    {IDC_HOSTS_GROUP, PAGE_HOSTS},
    {IDC_ADD_HOST, PAGE_HOSTS},
    {IDC_REMOVE_HOST, PAGE_HOSTS},
    {IDC_CLEAR_HOSTS, PAGE_HOSTS},
};

std::optional<QString> RunFileDialog(QWidget* pOwner, CSettingsDlg::FileChooserMode mode, const QString& strInitial)
{
    // Qt's own dialog, the same on every desktop. It has no read-only box, and asks before replacing an
    // existing file when saving.
    QFileDialog dlg(pOwner);
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setAcceptMode(mode == CSettingsDlg::FileChooserMode::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A name that does not exist is accepted for opening too; opening it then fails with a message.
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setDefaultSuffix(QLatin1String(CONFIG_SUFFIX));
    dlg.setNameFilter(QLatin1String(CONFIG_FILTER));
    dlg.selectFile(strInitial);
    // The detail view's columns keep the width of their widest entry ("187 bytes" whole), the name taking
    // what is left.
    if (auto* pView = dlg.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* pHeader = pView->header();
        pHeader->setStretchLastSection(false);
        pHeader->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int nColumn = 1; nColumn < pHeader->count(); ++nColumn)
            pHeader->setSectionResizeMode(nColumn, QHeaderView::ResizeToContents);
    }
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return dlg.selectedFiles().constFirst();
}

CSettingsDlg::FileChooser g_fnChooser;
FileWriteFn g_fnWrite;
FileReadFn g_fnRead;

std::string FileSystemPath(const QString& strPath)
{
    return QFile::encodeName(strPath).toStdString();
}

QWidget* MakeListBox(const ControlTemplate& ctrl, QWidget* pParent)
{
    if (ctrl.kind != ControlKind::ListBox)
        return nullptr;
    auto* pList = new CSortedListBox(pParent);
    pList->setFrameShape((ctrl.dwStyle & Style::Border) ? QFrame::StyledPanel : QFrame::NoFrame);
    pList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return pList;
}

} // namespace

QString ConfigReadMessage(ConfigReadStatus status)
{
    switch (status) {
    case ConfigReadStatus::OpenFailed:
    case ConfigReadStatus::ReadFailed:
        return MSG_CANNOT_OPEN;
    case ConfigReadStatus::BadHeader:
        return MSG_INVALID_FILE;
    case ConfigReadStatus::Ok:
        break;
    }
    return QString();
}

CSettingsDlg::CSettingsDlg(ProxySettings* pSettings, std::string* pConfigFile, QWidget* pParent,
                           const BrowsersModeExtras* pExtras)
    : CDialog(pExtras != nullptr ? BrowsersSettingsDialogTemplate() : SettingsDialogTemplate(), pParent, MakeListBox),
      m_pSettings(pSettings), m_pConfigFile(pConfigFile)
{
    if (pExtras != nullptr)
        m_extras = *pExtras;
    // The page controls are siblings drawn over the tab control, so it goes underneath all of them.
    if (auto* pTab = DlgItem<QTabWidget>(IDC_SETTINGS_TAB)) {
        pTab->lower();
        connect(pTab, &QTabWidget::currentChanged, this, [this] { OnSelchangeSettingsTab(); });
        // The tab control turns pages only while it has the focus itself; the pages' controls are its
        // siblings here, so the keys are taken for the whole dialog.
        const auto fnTurn = [pTab](int nStep) {
            const int nCount = pTab->count();
            if (nCount > 0)
                pTab->setCurrentIndex((pTab->currentIndex() + nStep + nCount) % nCount);
        };
        auto* pNext = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
        connect(pNext, &QShortcut::activated, pTab, [fnTurn] { fnTurn(1); });
        auto* pPrevious = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);
        connect(pPrevious, &QShortcut::activated, pTab, [fnTurn] { fnTurn(-1); });
    }
    OnClicked(IDC_APPLY, &CSettingsDlg::OnApply);
    OnClicked(IDC_ADD_HOST, &CSettingsDlg::OnAddHost);
    OnClicked(IDC_CLEAR_HOSTS, &CSettingsDlg::OnClearHosts);
    OnClicked(IDC_REMOVE_HOST, &CSettingsDlg::OnRemoveHosts);
    OnClicked(IDC_LOAD, &CSettingsDlg::OnLoad);
    OnClicked(IDC_SAVE, &CSettingsDlg::OnSave);
    OnClicked(IDC_TEXT_ONLY, &CSettingsDlg::OnTextOnly);
    // The browsers' template's own buttons; the HTTP/1.0 mode's dialog has none of them.
    if (m_extras) {
        OnClicked(IDC_LOAD_AT_START, &CSettingsDlg::OnTextOnly); // as every edit: Apply commits it
        OnClicked(IDC_ADD_PASS, &CSettingsDlg::OnAddPassThrough);
        OnClicked(IDC_REMOVE_PASS, &CSettingsDlg::OnRemovePassThrough);
    }
    OnClicked(IDC_ADD_TAG, &CSettingsDlg::OnAddTag);
    OnClicked(IDC_CLEAR_TAGS, &CSettingsDlg::OnClearTags);
    OnClicked(IDC_REMOVE_TAG, &CSettingsDlg::OnRemoveTags);
}

CSettingsDlg::~CSettingsDlg() = default;

void CSettingsDlg::SetFileChooser(FileChooser fnChooser)
{
    g_fnChooser = std::move(fnChooser);
}

void CSettingsDlg::SetFileWriteFn(FileWriteFn fnWrite)
{
    g_fnWrite = std::move(fnWrite);
}

void CSettingsDlg::SetFileReadFn(FileReadFn fnRead)
{
    g_fnRead = std::move(fnRead);
}

void CSettingsDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TAG_LIST, m_lbTags);
    DDX_Control(pDX, IDC_CURRENT_FILE, m_edCurrentFile);
    DDX_Control(pDX, IDC_SETTINGS_TAB, m_tabSettings);
    DDX_Control(pDX, IDC_HOST_LIST, m_lbHosts);
    DDX_Check(pDX, IDC_TEXT_ONLY, m_bTextOnlyCheck);
    if (m_extras) {
        DDX_Control(pDX, IDC_LOAD_AT_START, m_chkLoadAtStart);
        DDX_Control(pDX, IDC_PASS_LIST, m_lbPassThrough);
    }
}

BOOL CSettingsDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // The tabs have no pages of their own: the controls above them are shown and hidden instead.
    m_tabSettings->addTab(new QWidget, QStringLiteral("Configuration"));
    m_tabSettings->addTab(new QWidget, QStringLiteral("HTML Tags"));
    m_tabSettings->addTab(new QWidget, QStringLiteral("Banished Hosts"));
    if (m_extras && m_extras->spHttps) {
        m_tabSettings->addTab(new QWidget, QStringLiteral("Pass-Through"));
        for (const std::string& strEntry : m_extras->spHttps->PassThrough()->Entries())
            m_lbPassThrough->AddString(strEntry);
    }
    OnSelchangeSettingsTab();
    EnableDlgItem(IDC_APPLY, false);

    m_edCurrentFile->setText(QString::fromStdString(*m_pConfigFile));
    const auto spFilter = m_pSettings->Filter();
    m_bTextOnlyCheck = spFilter->m_bTextOnly;
    for (const std::string& strTag : spFilter->m_lstTags)
        m_lbTags->AddString(strTag);
    for (const std::string& strHost : *m_pSettings->Hosts())
        m_lbHosts->AddString(strHost);
    UpdateData(FALSE);
    ShowLoadAtStart();
    UpdateListExtent(false);
    UpdateListExtent(true);
    return TRUE;
}

void CSettingsDlg::ShowLoadAtStart()
{
    if (m_chkLoadAtStart == nullptr)
        return;
    const QString strCurrent = m_edCurrentFile->text();
    // Only a file the dialog has loaded or saved can be loaded again; the box speaks of that one.
    m_chkLoadAtStart->setEnabled(!strCurrent.isEmpty());
    const std::optional<std::string> strRemembered = ReadStartFile(m_extras->strStartFolder);
    m_chkLoadAtStart->setChecked(!strCurrent.isEmpty() && strRemembered &&
                                 *strRemembered == FileSystemPath(QFileInfo(strCurrent).absoluteFilePath()));
}

void CSettingsDlg::CommitLoadAtStart()
{
    if (m_chkLoadAtStart == nullptr || m_edCurrentFile->text().isEmpty())
        return;
    const std::string strCurrent = FileSystemPath(QFileInfo(m_edCurrentFile->text()).absoluteFilePath());
    const std::optional<std::string> strRemembered = ReadStartFile(m_extras->strStartFolder);
    const bool bRemembered = strRemembered && *strRemembered == strCurrent;
    if (m_chkLoadAtStart->isChecked() == bRemembered)
        return;
    // Unchecked, only this file is forgotten: another one remembered before stays, as the box never named it.
    if (!WriteStartFile(m_extras->strStartFolder, m_chkLoadAtStart->isChecked() ? strCurrent : std::string()))
        CMessageBox::Show(QStringLiteral("Which file to load at every start could not be saved in %1")
                              .arg(QString::fromStdString(m_extras->strStartFolder)),
                          this);
}

void CSettingsDlg::OnSelchangeSettingsTab()
{
    if (m_tabSettings == nullptr)
        return; // tabs inserted before the controls were bound
    const int nPage = m_tabSettings->currentIndex();
    for (const PageControl& ctrl : PAGE_CONTROLS) {
        if (QWidget* pCtrl = GetDlgItem(ctrl.nId))
            pCtrl->setVisible(ctrl.nPage == nPage);
    }
}

void CSettingsDlg::OnApply()
{
    UpdateData(TRUE);
    EnableDlgItem(IDC_APPLY, false);
    *m_pConfigFile = m_edCurrentFile->text().toStdString();
    m_pSettings->Apply(m_bTextOnlyCheck, m_lbTags->GetAll(), m_lbHosts->GetAll());
    CommitLoadAtStart();
    CommitPassThrough();
}

void CSettingsDlg::OnAddPassThrough()
{
    bool bOk = false;
    const QString strText = QInputDialog::getText(this, QStringLiteral("Add Pass-Through Host"),
                                                  QStringLiteral("Host name, or *.domain for every host below it:"),
                                                  QLineEdit::Normal, QString(), &bOk)
                                .trimmed();
    if (!bOk || strText.isEmpty())
        return;
    CPassThroughList check;
    if (!check.Add(strText.toStdString())) {
        CMessageBox::Show(QStringLiteral("\u201c%1\u201d is no host name or *.domain").arg(strText), this);
        return;
    }
    m_lbPassThrough->AddString(check.Entries().front());
    m_bPassThroughEdited = true;
    EnableDlgItem(IDC_APPLY, true);
}

void CSettingsDlg::OnRemovePassThrough()
{
    const std::vector<int> lstSelected = m_lbPassThrough->GetSelItems(MAX_REMOVED_AT_ONCE);
    for (auto it = lstSelected.rbegin(); it != lstSelected.rend(); ++it)
        m_lbPassThrough->DeleteString(*it);
    m_bPassThroughEdited = m_bPassThroughEdited || !lstSelected.empty();
    EnableDlgItem(IDC_APPLY, true);
}

void CSettingsDlg::CommitPassThrough()
{
    if (!m_bPassThroughEdited || !m_extras || !m_extras->spHttps)
        return;
    m_bPassThroughEdited = false;
    CPassThroughList list;
    std::vector<std::string> lstSaved;
    const std::vector<std::string>& lstCommandLine = m_extras->spHttps->CommandLinePassThrough();
    for (const std::string& strEntry : m_lbPassThrough->GetAll()) {
        list.Add(strEntry);
        // The command line's hosts hold for this run; the file keeps what the person chose here.
        if (std::find(lstCommandLine.begin(), lstCommandLine.end(), strEntry) == lstCommandLine.end())
            lstSaved.push_back(strEntry);
    }
    m_extras->spHttps->ReplacePassThrough(std::move(list));
    std::string strError;
    if (!SavePassThroughFile(m_extras->spHttps->PassThroughFile(), lstSaved, strError))
        CMessageBox::Show(QStringLiteral("The pass-through list is in force but could not be saved: %1")
                              .arg(QString::fromStdString(strError)),
                          this);
}

void CSettingsDlg::OnOK()
{
    OnApply();
    CDialog::OnOK();
}

void CSettingsDlg::OnTextOnly()
{
    EnableDlgItem(IDC_APPLY, true);
}

void CSettingsDlg::OnAddHost()
{
    CAddHostDlg dlg(this);
    if (dlg.DoModal() != IDOK || dlg.m_strHost.empty())
        return;
    m_lbHosts->AddString(dlg.m_strHost);
    UpdateListExtent(true);
    EnableDlgItem(IDC_APPLY, true);
}

void CSettingsDlg::OnAddTag()
{
    CAddTagDlg dlg(this);
    if (dlg.DoModal() != IDOK)
        return;
    if (dlg.m_strTag.empty()) {
        CMessageBox::Show(MSG_NO_TAG, this, CAPTION_NO_TAG);
        return;
    }
    m_lbTags->AddString(BuildTagRule(dlg.m_strTag, dlg.m_strParam, dlg.m_strPrefix));
    UpdateListExtent(false);
    EnableDlgItem(IDC_APPLY, true);
}

void CSettingsDlg::OnRemoveHosts()
{
    RemoveSelected(true);
}

void CSettingsDlg::OnRemoveTags()
{
    RemoveSelected(false);
}

void CSettingsDlg::RemoveSelected(bool bHosts)
{
    CSortedListBox* pList = List(bHosts);
    const std::vector<int> lstSelected = pList->GetSelItems(MAX_REMOVED_AT_ONCE);
    // From the bottom up, so that the positions still to be deleted stay valid.
    for (auto it = lstSelected.rbegin(); it != lstSelected.rend(); ++it)
        pList->DeleteString(*it);
    UpdateListExtent(bHosts);
    EnableDlgItem(IDC_APPLY, true);
}

void CSettingsDlg::OnClearHosts()
{
    ClearList(true);
}

void CSettingsDlg::OnClearTags()
{
    ClearList(false);
}

void CSettingsDlg::ClearList(bool bHosts)
{
    List(bHosts)->ResetContent();
    UpdateListExtent(bHosts);
    EnableDlgItem(IDC_APPLY, true);
}

void CSettingsDlg::UpdateListExtent(bool bHosts)
{
    CSortedListBox* pList = List(bHosts);
    int nWidth = 0;
    for (int i = 0; i < pList->GetCount(); ++i)
        nWidth = std::max(nWidth, pList->TextWidth(i));
    if (nWidth != pList->GetHorizontalExtent())
        pList->SetHorizontalExtent(nWidth);
}

QString CSettingsDlg::InitialFileName() const
{
    const std::string& strCurrent = *m_pConfigFile;
    return strCurrent.empty() ? QLatin1String(DEFAULT_CONFIG_NAME) : QString::fromStdString(strCurrent);
}

void CSettingsDlg::OnLoad()
{
    const FileChooser& fnChooser = g_fnChooser ? g_fnChooser : FileChooser(RunFileDialog);
    const std::optional<QString> strPath = fnChooser(this, FileChooserMode::Open, InitialFileName());
    if (!strPath)
        return;

    const ConfigReadResult result = ReadConfigFile(FileSystemPath(*strPath), g_fnRead);
    if (result.m_status == ConfigReadStatus::OpenFailed || result.m_status == ConfigReadStatus::BadHeader) {
        CMessageBox::Show(ConfigReadMessage(result.m_status), this);
        return;
    }

    // Past the header the file replaces the working copy, even if reading broke off later; it is only
    // applied when the whole file could be read.
    m_lbTags->ResetContent();
    m_lbHosts->ResetContent();
    if (result.m_nTextOnly)
        m_bTextOnlyCheck = *result.m_nTextOnly;
    for (const std::string& strTag : result.m_lstTags)
        m_lbTags->AddString(strTag);
    for (const std::string& strHost : result.m_lstHosts)
        m_lbHosts->AddString(strHost);
    if (result.m_status == ConfigReadStatus::ReadFailed) {
        CMessageBox::Show(ConfigReadMessage(result.m_status), this);
        return;
    }

    m_edCurrentFile->setText(*strPath);
    UpdateData(FALSE);
    ShowLoadAtStart();
    OnApply();
    UpdateListExtent(false);
    UpdateListExtent(true);
}

void CSettingsDlg::OnSave()
{
    const FileChooser& fnChooser = g_fnChooser ? g_fnChooser : FileChooser(RunFileDialog);
    const std::optional<QString> strPath = fnChooser(this, FileChooserMode::Save, InitialFileName());
    if (!strPath)
        return;

    CConfigFileWriter writer(FileSystemPath(*strPath), g_fnWrite);
    if (!writer.Create()) {
        CMessageBox::Show(MSG_CANNOT_OPEN, this);
        return;
    }
    m_edCurrentFile->setText(*strPath);
    ShowLoadAtStart();
    OnApply();
    // The file holds exactly the state just applied.
    const ConfigData config{m_bTextOnlyCheck, m_lbTags->GetAll(), m_lbHosts->GetAll()};
    if (!writer.Commit(config))
        CMessageBox::Show(MSG_CANNOT_OPEN, this);
}
