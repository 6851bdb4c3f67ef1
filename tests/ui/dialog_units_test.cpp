// Templates and their widgets: the conversion from dialog units, the control lists of the program's
// dialogs as the windows show them, and that every text fits its control in the font the dialogs get.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "tests/ui/UiTestMain.h"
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

QString WithoutMnemonic(QString strText)
{
    return strText.remove(QLatin1Char('&'));
}

} // namespace

class DialogUnitsTest : public QObject
{
    Q_OBJECT

private slots:
    void mapDialogRect_data()
    {
        QTest::addColumn<int>("baseX");
        QTest::addColumn<int>("baseY");
        QTest::addColumn<QRect>("dialogUnits");
        QTest::addColumn<QRect>("pixels");
        // Quit button in the classic 6 x 13 base units.
        QTest::newRow("whole pixels") << 6 << 13 << QRect(200, 197, 50, 14) << QRect(300, 320, 75, 23);
        QTest::newRow("origin") << 7 << 16 << QRect(0, 0, 4, 8) << QRect(0, 0, 7, 16);
        // 1 x 6 / 4 = 1.5 and 4 x 13 / 8 = 6.5: halves round up.
        QTest::newRow("halves round up") << 6 << 13 << QRect(1, 4, 1, 4) << QRect(2, 7, 1, 6);
        // Each edge is rounded on its own: neighbours that touch in units touch in pixels.
        QTest::newRow("right edge of the left neighbour") << 6 << 13 << QRect(0, 0, 1, 1) << QRect(0, 0, 2, 2);
        QTest::newRow("left edge of the right neighbour") << 6 << 13 << QRect(1, 1, 1, 1) << QRect(2, 2, 1, 1);
        QTest::newRow("dialog size") << 7 << 16 << QRect(0, 0, 272, 218) << QRect(0, 0, 476, 436);
    }
    void mapDialogRect()
    {
        QFETCH(int, baseX);
        QFETCH(int, baseY);
        QFETCH(QRect, dialogUnits);
        QFETCH(QRect, pixels);
        QCOMPARE(MapDialogRect(dialogUnits, DialogBaseUnits{baseX, baseY}), pixels);
    }

    void missingFaceFallsBackToSans()
    {
        // The templates name a face this system does not have; the size must survive the substitution.
        const QFont font = DialogFont(MainDialogTemplate());
        QCOMPARE(font.pointSize(), 8);
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
        const DialogBaseUnits base = MeasureDialogBaseUnits(QFontMetrics(font));
        QVERIFY(base.cx > 0 && base.cy > base.cx);
    }

    void templates_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("main") << "main";
        QTest::newRow("start") << "start";
        QTest::newRow("about") << "about";
    }
    void templates()
    {
        QFETCH(QString, dialog);
        const DialogTemplate& dlgTemplate = TemplateByName(dialog);
        const QList<ExpectedControl> lstExpected = ExpectedControls(dialog);
        QCOMPARE(static_cast<qsizetype>(dlgTemplate.controls.size()), lstExpected.size());
        for (int i = 0; i < lstExpected.size(); ++i) {
            const ControlTemplate& ctrl = dlgTemplate.controls[i];
            const ExpectedControl& expected = lstExpected[i];
            QCOMPARE(ControlObjectName(ctrl, i), expected.strName);
            QVERIFY2(ctrl.kind == expected.kind, qPrintable(expected.strName));
            QCOMPARE(QString::fromUtf8(ctrl.pszText), expected.strText);
            QCOMPARE(QRect(ctrl.x, ctrl.y, ctrl.cx, ctrl.cy), expected.rc);
            QCOMPARE(ctrl.dwStyle, expected.dwStyle);
        }
    }

    void windows_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("id");
        QTest::newRow("main") << "main"
                              << "Glimmerwhisk" << QSize(272, 218) << IDD_MAIN;
        QTest::newRow("start") << "start"
                               << "Glimmerwhisk Start" << QSize(190, 174) << IDD_START;
        QTest::newRow("about") << "about"
                               << "About Glimmerwhisk..." << QSize(235, 71) << IDD_ABOUTBOX;
    }
    void windows()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, caption);
        QFETCH(QSize, size);
        QFETCH(int, id);
        const DialogTemplate& dlgTemplate = TemplateByName(dialog);
        QCOMPARE(dlgTemplate.nId, id);
        QCOMPARE(QString::fromUtf8(dlgTemplate.pszCaption), caption);
        QCOMPARE(QSize(dlgTemplate.cx, dlgTemplate.cy), size);
        QCOMPARE(QString::fromUtf8(dlgTemplate.pszFont), QStringLiteral("MS Sans Serif"));
        QCOMPARE(dlgTemplate.nPointSize, 8);
    }

    // The built window: every control where its template puts it, the tab stops in template order, and
    // no text wider than its control.
    void builtDialog_data() { templates_data(); }
    void builtDialog()
    {
        QFETCH(QString, dialog);
        const DialogTemplate& dlgTemplate = TemplateByName(dialog);
        CDialog dlg(dlgTemplate);
        const DialogBaseUnits base = dlg.BaseUnits();
        QCOMPARE(dlg.size(), MapDialogRect(QRect(0, 0, dlgTemplate.cx, dlgTemplate.cy), base).size());
        QCOMPARE(dlg.windowTitle(), QString::fromUtf8(dlgTemplate.pszCaption));

        QList<QWidget*> lstTabStops;
        for (int i = 0; i < static_cast<int>(dlgTemplate.controls.size()); ++i) {
            const ControlTemplate& ctrl = dlgTemplate.controls[i];
            auto* pWidget = dlg.findChild<QWidget*>(ControlObjectName(ctrl, i));
            QVERIFY2(pWidget != nullptr, ctrl.pszName);
            const QRect rc = MapDialogRect(QRect(ctrl.x, ctrl.y, ctrl.cx, ctrl.cy), base);
            if (ctrl.kind == ControlKind::Icon)
                QCOMPARE(pWidget->geometry(), QRect(rc.topLeft(), QSize(32, 32)));
            else
                QCOMPARE(pWidget->geometry(), rc);
            QCOMPARE(pWidget->isEnabled(), !(ctrl.dwStyle & Disabled));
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
            QCOMPARE(pNext, lstTabStops[i + 1]);
        }
    }

private:
    static void CheckTextFits(QWidget* pWidget, const ControlTemplate& ctrl)
    {
        const QString strText = WithoutMnemonic(QString::fromUtf8(ctrl.pszText));
        if (strText.isEmpty())
            return;
        const int nTextWidth = pWidget->fontMetrics().horizontalAdvance(strText);
        const QByteArray name = pWidget->objectName().toUtf8();
        if (qobject_cast<QLabel*>(pWidget) != nullptr) {
            QVERIFY2(nTextWidth <= pWidget->width(), name.constData());
            QVERIFY2(pWidget->fontMetrics().height() <= pWidget->height() + 1, name.constData());
        } else if (qobject_cast<QCheckBox*>(pWidget) != nullptr || qobject_cast<QPushButton*>(pWidget) != nullptr) {
            QVERIFY2(pWidget->sizeHint().width() <= pWidget->width() || nTextWidth + 12 <= pWidget->width(),
                     name.constData());
        } else if (qobject_cast<QGroupBox*>(pWidget) != nullptr) {
            QVERIFY2(nTextWidth + 16 <= pWidget->width(), name.constData());
        }
    }
};

PROXY_UI_TEST_MAIN(DialogUnitsTest)
#include "dialog_units_test.moc"
