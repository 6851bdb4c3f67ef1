#include "ui/AddHostDlg.h"

#include <QLineEdit>
#include <optional>
#include <string_view>

#include "core/session/RequestCheck.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

constexpr std::string_view SCHEME = "http://";

} // namespace

CAddHostDlg::CAddHostDlg(QWidget* pParent) : CDialog(AddHostDialogTemplate(), pParent) {}

CAddHostDlg::~CAddHostDlg() = default;

void CAddHostDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_HOST_ADDRESS, m_edHost);
}

BOOL CAddHostDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_edHost->setText(QString::fromUtf8(SCHEME.data(), static_cast<qsizetype>(SCHEME.size())));
    return TRUE;
}

void CAddHostDlg::OnOK()
{
    const std::string strText = m_edHost->text().toStdString();
    // Host entries are compared with server names, which carry no scheme; only one is removed, exactly as
    // typed, so "HTTP://" or a doubled scheme shows the user what they typed.
    std::string strEntry = strText.starts_with(SCHEME) ? strText.substr(SCHEME.size()) : strText;
    // Stored as typed, such an entry would look banished and never refuse anything.
    if (const std::optional<std::string> host = HostOfUnmatchableEntry(strEntry)) {
        const QString strStored = QString::fromStdString(strEntry);
        const QString strHost = QString::fromStdString(*host);
        QString strQuestion = QStringLiteral("\u201c%1\u201d would be stored as it stands, but banished hosts are "
                                             "compared with server names, which have no scheme, path or port: "
                                             "it can never match.")
                                  .arg(strStored);
        if (!host->empty())
            strQuestion += QStringLiteral("\n\nBanish \u201c%1\u201d instead?").arg(strHost);
        const int nAnswer = CMessageBox::Ask(
            strQuestion, host->empty() ? QStringLiteral("Store as typed") : QStringLiteral("Banish %1").arg(strHost),
            host->empty() ? QString() : QStringLiteral("Store as typed"), this);
        if (nAnswer == IDCANCEL)
            return; // back to the field, to edit it
        if (nAnswer == IDYES && !host->empty())
            strEntry = *host;
    }
    m_strHost = std::move(strEntry);
    CDialog::OnOK();
}
