// The Add HTML Tag dialog: tag and parameter fields that turn letters into capitals, and a mixed-case
// Host field for the value prefix.
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

using namespace Style;

constexpr std::uint32_t NAME_EDIT = Border | UpperCase | AutoHScroll | TabStop;
constexpr std::uint32_t LABEL = Left | CenterVertical; // level with the text of the field beside it

constexpr ControlTemplate ADD_TAG_CONTROLS[] = {
    {IDNAME(IDC_TAG_NAME), ControlKind::Edit, "", 97, 27, 54, 15, NAME_EDIT},
    {IDNAME(IDC_TAG_PARAM), ControlKind::Edit, "", 97, 46, 54, 15, NAME_EDIT},
    {IDNAME(IDC_TAG_HOST), ControlKind::Edit, "", 97, 65, 130, 15, Border | AutoHScroll | TabStop},
    {IDNAME(IDOK), ControlKind::DefPushButton, "OK", 65, 105, 50, 14, TabStop},
    {IDNAME(IDCANCEL), ControlKind::PushButton, "Cancel", 127, 105, 50, 14, TabStop},
    {IDNAME(IDC_STATIC), ControlKind::GroupBox, "HTML Tag", 7, 10, 230, 81, 0},
    {IDNAME(IDC_STATIC), ControlKind::Static, "HTML Tag", 48, 27, 47, 15, LABEL},
    {IDNAME(IDC_STATIC), ControlKind::Static, "Parameter", 48, 46, 47, 15, LABEL},
    {IDNAME(IDC_STATIC), ControlKind::Static, "Host", 48, 65, 47, 15, LABEL},
};

constexpr DialogTemplate ADD_TAG_DIALOG = {
    IDD_ADD_TAG, "Add HTML Tag",   244, 126, WindowStyle::Caption | WindowStyle::ModalFrame, "MS Sans Serif",
    8,           ADD_TAG_CONTROLS,
};

} // namespace

const DialogTemplate& AddTagDialogTemplate()
{
    return ADD_TAG_DIALOG;
}
