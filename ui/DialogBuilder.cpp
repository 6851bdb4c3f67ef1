// Widgets from templates. Each control kind maps to the nearest Qt widget; the styles of a template
// become widget properties. Group boxes and static texts are drawn behind the controls they frame and
// let the mouse through, as dialog frames do: Qt otherwise stacks later siblings on top, and a group box
// listed after a list box would swallow the list box's clicks.
#include "ui/DialogBuilder.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTabWidget>

#include "ui/GroupBox.h"
#include "ui/ProgramIcon.h"
#include "ui/res/resource.h"

namespace {

// Used when the template's own face is not installed.
constexpr const char* FALLBACK_FACE = "DejaVu Sans";
constexpr int ICON_PIXELS = 32;

// Letters typed into an upper-case field become capitals; text set by the program stays as it is.
class CUpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& strInput, int&) const override
    {
        // Every input is upper-cased and accepted, so the validator never rejects anything.
        strInput = strInput.toUpper();
        return Acceptable;
    }
};

// Windows' MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c)
{
    // The product is taken in 64 bits, so it cannot overflow. Example: MulDiv(7, 6, 4): (42 + 2) /
    // 4 = 11, so 10.5 becomes 11; MulDiv(-7, 6, 4): (-42 - 2) / 4 = -11.
    long long nProduct = static_cast<long long>(a) * b;
    long long nHalf = c / 2;
    return static_cast<int>(nProduct >= 0 ? (nProduct + nHalf) / c : (nProduct - nHalf) / c);
}

Qt::FocusPolicy FocusFor(std::uint32_t dwStyle)
{
    // Controls off the tab chain can still take the focus by a click.
    return (dwStyle & Style::TabStop) ? Qt::StrongFocus : Qt::ClickFocus;
}

QWidget* MakeEdit(const ControlTemplate& ctrl, QWidget* pParent)
{
    auto* pEdit = new QLineEdit(pParent);
    pEdit->setFrame((ctrl.dwStyle & Style::Border) != 0);
    if (ctrl.dwStyle & Style::ReadOnly) {
        pEdit->setReadOnly(true);
        // A read-only field shows the dialog's face colour, so it reads as a display, not an input.
        QPalette palette = pEdit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        pEdit->setPalette(palette);
    }
    // Number wins when a style sets both Number and UpperCase; the pattern also accepts an empty
    // field.
    if (ctrl.dwStyle & Style::Number)
        pEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), pEdit));
    else if (ctrl.dwStyle & Style::UpperCase)
        pEdit->setValidator(new CUpperCaseValidator(pEdit));
    return pEdit;
}

