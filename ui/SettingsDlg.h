#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/ConfigFile.h"
#include "core/base/Types.h"
#include "ui/Dialog.h"

class CHttpsInterception;
class ProxySettings;
class QCheckBox;

// What the settings dialog offers besides its three pages in the browsers' modes.
struct BrowsersModeExtras
{
    std::string strStartFolder; // where "Load this file at every start" is remembered (config/StartFile.h)
    // --filter-https: the interception whose pass-through list the Pass-Through page edits; null without.
    std::shared_ptr<CHttpsInterception> spHttps;
};

// Load's message for a file it could not take whole; empty for one it took.
QString ConfigReadMessage(ConfigReadStatus status);
class CSortedListBox;
class QLineEdit;
class QTabWidget;

// The settings dialog: the Text Only switch, the tag rules and the banished hosts on three tab pages, and
// the configuration file's Load and Save. It edits a working copy held in its own controls and commits
// it to the core's settings, and the file's path to the main window's, only on Apply, OK, a successful
// Load and Save; Cancel drops whatever was not committed. A commit replaces the settings snapshots whole, so client
// threads pick it up from their next chunk without ever seeing half a list.
class CSettingsDlg : public CDialog
{
    Q_OBJECT

public:
    enum class FileChooserMode
    {
        Open,
        Save,
    };
    // Asks the user for a file over pOwner, starting from strInitialName; nothing when they cancel.
    using FileChooser =
        std::function<std::optional<QString>(QWidget* pOwner, FileChooserMode mode, const QString& strInitialName)>;

    // pConfigFile: the path shown as the current file and offered first by Load and Save; it outlives the
    // dialog (the main window keeps it), as the settings do.
    // pExtras: the browsers' modes, whose dialog has the controls of BrowsersSettingsDialogTemplate; null in
    // the HTTP/1.0 mode.
    CSettingsDlg(ProxySettings* pSettings, std::string* pConfigFile, QWidget* pParent = nullptr,
                 const BrowsersModeExtras* pExtras = nullptr);
    ~CSettingsDlg() override;

    // Test seams, for every dialog made afterwards: a chooser that answers without a window, and the write
    // and read calls of Save and Load (to make them fail). Empty functions restore the real ones.
    static void SetFileChooser(FileChooser fnChooser);
    static void SetFileWriteFn(FileWriteFn fnWrite);
    static void SetFileReadFn(FileReadFn fnRead);

    // The two lists' horizontal extents are kept by UpdateListExtent; bHosts picks the host list.
    void UpdateListExtent(bool bHosts);

    ProxySettings* m_pSettings;
    std::string* m_pConfigFile;
    CSortedListBox* m_lbTags = nullptr;
    QLineEdit* m_edCurrentFile = nullptr;
    QTabWidget* m_tabSettings = nullptr;
    CSortedListBox* m_lbHosts = nullptr;
    BOOL m_bTextOnlyCheck = FALSE;             // follows the Text Only box only at data exchanges
    QCheckBox* m_chkLoadAtStart = nullptr;     // browsers' modes only
    CSortedListBox* m_lbPassThrough = nullptr; // --filter-https only

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void OnSelchangeSettingsTab();
    void OnApply();
    void OnAddHost();
    void OnClearHosts();
    void OnRemoveHosts();
    void OnLoad();
    void OnSave();
    void OnTextOnly();
    // Browsers' modes: the box follows the current file, checked when it is the one loaded at every start.
    void ShowLoadAtStart();
    // Apply's part for the box: the current file remembered, or forgotten.
    void CommitLoadAtStart();
    void OnAddPassThrough();
    void OnRemovePassThrough();
    // Apply's part for the Pass-Through page: the list in force for new connections, and the file.
    void CommitPassThrough();
    void OnAddTag();
    void OnClearTags();
    void OnRemoveTags();

    void RemoveSelected(bool bHosts);
    void ClearList(bool bHosts);
    CSortedListBox* List(bool bHosts) const { return bHosts ? m_lbHosts : m_lbTags; }
    QString InitialFileName() const;

    std::optional<BrowsersModeExtras> m_extras;
    bool m_bPassThroughEdited = false;
};
