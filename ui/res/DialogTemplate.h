#pragma once

#include <cstdint>
#include <span>

// Dialog templates as data: every control with its id, kind, text, rectangle in dialog units, style and
// (by its place in the list) tab order. The user interface builds Qt widgets from them; tests read
// them as tables.

enum class ControlKind
{
    PushButton,
    DefPushButton,
    Edit,
    ListBox,
    Static,
    GroupBox,
    CheckBox, // toggles when clicked
    Icon,     // shows the program icon
    TabControl,
};

// Control and window styles. Our own bit values; only the behaviour they name matters.
namespace Style {
constexpr std::uint32_t TabStop = 1u << 0;
constexpr std::uint32_t Disabled = 1u << 1;
constexpr std::uint32_t Border = 1u << 2;
constexpr std::uint32_t VScroll = 1u << 3;
constexpr std::uint32_t HScroll = 1u << 4;
constexpr std::uint32_t ReadOnly = 1u << 5;     // edit
constexpr std::uint32_t Number = 1u << 6;       // edit: digits only
constexpr std::uint32_t AutoHScroll = 1u << 7;  // edit: scrolls past its visible width
constexpr std::uint32_t UpperCase = 1u << 8;    // edit: letters become capitals
constexpr std::uint32_t Sort = 1u << 9;         // list box: entries kept sorted, case ignored
constexpr std::uint32_t MultipleSel = 1u << 10; // list box: a click toggles an entry's selection
constexpr std::uint32_t Notify = 1u << 11;      // list box
constexpr std::uint32_t NoIntegralHeight = 1u << 12;
constexpr std::uint32_t Left = 1u << 13;   // static text
constexpr std::uint32_t Center = 1u << 14; // static text
constexpr std::uint32_t CenterVertical = 1u << 15;
constexpr std::uint32_t Hidden = 1u << 16;
} // namespace Style

namespace WindowStyle {
constexpr std::uint32_t Caption = 1u << 0;
constexpr std::uint32_t SysMenu = 1u << 1; // system menu and close box
constexpr std::uint32_t MinimizeBox = 1u << 2;
constexpr std::uint32_t ModalFrame = 1u << 3; // fixed size
constexpr std::uint32_t CenterScreen = 1u << 4;
constexpr std::uint32_t AppWindow = 1u << 5; // shown in the task bar
} // namespace WindowStyle

// Writes an id together with its name: IDNAME(IDOK) gives IDOK, "IDOK". The name becomes the widget's
// objectName, so tests find controls by the names the code uses.
#define IDNAME(id) id, #id

struct ControlTemplate
{
    int nId;             // IDC_..., IDOK, IDCANCEL or IDC_STATIC
    const char* pszName; // the id's name; a static control's widget is named IDC_STATIC_<index in the template>
    ControlKind kind;
    const char* pszText; // "&" marks the mnemonic; "" for none
    int x, y, cx, cy;    // dialog units
    std::uint32_t dwStyle;
};

struct DialogTemplate
{
    int nId; // IDD_...
    const char* pszCaption;
    int cx, cy;            // dialog units
    std::uint32_t dwStyle; // WindowStyle bits
    const char* pszFont;   // face the units are measured in
    int nPointSize;
    std::span<const ControlTemplate> controls; // in tab order
};
