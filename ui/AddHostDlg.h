#pragma once

#include <string>

#include "ui/Dialog.h"

class QLineEdit;

// Asks for one banished host. The field starts with "http://"; OK yields the text with that beginning
// removed once (case-sensitive), and nothing else changed, unless what is left could never match a
// server name: then the person is told so and offered the host it names instead.
class CAddHostDlg : public CDialog
{
    Q_OBJECT

public:
    explicit CAddHostDlg(QWidget* pParent = nullptr);
    ~CAddHostDlg() override;

    std::string m_strHost; // the host yielded on OK (UTF-8); empty until then
    QLineEdit* m_edHost = nullptr;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
};
