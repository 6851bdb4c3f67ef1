#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <functional>

#include "ui/res/DialogTemplate.h"

class QFontMetrics;
class QStyle;
class QWidget;

// Turns dialog templates into Qt widgets. Positions come from the template alone: dialog units are
// converted with the dialog font's base units, a quarter of the average character width across and an
// eighth of the font height down, so a dialog keeps its proportions in whatever font it gets.

struct DialogBaseUnits
{
    int cx; // average width of "A".."Z" "a".."z" in pixels, rounded
    int cy; // font height in pixels
};

DialogBaseUnits MeasureDialogBaseUnits(const QFontMetrics& metrics);

// The templates were laid out for a narrower face than the ones found here, and some texts fill their
// rectangles; in a wider face a few would be cut off. This widens the horizontal unit, for the whole
// dialog so that its proportions stay, until every static text, check box and push button shows its
// text whole. pStyle measures the check box indicator and the button frame.
DialogBaseUnits FitBaseUnitsToTexts(const DialogTemplate& dlgTemplate, const QFontMetrics& metrics,
                                    const QStyle* pStyle, DialogBaseUnits base);

// A rectangle in dialog units to pixels; each edge is converted on its own and rounded to the nearest
// pixel, so controls that touch in dialog units touch in pixels.
QRect MapDialogRect(const QRect& rcDialogUnits, DialogBaseUnits base);

// The template's face and size when that face is installed, else the same size in a sans face that is.
QFont DialogFont(const DialogTemplate& dlgTemplate);

// Widget name for control number nIndex of a template: its id's name, IDC_STATIC_<nIndex> for statics.
QString ControlObjectName(const ControlTemplate& ctrl, int nIndex);

// Makes the widget for one control, or returns null to let the builder make its usual one.
using ControlFactory = std::function<QWidget*(const ControlTemplate& ctrl, QWidget* pParent)>;

// Creates every control of the template as a child of pDialog, in template order (which is also the
// focus chain), named, placed and styled. pDialog's font must already be the dialog font.
void BuildDialogControls(const DialogTemplate& dlgTemplate, QWidget* pDialog, DialogBaseUnits base,
                         const ControlFactory& factory = {});
