// Templates and their widgets: the conversion from dialog units, the control lists of the program's
// dialogs as the windows show them, that every text fits its control in the font the dialogs get, and
// where a group box draws its title.
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>

#include "tests/ui/UiTest.h"
#include "ui/Dialog.h"
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

using namespace Style;

struct ExpectedControl
{
    QString strName;
    ControlKind kind;
    QString strText;
    QRect rc;
    std::uint32_t dwStyle;
};

const DialogTemplate& TemplateByName(const QString& strName)
{
    if (strName == QLatin1String("main"))
        return MainDialogTemplate();
    if (strName == QLatin1String("start"))
        return StartDialogTemplate();
    return AboutDialogTemplate();
}

// The control lists as the windows are described to their users, in tab order.
QList<ExpectedControl> ExpectedControls(const QString& strDialog)
{
    constexpr std::uint32_t PORT = Border | Number | AutoHScroll | TabStop;
    constexpr std::uint32_t OCTET = Border | Number | TabStop | Disabled;
    constexpr std::uint32_t LABEL = Left | CenterVertical;
    if (strDialog == QLatin1String("main"))
        return {
            {"IDOK", ControlKind::DefPushButton, "&Quit", {200, 197, 50, 14}, TabStop},
            {"IDC_REQUEST_LIST", ControlKind::ListBox, "", {13, 42, 245, 140}, Border | VScroll | HScroll | TabStop},
            {"IDC_SETTINGS", ControlKind::PushButton, "&Settings", {22, 197, 50, 14}, TabStop},
            {"IDC_CLEAR", ControlKind::PushButton, "&Clear", {111, 197, 50, 14}, TabStop},
            {"IDC_STATIC_4", ControlKind::Static, "Active Connections:", {89, 15, 64, 8}, Left},
            {"IDC_ACTIVE_CONNECTIONS", ControlKind::Edit, "", {159, 15, 23, 12}, ReadOnly | Number | AutoHScroll},
            {"IDC_STATIC_6", ControlKind::GroupBox, "HTTP Requests", {7, 31, 258, 155}, 0},
            {"IDC_STATIC_7", ControlKind::GroupBox, "", {7, 7, 258, 24}, 0},
        };
    if (strDialog == QLatin1String("start"))
        return {
            {"IDC_LISTEN_PORT", ControlKind::Edit, "", {108, 17, 25, 12}, PORT},
            {"IDC_BEHIND_PROXY", ControlKind::CheckBox, "I am already behind a Proxy", {18, 49, 103, 10}, TabStop},
            {"IDC_PROXY_IP1", ControlKind::Edit, "", {77, 72, 17, 12}, OCTET},
            {"IDC_PROXY_IP2", ControlKind::Edit, "", {104, 72, 17, 12}, OCTET},
            {"IDC_PROXY_IP3", ControlKind::Edit, "", {131, 72, 17, 12}, OCTET},
            {"IDC_PROXY_IP4", ControlKind::Edit, "", {158, 72, 17, 12}, OCTET},
            {"IDC_LOCALHOST", ControlKind::CheckBox, "Localhost", {18, 96, 47, 10}, TabStop | Disabled},
            {"IDC_PROXY_PORT", ControlKind::Edit, "", {108, 122, 25, 12}, PORT | Disabled},
            {"IDOK", ControlKind::DefPushButton, "&OK", {67, 154, 50, 14}, TabStop},
            {"IDC_STATIC_9", ControlKind::Static, "Glimmerwhisk Port:", {50, 17, 54, 12}, LABEL},
            {"IDC_STATIC_10", ControlKind::Static, "Proxy IP Address", {18, 72, 54, 12}, LABEL},
            {"IDC_STATIC_11", ControlKind::Static, "Proxy Port:", {51, 122, 54, 12}, LABEL},
            {"IDC_STATIC_12", ControlKind::GroupBox, "", {10, 39, 170, 108}, 0},
            {"IDC_STATIC_13", ControlKind::GroupBox, "", {10, 7, 170, 32}, 0},
            {"IDC_STATIC_14", ControlKind::Static, ".", {95, 72, 8, 12}, Center},
            {"IDC_STATIC_15", ControlKind::Static, ".", {149, 72, 8, 12}, Center},
            {"IDC_STATIC_16", ControlKind::Static, ".", {122, 72, 8, 12}, Center},
        };
    return {
        {"IDC_STATIC_0", ControlKind::Icon, "", {15, 26, 20, 20}, 0},
        {"IDC_STATIC_1", ControlKind::Static, "Glimmerwhisk version 1.0", {39, 19, 119, 8}, Center},
        {"IDC_STATIC_2", ControlKind::Static, "Brasket Project", {39, 34, 119, 8}, Center},
        {"IDOK", ControlKind::DefPushButton, "OK", {168, 28, 50, 14}, TabStop},
        {"IDC_STATIC_4", ControlKind::GroupBox, "", {7, 7, 221, 57}, 0},
    };
}

