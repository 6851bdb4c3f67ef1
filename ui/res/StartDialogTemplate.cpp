// The start dialog: the listening port on top, the upstream proxy below. The proxy controls start
// disabled; ticking "I am already behind a Proxy" enables them.
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

using namespace Style;

// Number limits typed input to digits, and AutoHScroll lets the text scroll past the 25-unit
// width. The proxy port reuses this style with Disabled added.
constexpr std::uint32_t PORT_EDIT = Border | Number | AutoHScroll | TabStop;
// No AutoHScroll: an octet field takes only as many digits as it shows.
constexpr std::uint32_t OCTET_EDIT = Border | Number | TabStop | Disabled;
// Labels are 12 units high, like the edits beside them, so vertical centring lines their text up
// with the edit text.
constexpr std::uint32_t LABEL = Left | CenterVertical;

// Several entries share IDC_STATIC (-1), so they can't be told apart by id. The dot labels fill
// the gaps between octet fields: the first octet spans 77 to 94, its dot 95 to 103, and the next
// octet starts at 104.
constexpr ControlTemplate START_CONTROLS[] = {
    {IDNAME(IDC_LISTEN_PORT), ControlKind::Edit, "", 108, 17, 25, 12, PORT_EDIT},
    {IDNAME(IDC_BEHIND_PROXY), ControlKind::CheckBox, "I am already behind a Proxy", 18, 49, 103, 10, TabStop},
    {IDNAME(IDC_PROXY_IP1), ControlKind::Edit, "", 77, 72, 17, 12, OCTET_EDIT},
    {IDNAME(IDC_PROXY_IP2), ControlKind::Edit, "", 104, 72, 17, 12, OCTET_EDIT},
    {IDNAME(IDC_PROXY_IP3), ControlKind::Edit, "", 131, 72, 17, 12, OCTET_EDIT},
    {IDNAME(IDC_PROXY_IP4), ControlKind::Edit, "", 158, 72, 17, 12, OCTET_EDIT},
    {IDNAME(IDC_LOCALHOST), ControlKind::CheckBox, "Localhost", 18, 96, 47, 10, TabStop | Disabled},
    {IDNAME(IDC_PROXY_PORT), ControlKind::Edit, "", 108, 122, 25, 12, PORT_EDIT | Disabled},
    {IDNAME(IDOK), ControlKind::DefPushButton, "&OK", 67, 154, 50, 14, TabStop},
    {IDNAME(IDC_STATIC), ControlKind::Static, "Glimmerwhisk Port:", 50, 17, 54, 12, LABEL},
    {IDNAME(IDC_STATIC), ControlKind::Static, "Proxy IP Address", 18, 72, 54, 12, LABEL},
    {IDNAME(IDC_STATIC), ControlKind::Static, "Proxy Port:", 51, 122, 54, 12, LABEL},
    {IDNAME(IDC_STATIC), ControlKind::GroupBox, "", 10, 39, 170, 108, 0},
    {IDNAME(IDC_STATIC), ControlKind::GroupBox, "", 10, 7, 170, 32, 0},
    {IDNAME(IDC_STATIC), ControlKind::Static, ".", 95, 72, 8, 12, Center},
    {IDNAME(IDC_STATIC), ControlKind::Static, ".", 149, 72, 8, 12, Center},
    {IDNAME(IDC_STATIC), ControlKind::Static, ".", 122, 72, 8, 12, Center},
};

// The group boxes span x 10 to 180 of the width of 190, leaving a margin of 10 on each side.
constexpr DialogTemplate START_DIALOG = {
    IDD_START,
    "Glimmerwhisk Start",
    190,
    174,
    WindowStyle::Caption | WindowStyle::SysMenu | WindowStyle::ModalFrame,
    "MS Sans Serif",
    8,
    START_CONTROLS,
};

} // namespace

// A reference to a namespace-scope constant stays valid for the whole run of the program.
const DialogTemplate& StartDialogTemplate()
{
    return START_DIALOG;
}
