// The About box: icon, name with version and project line in one frame, OK beside it.
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

using namespace Style;

// The list order is the tab order. OK is the only tab stop, and the frame is listed last, after
// the controls it surrounds.
constexpr ControlTemplate ABOUT_CONTROLS[] = {
    {IDNAME(IDC_STATIC), ControlKind::Icon, "", 15, 26, 20, 20, 0},
    {IDNAME(IDC_STATIC), ControlKind::Static, "Glimmerwhisk version 1.0", 39, 19, 119, 8, Center},
    {IDNAME(IDC_STATIC), ControlKind::Static, "Brasket Project", 39, 34, 119, 8, Center},
    {IDNAME(IDOK), ControlKind::DefPushButton, "OK", 168, 28, 50, 14, TabStop},
    {IDNAME(IDC_STATIC), ControlKind::GroupBox, "", 7, 7, 221, 57, 0},
};

// Has no MinimizeBox or AppWindow bits, so it has no minimise box and is not meant for the task
// bar.
constexpr DialogTemplate ABOUT_DIALOG = {
    IDD_ABOUTBOX,
    "About Glimmerwhisk...",
    235,
    71,
    WindowStyle::Caption | WindowStyle::SysMenu | WindowStyle::ModalFrame,
    "MS Sans Serif",
    8,
    ABOUT_CONTROLS,
};

} // namespace

// Every call returns the same static object.
const DialogTemplate& AboutDialogTemplate()
{
    return ABOUT_DIALOG;
}