// The first row, from the top, where the frame's colour (that of its bottom edge) runs across at least
// a quarter of the image; -1 when there is none.
int FrameTopRow(const QImage& image)
{
    const QRgb rgbFrame = image.pixel(image.width() / 2, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        int nCount = 0;
        for (int x = 0; x < image.width(); ++x)
            nCount += image.pixel(x, y) == rgbFrame ? 1 : 0;
        if (4 * nCount >= image.width())
            return y;
    }
    return -1;
}

// The longest run of one colour along row y.
int LongestRun(const QImage& image, int y, QRgb rgb)
{
    int nLongest = 0;
    int nRun = 0;
    for (int x = 0; x < image.width(); ++x) {
        nRun = image.pixel(x, y) == rgb ? nRun + 1 : 0;
        nLongest = std::max(nLongest, nRun);
    }
    return nLongest;
}

QString WithoutMnemonic(QString strText)
{
    return strText.remove(QLatin1Char('&'));
}

void CheckTextFits(QWidget* pWidget, const ControlTemplate& ctrl)
{
    const QString strText = WithoutMnemonic(QString::fromUtf8(ctrl.pszText));
    if (strText.isEmpty())
        return;
    const int nTextWidth = pWidget->fontMetrics().horizontalAdvance(strText);
    const QByteArray name = pWidget->objectName().toUtf8();
    if (qobject_cast<QLabel*>(pWidget) != nullptr) {
        ASSERT_TRUE(nTextWidth <= pWidget->width()) << name.constData();
        ASSERT_TRUE(pWidget->fontMetrics().height() <= pWidget->height() + 1) << name.constData();
    } else if (qobject_cast<QCheckBox*>(pWidget) != nullptr || qobject_cast<QPushButton*>(pWidget) != nullptr) {
        ASSERT_TRUE(pWidget->sizeHint().width() <= pWidget->width() || nTextWidth + 12 <= pWidget->width())
            << name.constData();
    } else if (qobject_cast<QGroupBox*>(pWidget) != nullptr) {
        ASSERT_TRUE(nTextWidth + 16 <= pWidget->width()) << name.constData();
    }
}

// The template of one dialog against its expected control list.
void CheckTemplate(const QString& dialog)
{
    const DialogTemplate& dlgTemplate = TemplateByName(dialog);
    const QList<ExpectedControl> lstExpected = ExpectedControls(dialog);
    ASSERT_EQ(static_cast<qsizetype>(dlgTemplate.controls.size()), lstExpected.size());
    for (int i = 0; i < lstExpected.size(); ++i) {
        const ControlTemplate& ctrl = dlgTemplate.controls[i];
        const ExpectedControl& expected = lstExpected[i];
        ASSERT_EQ(ControlObjectName(ctrl, i), expected.strName);
        ASSERT_TRUE(ctrl.kind == expected.kind) << qPrintable(expected.strName);
        ASSERT_EQ(QString::fromUtf8(ctrl.pszText), expected.strText);
        ASSERT_EQ(QRect(ctrl.x, ctrl.y, ctrl.cx, ctrl.cy), expected.rc);
        ASSERT_EQ(ctrl.dwStyle, expected.dwStyle);
    }
}

void CheckBuiltDialog(const QString& dialog)
{
    const DialogTemplate& dlgTemplate = TemplateByName(dialog);
    CDialog dlg(dlgTemplate);
    const DialogBaseUnits base = dlg.BaseUnits();
    ASSERT_EQ(dlg.size(), MapDialogRect(QRect(0, 0, dlgTemplate.cx, dlgTemplate.cy), base).size());
    ASSERT_EQ(dlg.windowTitle(), QString::fromUtf8(dlgTemplate.pszCaption));

    QList<QWidget*> lstTabStops;
    for (int i = 0; i < static_cast<int>(dlgTemplate.controls.size()); ++i) {
        const ControlTemplate& ctrl = dlgTemplate.controls[i];
        auto* pWidget = dlg.findChild<QWidget*>(ControlObjectName(ctrl, i));
        ASSERT_TRUE(pWidget != nullptr) << ctrl.pszName;
        const QRect rc = MapDialogRect(QRect(ctrl.x, ctrl.y, ctrl.cx, ctrl.cy), base);
        if (ctrl.kind == ControlKind::Icon) {
            ASSERT_EQ(pWidget->geometry(), QRect(rc.topLeft(), QSize(32, 32)));
        } else {
            ASSERT_EQ(pWidget->geometry(), rc);
        }
        ASSERT_EQ(pWidget->isEnabled(), !(ctrl.dwStyle & Disabled));
        if (ctrl.dwStyle & TabStop)
            lstTabStops.append(pWidget);
        CheckTextFits(pWidget, ctrl);
    }
    // Tab moves through the tab stops in template order (disabled ones are skipped by Qt at run
    // time, but stay in the chain).
    for (int i = 0; i + 1 < lstTabStops.size(); ++i) {
        QWidget* pNext = lstTabStops[i]->nextInFocusChain();
        while (pNext->focusPolicy() != Qt::StrongFocus)
            pNext = pNext->nextInFocusChain();
        ASSERT_EQ(pNext, lstTabStops[i + 1]);
    }
}

