// The settings dialog: one tab control over three pages whose controls all live in the dialog; the
// dialog shows one page's controls and hides the others. OK, Cancel and Apply sit below the tabs.
#include <array>
#include <iterator>

#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

using namespace Style;

// Sort and MultipleSel match CSortedListBox: kept in order ignoring case, and a click toggles an
// entry.
constexpr std::uint32_t LIST = Border | VScroll | HScroll | TabStop | Sort | MultipleSel | Notify | NoIntegralHeight;
constexpr std::uint32_t BUTTON = TabStop;

// Every page's controls share this one list, and the settings dialog shows only one page's at a
// time. The host and tag lists share the rectangle 81,32,177,118, and the Text Only box at 26,41
// overlaps Add at 26,44.
constexpr ControlTemplate SETTINGS_CONTROLS[] = {
    {IDNAME(IDC_SETTINGS_TAB), ControlKind::TabControl, "", 7, 7, 263, 157, TabStop},
    {IDNAME(IDC_ADD_HOST), ControlKind::PushButton, "A&dd    -->", 26, 44, 50, 14, BUTTON},
    {IDNAME(IDC_REMOVE_HOST), ControlKind::PushButton, "&Remove    <--", 26, 84, 50, 14, BUTTON},
    {IDNAME(IDC_CLEAR_HOSTS), ControlKind::PushButton, "C&lear", 26, 122, 50, 14, BUTTON},
    {IDNAME(IDC_HOST_LIST), ControlKind::ListBox, "", 81, 32, 177, 118, LIST},
    {IDNAME(IDOK), ControlKind::DefPushButton, "&OK", 94, 171, 50, 14, BUTTON},
    {IDNAME(IDCANCEL), ControlKind::PushButton, "&Cancel", 157, 171, 50, 14, BUTTON},
    {IDNAME(IDC_APPLY), ControlKind::PushButton, "&Apply", 220, 171, 50, 14, BUTTON},
    {IDNAME(IDC_HOSTS_GROUP), ControlKind::GroupBox, "Hosts", 14, 22, 249, 133, 0},
    {IDNAME(IDC_TEXT_ONLY), ControlKind::CheckBox, "Text Only", 26, 41, 46, 10, TabStop},
    {IDNAME(IDC_TAGS_GROUP), ControlKind::GroupBox, "HTML Tags", 14, 22, 248, 133, 0},
    {IDNAME(IDC_CONFIG_GROUP), ControlKind::GroupBox, "Configuration File", 13, 22, 251, 133, 0},
    {IDNAME(IDC_LOAD), ControlKind::PushButton, "&Load", 73, 113, 50, 14, BUTTON},
    {IDNAME(IDC_SAVE), ControlKind::PushButton, "&Save", 151, 113, 50, 14, BUTTON},
    {IDNAME(IDC_CURRENT_FILE), ControlKind::Edit, "", 43, 72, 192, 12, ReadOnly | Border | AutoHScroll | TabStop},
    {IDNAME(IDC_CURRENT_FILE_GROUP), ControlKind::GroupBox, "Current File", 39, 60, 202, 32, 0},
    {IDNAME(IDC_TAG_LIST), ControlKind::ListBox, "", 81, 32, 177, 118, LIST},
    {IDNAME(IDC_ADD_TAG), ControlKind::PushButton, "A&dd    -->", 25, 76, 50, 14, BUTTON},
    {IDNAME(IDC_REMOVE_TAG), ControlKind::PushButton, "&Remove    <--", 25, 106, 50, 14, BUTTON},
    {IDNAME(IDC_CLEAR_TAGS), ControlKind::PushButton, "C&lear", 26, 136, 50, 14, BUTTON},
};

// Added in the browsers' modes, after the others so that the tab order of those stays.
constexpr ControlTemplate BROWSERS_EXTRA_CONTROLS[] = {
    {IDNAME(IDC_TEXT_ONLY_NOTE), ControlKind::Static,
     "Text Only blanks IMG SRC and SRCSET, SOURCE SRC and SRCSET, VIDEO POSTER and INPUT SRC.", 81, 131, 177, 18, 0},
    {IDNAME(IDC_LOAD_AT_START), ControlKind::CheckBox, "Load this file at every start", 73, 135, 128, 10, TabStop},
    {IDNAME(IDC_PASS_GROUP), ControlKind::GroupBox, "Pass-Through", 14, 22, 249, 133, 0},
    {IDNAME(IDC_ADD_PASS), ControlKind::PushButton, "A&dd    -->", 26, 44, 50, 14, BUTTON},
    {IDNAME(IDC_REMOVE_PASS), ControlKind::PushButton, "&Remove    <--", 26, 84, 50, 14, BUTTON},
    {IDNAME(IDC_PASS_LIST), ControlKind::ListBox, "", 81, 32, 177, 98, LIST},
    {IDNAME(IDC_PASS_NOTE), ControlKind::Static,
     "New https connections to these hosts pass untouched; *.example.org is every host below it.", 81, 131, 177, 18, 0},
};

// 20 shared controls plus 7 extra give 27.
constexpr size_t BROWSERS_CONTROL_COUNT = std::size(SETTINGS_CONTROLS) + std::size(BROWSERS_EXTRA_CONTROLS);

// Each shared control is copied by value, so SETTINGS_CONTROLS keeps the tag list at 118 units
// high. Shortened to 98, the list ends at 32+98=130, so the note at 131 fits. That note is 18 high
// and ends at 149, inside the group box, which ends at 22+133=155.
constexpr std::array<ControlTemplate, BROWSERS_CONTROL_COUNT> BrowsersControls()
{
    // The array is value-initialised, as a constexpr function needs. Both loops together fill all
    // 27 slots, so none is left zeroed.
    std::array<ControlTemplate, BROWSERS_CONTROL_COUNT> controls{};
    size_t n = 0;
    for (ControlTemplate ctrl : SETTINGS_CONTROLS) {
        if (ctrl.nId == IDC_TAG_LIST)
            ctrl.cy = 98; // the note on Text Only goes below it
        controls[n++] = ctrl;
    }
    for (const ControlTemplate& ctrl : BROWSERS_EXTRA_CONTROLS)
        controls[n++] = ctrl;
    return controls;
}

// Built at compile time into static storage, so the span in BROWSERS_SETTINGS_DIALOG stays valid
// for the whole run.
constexpr std::array<ControlTemplate, BROWSERS_CONTROL_COUNT> BROWSERS_CONTROLS = BrowsersControls();

// Both variants share the id, caption, 277 by 192 size, style and font. Only the control list
// differs.
constexpr DialogTemplate SettingsDialog(std::span<const ControlTemplate> controls)
{
    return {IDD_SETTINGS,
            "Glimmerwhisk Settings",
            277,
            192,
            WindowStyle::Caption | WindowStyle::ModalFrame,
            "MS Sans Serif",
            8,
            controls};
}

constexpr DialogTemplate SETTINGS_DIALOG = SettingsDialog(SETTINGS_CONTROLS);

constexpr DialogTemplate BROWSERS_SETTINGS_DIALOG = SettingsDialog(BROWSERS_CONTROLS);

} // namespace

// Every call returns the same static object.
const DialogTemplate& SettingsDialogTemplate()
{
    return SETTINGS_DIALOG;
}

// Every call returns the same static object, with the controls of BROWSERS_CONTROLS.
const DialogTemplate& BrowsersSettingsDialogTemplate()
{
    return BROWSERS_SETTINGS_DIALOG;
}
