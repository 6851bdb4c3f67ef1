#pragma once

#include "ui/Dialog.h"

// The About box: the program's name and version, the project line and the icon.
class CAboutDlg : public CDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
};
