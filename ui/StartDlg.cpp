// The check boxes first read the whole dialog, with its checks and messages, and then enable or disable
// by the member they read: a field that fails before the box is read leaves the box's member, and with
// it the controls, as they were.
#include "ui/StartDlg.h"

#include <QLineEdit>
#include <cstring>

#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

constexpr UINT PORT_MAX = 65535;
constexpr BYTE OCTET_MAX = 255;
constexpr int OCTET_FIELDS[] = {IDC_PROXY_IP1, IDC_PROXY_IP2, IDC_PROXY_IP3, IDC_PROXY_IP4};
constexpr int OCTET_DIGITS = 3; // "255"

} // namespace

CStartDlg::CStartDlg(QWidget* pParent) : CDialog(StartDialogTemplate(), pParent)
{
    OnClicked(IDC_BEHIND_PROXY, &CStartDlg::OnBehindProxy);
    OnClicked(IDC_LOCALHOST, &CStartDlg::OnLocalhost);
    // The fields' width leaves room for a fourth digit in some fonts; no octet needs one.
    for (int nId : OCTET_FIELDS)
        DlgItem<QLineEdit>(nId)->setMaxLength(OCTET_DIGITS);
}

void CStartDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, IDC_LISTEN_PORT, m_nLocalPort);
    DDV_MinMaxUInt(pDX, m_nLocalPort, 0, PORT_MAX);
    DDX_Text(pDX, IDC_PROXY_PORT, m_nNextProxyPort);
    DDV_MinMaxUInt(pDX, m_nNextProxyPort, 0, PORT_MAX);
    DDX_Check(pDX, IDC_BEHIND_PROXY, m_bBehindProxy);
    DDX_Check(pDX, IDC_LOCALHOST, m_bLocalhost);
    for (int i = 0; i < 4; ++i) {
        DDX_Text(pDX, OCTET_FIELDS[i], m_byProxyIP[i]);
        DDV_MinMaxByte(pDX, m_byProxyIP[i], 0, OCTET_MAX);
    }
}

void CStartDlg::OnBehindProxy()
{
    UpdateData(TRUE);
    const bool bEnable = m_bBehindProxy != FALSE;
    for (int nId : OCTET_FIELDS)
        EnableDlgItem(nId, bEnable);
    EnableDlgItem(IDC_PROXY_PORT, bEnable);
    EnableDlgItem(IDC_LOCALHOST, bEnable);
}

void CStartDlg::OnLocalhost()
{
    UpdateData(TRUE);
    const bool bEnable = m_bLocalhost == FALSE;
    for (int nId : OCTET_FIELDS)
        EnableDlgItem(nId, bEnable);
}

void CStartDlg::GetProxyAddress(DWORD* pdwAddr) const
{
    // The fields are the address's bytes in network order; copying them as they stand is that order on
    // any machine (on a little-endian one it is the first field plus 256 times the second, and so on).
    std::memcpy(pdwAddr, m_byProxyIP, sizeof m_byProxyIP);
}
