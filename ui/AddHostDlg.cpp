#include "ui/AddHostDlg.h"

#include <QLineEdit>
#include <string_view>

#include "ui/DataExchange.h"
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
    m_strHost = strText.starts_with(SCHEME) ? strText.substr(SCHEME.size()) : strText;
    CDialog::OnOK();
}
