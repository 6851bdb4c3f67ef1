#pragma once

#include "core/ProxySettings.h"
#include "core/WindowLink.h"

// The main window as the network threads see it: the settings record it holds and the window that
// notifications go to. The Qt main window derives from it; tests use a fake.
class CMainDlgBase : public ProxySettings
{
public:
    virtual ~CMainDlgBase() = default;
    virtual HWND GetSafeHwnd() = 0;
};
