#pragma once

#include <string>

#include "ui/Dialog.h"

// Asks for the three parts of a tag rule: the tag and the parameter (typed letters become capitals) and
// the value prefix, offered as "http://". The settings dialog builds the rule text from them.
class CAddTagDlg : public CDialog
{
    Q_OBJECT

public:
    explicit CAddTagDlg(QWidget* pParent = nullptr);
    ~CAddTagDlg() override;

    std::string m_strPrefix = "http://"; // UTF-8, as typed
    std::string m_strParam;
    std::string m_strTag;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
