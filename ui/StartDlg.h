#pragma once

#include "ui/DataExchange.h"
#include "ui/Dialog.h"

// Asked once at start: the port to listen on and the upstream proxy, if any. The main window reads the
// members after an IDOK run; the dialog itself changes nothing outside them.
class CStartDlg : public CDialog
{
    Q_OBJECT

public:
    explicit CStartDlg(QWidget* pParent = nullptr);

    // The four address fields as an IPv4 address in network byte order: the first field is the first
    // byte in memory.
    void GetProxyAddress(DWORD* pdwAddr) const;

    UINT m_nLocalPort = 8080;
    UINT m_nNextProxyPort = 0;
    BOOL m_bBehindProxy = FALSE;
    BOOL m_bLocalhost = FALSE;
    BYTE m_byProxyIP[4] = {0, 0, 0, 0}; // IDC_PROXY_IP1 .. IDC_PROXY_IP4, left to right

protected:
    void DoDataExchange(CDataExchange* pDX) override;

private:
    void OnBehindProxy();
    void OnLocalhost();
};