QWidget* MakeListBox(const ControlTemplate& ctrl, QWidget* pParent)
{
    auto* pList = new QListWidget(pParent);
    pList->setSelectionMode((ctrl.dwStyle & Style::MultipleSel) ? QAbstractItemView::MultiSelection
                                                                : QAbstractItemView::SingleSelection);
    pList->setSortingEnabled((ctrl.dwStyle & Style::Sort) != 0);
    pList->setUniformItemSizes(true);
    pList->setFrameShape((ctrl.dwStyle & Style::Border) ? QFrame::StyledPanel : QFrame::NoFrame);
    // A scroll bar appears only when its style flag is set and the content needs it; without the
    // flag it never shows.
    pList->setVerticalScrollBarPolicy((ctrl.dwStyle & Style::VScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    pList->setHorizontalScrollBarPolicy((ctrl.dwStyle & Style::HScroll) ? Qt::ScrollBarAsNeeded
                                                                        : Qt::ScrollBarAlwaysOff);
    return pList;
}

QWidget* MakeStatic(const ControlTemplate& ctrl, QWidget* pParent)
{
    auto* pLabel = new QLabel(QString::fromUtf8(ctrl.pszText), pParent);
    // Plain text, so the template's text is never read as rich text.
    pLabel->setTextFormat(Qt::PlainText);
    Qt::Alignment horizontal = (ctrl.dwStyle & Style::Center) ? Qt::AlignHCenter : Qt::AlignLeft;
    Qt::Alignment vertical = (ctrl.dwStyle & Style::CenterVertical) ? Qt::AlignVCenter : Qt::AlignTop;
    pLabel->setAlignment(horizontal | vertical);
    return pLabel;
}

QWidget* MakeControl(const ControlTemplate& ctrl, QWidget* pParent)
{
    const QString strText = QString::fromUtf8(ctrl.pszText);
    switch (ctrl.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* pButton = new QPushButton(strText, pParent);
        // Every push button is auto-default, so in a QDialog a focused button becomes the default
        // while it has the focus.
        pButton->setAutoDefault(true);
        pButton->setDefault(ctrl.kind == ControlKind::DefPushButton);
        return pButton;
    }
    case ControlKind::Edit:
        return MakeEdit(ctrl, pParent);
    case ControlKind::ListBox:
        return MakeListBox(ctrl, pParent);
    case ControlKind::Static:
        return MakeStatic(ctrl, pParent);
    case ControlKind::GroupBox:
        return new CGroupBox(strText, pParent);
    case ControlKind::CheckBox:
        return new QCheckBox(strText, pParent);
    case ControlKind::Icon: {
        auto* pLabel = new QLabel(pParent);
        pLabel->setPixmap(ProgramIcon().pixmap(ICON_PIXELS, ICON_PIXELS));
        return pLabel;
    }
    case ControlKind::TabControl:
        return new QTabWidget(pParent);
    }
    // Reached only for a kind the switch does not list, which gets a plain empty widget.
    return new QWidget(pParent);
}

bool IsDecoration(ControlKind kind)
{
    // These kinds are the ones the builder takes off the focus chain, makes transparent to the
    // mouse and lowers behind their siblings.
    return kind == ControlKind::Static || kind == ControlKind::GroupBox || kind == ControlKind::Icon;
}

} // namespace

DialogBaseUnits MeasureDialogBaseUnits(const QFontMetrics& metrics)
{
    const int nAlphabetWidth =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters are divided by 26, which gives twice the average width, then halved with
    // rounding up. Example: 312 px gives 312 / 26 = 12, and (12 + 1) / 2 = 6.
    return {(nAlphabetWidth / 26 + 1) / 2, metrics.height()};
}

DialogBaseUnits FitBaseUnitsToTexts(const DialogTemplate& dlgTemplate, const QFontMetrics& metrics,
                                    const QStyle* pStyle, DialogBaseUnits base)
{
    constexpr int MAX_WIDENING_PX = 64; // far more than any face needs; bounds the search
    // A check box needs its indicator and the gap to its label on top of the text.
    const int nCheckExtra =
        pStyle->pixelMetric(QStyle::PM_IndicatorWidth) + pStyle->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    // A push button needs its margin and frame on both sides.
    const int nButtonExtra =
        2 * (pStyle->pixelMetric(QStyle::PM_ButtonMargin) + pStyle->pixelMetric(QStyle::PM_DefaultFrameWidth));
    auto fits = [&](DialogBaseUnits candidate) {
        for (const ControlTemplate& ctrl : dlgTemplate.controls) {
            QString strText = QString::fromUtf8(ctrl.pszText);
            strText.remove(QLatin1Char('&'));
            if (strText.isEmpty())
                continue;
            int nNeeded = metrics.horizontalAdvance(strText);
            if (ctrl.kind == ControlKind::CheckBox)
                nNeeded += nCheckExtra;
            else if (ctrl.kind == ControlKind::PushButton || ctrl.kind == ControlKind::DefPushButton)
                nNeeded += nButtonExtra;
            else if (ctrl.kind != ControlKind::Static)
                continue;
            // The control's width is mapped with the candidate units, so it is rounded as it will
            // be when the controls are placed.
            if (MapDialogRect(QRect(ctrl.x, ctrl.y, ctrl.cx, ctrl.cy), candidate).width() < nNeeded)
                return false;
        }
        return true;
    };
    // Widens by one pixel at a time; after 64 steps the units are returned even if some text still
    // does not fit.
    for (int i = 0; i < MAX_WIDENING_PX && !fits(base); ++i)
        ++base.cx;
    return base;
}

