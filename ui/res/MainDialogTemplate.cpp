// The main window: the connection counter above the request log, three buttons below it.
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

using namespace Style;

// The list order is the tab order: Quit, the log, Settings, Clear. The counter field has no
// TabStop, so tabbing skips it, and both frames come last.
constexpr ControlTemplate MAIN_CONTROLS[] = {
    {IDNAME(IDOK), ControlKind::DefPushButton, "&Quit", 200, 197, 50, 14, TabStop},
    {IDNAME(IDC_REQUEST_LIST), ControlKind::ListBox, "", 13, 42, 245, 140, Border | VScroll | HScroll | TabStop},
    {IDNAME(IDC_SETTINGS), ControlKind::PushButton, "&Settings", 22, 197, 50, 14, TabStop},
    {IDNAME(IDC_CLEAR), ControlKind::PushButton, "&Clear", 111, 197, 50, 14, TabStop},
    {IDNAME(IDC_STATIC), ControlKind::Static, "Active Connections:", 89, 15, 64, 8, Left},
    {IDNAME(IDC_ACTIVE_CONNECTIONS), ControlKind::Edit, "", 159, 15, 23, 12, ReadOnly | Number | AutoHScroll},
    {IDNAME(IDC_STATIC), ControlKind::GroupBox, "HTTP Requests", 7, 31, 258, 155, 0},
    {IDNAME(IDC_STATIC), ControlKind::GroupBox, "", 7, 7, 258, 24, 0},
};

// Unlike the other templates here, it has a minimise box, is centred on screen and is shown in the
// task bar.
constexpr DialogTemplate MAIN_DIALOG = {
    IDD_MAIN,
    "Glimmerwhisk",
    272,
    218,
    WindowStyle::Caption | WindowStyle::SysMenu | WindowStyle::MinimizeBox | WindowStyle::ModalFrame |
        WindowStyle::CenterScreen | WindowStyle::AppWindow,
    "MS Sans Serif",
    8,
    MAIN_CONTROLS,
};

} // namespace

// Every call returns the same static object.
const DialogTemplate& MainDialogTemplate()
{
    return MAIN_DIALOG;
}
