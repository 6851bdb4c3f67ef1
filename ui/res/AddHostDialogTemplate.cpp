// The Add Host dialog: one field for a banished host, framed, with OK and Cancel below.
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

using namespace Style;

constexpr ControlTemplate ADD_HOST_CONTROLS[] = {
    {IDNAME(IDC_HOST_ADDRESS), ControlKind::Edit, "", 17, 22, 152, 13, Border | AutoHScroll | TabStop},
    {IDNAME(IDOK), ControlKind::DefPushButton, "OK", 37, 51, 50, 14, TabStop},
    {IDNAME(IDCANCEL), ControlKind::PushButton, "Cancel", 98, 51, 50, 14, TabStop},
    {IDNAME(IDC_STATIC), ControlKind::GroupBox, "Host Address", 7, 7, 172, 37, 0},
};

constexpr DialogTemplate ADD_HOST_DIALOG = {
    IDD_ADD_HOST,      "Add Host", 186, 72, WindowStyle::Caption | WindowStyle::ModalFrame, "MS Sans Serif", 8,
    ADD_HOST_CONTROLS,
};

} // namespace

const DialogTemplate& AddHostDialogTemplate()
{
    return ADD_HOST_DIALOG;
}