QRect MapDialogRect(const QRect& rcDialogUnits, DialogBaseUnits base)
{
    // Each edge is mapped from its own dialog-unit position. Example: base {6, 16}, x 7, width 50:
    // left MulDiv(7, 6, 4) = 11, right MulDiv(57, 6, 4) = 86, so the width is 75, not MulDiv(50,
    // 6, 4) = 75 by chance.
    const int nLeft = MulDiv(rcDialogUnits.x(), base.cx, 4);
    const int nTop = MulDiv(rcDialogUnits.y(), base.cy, 8);
    const int nRight = MulDiv(rcDialogUnits.x() + rcDialogUnits.width(), base.cx, 4);
    const int nBottom = MulDiv(rcDialogUnits.y() + rcDialogUnits.height(), base.cy, 8);
    return QRect(nLeft, nTop, nRight - nLeft, nBottom - nTop);
}

QFont DialogFont(const DialogTemplate& dlgTemplate)
{
    const QString strFace = QString::fromUtf8(dlgTemplate.pszFont);
    const QStringList lstFamilies = QFontDatabase::families();
    QFont font;
    // Installed families are compared without case, so the template's spelling of the face need
    // not match exactly.
    if (lstFamilies.contains(strFace, Qt::CaseInsensitive))
        font = QFont(strFace);
    else if (lstFamilies.contains(QLatin1String(FALLBACK_FACE), Qt::CaseInsensitive))
        font = QFont(QLatin1String(FALLBACK_FACE));
    else
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The template's point size applies whichever face was chosen.
    font.setPointSize(dlgTemplate.nPointSize);
    return font;
}

QString ControlObjectName(const ControlTemplate& ctrl, int nIndex)
{
    QString strName = QString::fromUtf8(ctrl.pszName);
    // Every static text shares IDC_STATIC, so the index keeps their names distinct, and the
    // dialog's findChild finds each one.
    if (ctrl.nId == IDC_STATIC)
        strName += QLatin1Char('_') + QString::number(nIndex);
    return strName;
}

void BuildDialogControls(const DialogTemplate& dlgTemplate, QWidget* pDialog, DialogBaseUnits base,
                         const ControlFactory& factory)
{
    int nIndex = 0;
    for (const ControlTemplate& ctrl : dlgTemplate.controls) {
        // A factory that returns null, or no factory at all, gets the builder's usual widget.
        QWidget* pWidget = factory ? factory(ctrl, pDialog) : nullptr;
        if (pWidget == nullptr)
            pWidget = MakeControl(ctrl, pDialog);
        pWidget->setObjectName(ControlObjectName(ctrl, nIndex));
        QRect rc = MapDialogRect(QRect(ctrl.x, ctrl.y, ctrl.cx, ctrl.cy), base);
        if (ctrl.kind == ControlKind::Icon)
            rc.setSize(QSize(ICON_PIXELS, ICON_PIXELS)); // an icon control takes its icon's size
        pWidget->setGeometry(rc);
        if (IsDecoration(ctrl.kind)) {
            pWidget->setFocusPolicy(Qt::NoFocus);
            pWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Lowered to the bottom of the sibling stack, so a frame listed after a control does
            // not cover it.
            pWidget->lower();
        } else {
            pWidget->setFocusPolicy(FocusFor(ctrl.dwStyle));
        }
        // Checks the template kind as well, so a line edit that a factory made for some other kind
        // is not limited.
        if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget);
            pEdit && ctrl.kind == ControlKind::Edit && !(ctrl.dwStyle & Style::AutoHScroll)) {
            // Without horizontal scrolling a field holds only what it can show.
            const int nTextWidth = rc.width() - 2 * pEdit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 4;
            pEdit->setMaxLength(std::max(1, nTextWidth / pEdit->fontMetrics().horizontalAdvance(QLatin1Char('0'))));
        }
        // The state flags are applied last, after the geometry and focus policy are set.
        if (ctrl.dwStyle & Style::Disabled)
            pWidget->setEnabled(false);
        if (ctrl.dwStyle & Style::Hidden)
            pWidget->setHidden(true);
        ++nIndex;
    }
}