const char* const DIALOGS[] = {"main", "start", "about"};

} // namespace

TEST(DialogUnitsTest, MapDialogRect)
{
    struct Row
    {
        const char* pszName;
        int nBaseX;
        int nBaseY;
        QRect rcDialogUnits;
        QRect rcPixels;
    };
    const Row ROWS[] = {
        // Quit button in the classic 6 x 13 base units.
        {"whole pixels", 6, 13, QRect(200, 197, 50, 14), QRect(300, 320, 75, 23)},
        {"origin", 7, 16, QRect(0, 0, 4, 8), QRect(0, 0, 7, 16)},
        // 1 x 6 / 4 = 1.5 and 4 x 13 / 8 = 6.5: halves round up.
        {"halves round up", 6, 13, QRect(1, 4, 1, 4), QRect(2, 7, 1, 6)},
        // Each edge is rounded on its own: neighbours that touch in units touch in pixels.
        {"right edge of the left neighbour", 6, 13, QRect(0, 0, 1, 1), QRect(0, 0, 2, 2)},
        {"left edge of the right neighbour", 6, 13, QRect(1, 1, 1, 1), QRect(2, 2, 1, 1)},
        {"dialog size", 7, 16, QRect(0, 0, 272, 218), QRect(0, 0, 476, 436)},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.pszName);
        EXPECT_EQ(MapDialogRect(row.rcDialogUnits, DialogBaseUnits{row.nBaseX, row.nBaseY}), row.rcPixels);
    }
}

TEST(DialogUnitsTest, MissingFaceFallsBackToSans)
{
    // The templates name a face this system may not have; the size must survive the substitution,
    // whichever family the machine substitutes.
    const QFont font = DialogFont(MainDialogTemplate());
    ASSERT_EQ(font.pointSize(), 8);
    const DialogBaseUnits base = MeasureDialogBaseUnits(QFontMetrics(font));
    ASSERT_TRUE(base.cx > 0 && base.cy > base.cx);
}

TEST(DialogUnitsTest, Templates)
{
    for (const char* pszDialog : DIALOGS) {
        SCOPED_TRACE(pszDialog);
        CheckTemplate(QString::fromLatin1(pszDialog));
    }
}

TEST(DialogUnitsTest, Windows)
{
    struct Row
    {
        const char* pszName;
        QString strCaption;
        QSize size;
        int nId;
    };
    const Row ROWS[] = {
        {"main", "Glimmerwhisk", QSize(272, 218), IDD_MAIN},
        {"start", "Glimmerwhisk Start", QSize(190, 174), IDD_START},
        {"about", "About Glimmerwhisk...", QSize(235, 71), IDD_ABOUTBOX},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.pszName);
        const DialogTemplate& dlgTemplate = TemplateByName(QString::fromLatin1(row.pszName));
        EXPECT_EQ(dlgTemplate.nId, row.nId);
        EXPECT_EQ(QString::fromUtf8(dlgTemplate.pszCaption), row.strCaption);
        EXPECT_EQ(QSize(dlgTemplate.cx, dlgTemplate.cy), row.size);
        EXPECT_EQ(QString::fromUtf8(dlgTemplate.pszFont), QStringLiteral("MS Sans Serif"));
        EXPECT_EQ(dlgTemplate.nPointSize, 8);
    }
}

// The built window: every control where its template puts it, the tab stops in template order, and
// no text wider than its control.
TEST(DialogUnitsTest, BuiltDialog)
{
    for (const char* pszDialog : DIALOGS) {
        SCOPED_TRACE(pszDialog);
        CheckBuiltDialog(QString::fromLatin1(pszDialog));
    }
}

// A titled group box's top line runs through the middle of its title and is broken by it, as on
// dialogs; Qt's styles on their own draw the whole line below the title.
TEST(DialogUnitsTest, GroupBoxLineRunsThroughItsTitle)
{
    CDialog dlg(MainDialogTemplate());
    auto* pBox = dlg.findChild<QGroupBox*>(QStringLiteral("IDC_STATIC_6"));
    ASSERT_NE(pBox, nullptr);
    const QRect rcBuilt = pBox->geometry();
    const QImage image = pBox->grab().toImage();
    ASSERT_EQ(pBox->geometry(), rcBuilt);

    QStyleOptionGroupBox option;
    option.initFrom(pBox);
    option.text = pBox->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect rcLabel = pBox->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, pBox);
    const int yLine = FrameTopRow(image);
    EXPECT_GE(yLine, rcLabel.top()) << "title " << rcLabel.top() << ".." << rcLabel.bottom();
    EXPECT_LE(yLine, rcLabel.bottom()) << "title " << rcLabel.top() << ".." << rcLabel.bottom();
    ASSERT_GE(yLine, 0);
    const QRgb rgbFrame = image.pixel(image.width() / 2, image.height() - 1);
    EXPECT_LT(LongestRun(image, yLine, rgbFrame), image.width() - pBox->fontMetrics().horizontalAdvance(pBox->title()));
}
