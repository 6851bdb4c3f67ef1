// The dialog framework's modal runs, keys and commands. A template's window styles choose the window
// hints: no hint the template does not ask for, so a dialog without a minimise box gets none from the
// window manager either. Placement: centred over the owner while the owner is shown and not minimised,
// else centred in the work area of the screen, and always kept inside that work area.
#include "ui/Dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "ui/DataExchange.h"
#include "ui/res/resource.h"

namespace {

// A QPointer, so it reads null once the main window is destroyed; dialogs built after that without
// a parent get no owner.
QPointer<QWidget> g_pMainWindow;
// Set by PostQuitMessage and kept until ResetQuitRequest, so the code can still be read after the
// modal run it ended has returned.
std::optional<int> g_nQuitCode;

QEvent::Type QuitEventType()
{
    // Registered on the first call only; every later call returns the same id, which lets event()
    // recognise the event that PostQuitMessage posts.
    static const auto TYPE = static_cast<QEvent::Type>(QEvent::registerEventType());
    return TYPE;
}

Qt::WindowFlags FlagsFor(std::uint32_t dwStyle)
{
    // CustomizeWindowHint turns off the default decorations, so only the hints added below are
    // asked for. Example: Caption and SysMenu without MinimizeBox gives a title, a system menu and
    // a close button, but no minimise button.
    Qt::WindowFlags flags = (dwStyle & WindowStyle::AppWindow) ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint;
    if (dwStyle & WindowStyle::Caption)
        flags |= Qt::WindowTitleHint;
    if (dwStyle & WindowStyle::SysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (dwStyle & WindowStyle::MinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

} // namespace

// The dialog keeps a reference to dlgTemplate, so the template must outlive the dialog.
CDialog::CDialog(const DialogTemplate& dlgTemplate, QWidget* pParent, const ControlFactory& factory)
    : QDialog(pParent != nullptr ? pParent : MainWindow(), FlagsFor(dlgTemplate.dwStyle)), m_template(dlgTemplate)
{
    setWindowTitle(QString::fromUtf8(dlgTemplate.pszCaption));
    setFont(DialogFont(dlgTemplate));
    // Must follow setFont: the metrics are those of the dialog font, first measured, then widened
    // until the template's texts fit.
    m_baseUnits = FitBaseUnitsToTexts(dlgTemplate, fontMetrics(), style(), MeasureDialogBaseUnits(fontMetrics()));
    BuildDialogControls(dlgTemplate, this, m_baseUnits, factory);
    // Looks each control up by the name the builder gave it, so m_lstControls[i] pairs with
    // m_template.controls[i]; GetDlgItem, DefaultButton and InitDialog all index both lists in
    // step.
    for (int i = 0; i < static_cast<int>(dlgTemplate.controls.size()); ++i)
        m_lstControls.push_back(
            findChild<QWidget*>(ControlObjectName(dlgTemplate.controls[i], i), Qt::FindDirectChildrenOnly));

    const QSize size = MapDialogRect(QRect(0, 0, dlgTemplate.cx, dlgTemplate.cy), m_baseUnits).size();
    if (dlgTemplate.dwStyle & WindowStyle::ModalFrame)
        setFixedSize(size);
    else
        resize(size);

    // ConnectClicked asserts that the button exists, so a template without OK or Cancel is checked
    // first.
    if (GetDlgItem(IDOK) != nullptr)
        ConnectClicked(IDOK, [this] { OnOK(); });
    if (GetDlgItem(IDCANCEL) != nullptr)
        ConnectClicked(IDCANCEL, [this] { OnCancel(); });
}

CDialog::~CDialog() = default;

QWidget* CDialog::MainWindow()
{
    return g_pMainWindow.data();
}

void CDialog::SetMainWindow(QWidget* pMainWindow)
{
    g_pMainWindow = pMainWindow;
}

void CDialog::PostQuitMessage(int nExitCode)
{
    // The code is stored before anything is queued. With a main window, its event() later ends
    // that window's run with -1; without one, the application's event loop exits with nExitCode
    // once the queue reaches the call.
    g_nQuitCode = nExitCode;
    if (QWidget* pMain = MainWindow())
        QCoreApplication::postEvent(pMain, new QEvent(QuitEventType()));
    else
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [nExitCode] { QCoreApplication::exit(nExitCode); }, Qt::QueuedConnection);
}

std::optional<int> CDialog::QuitRequest()
{
    return g_nQuitCode;
}

void CDialog::ResetQuitRequest()
{
    g_nQuitCode.reset();
}

BOOL CDialog::InitDialog()
{
    if (m_bInitDone)
        return TRUE;
    // Set before OnInitDialog runs, so a nested or later call returns TRUE without running it
    // twice.
    m_bInitDone = true;
    if (!OnInitDialog())
        return FALSE;
    // TRUE from OnInitDialog: the first tab stop that can take the focus gets it.
    for (size_t i = 0; i < m_lstControls.size(); ++i) {
        QWidget* pCtrl = m_lstControls[i];
        if ((m_template.controls[i].dwStyle & Style::TabStop) && pCtrl->isEnabled() && !pCtrl->isHidden()) {
            // Kept for showEvent, which focuses this control again once the window is on screen.
            m_pInitialFocus = pCtrl;
            pCtrl->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    return TRUE;
}

int CDialog::DoModal()
{
    InitDialog();
    // The initialisation may already have called EndDialog; exec is then skipped, and m_nResult,
    // which starts at 0, is returned as it is.
    if (!m_bEnded) {
        PlaceWindow();
        exec();
    }
    return m_nResult;
}

void CDialog::EndDialog(int nResult)
{
    // DoModal and closeEvent read this flag to skip a run or a close that comes after the end.
    m_bEnded = true;
    m_nResult = nResult;
    done(nResult);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return dx.Failed() ? FALSE : TRUE;
}

QWidget* CDialog::GetDlgItem(int nId) const
{
    for (size_t i = 0; i < m_lstControls.size(); ++i) {
        // IDC_STATIC never matches, so static texts sharing that id give null; for any other id
        // that appears twice, the first control wins.
        if (m_template.controls[i].nId == nId && nId != IDC_STATIC)
            return m_lstControls[i];
    }
    return nullptr;
}

void CDialog::EnableDlgItem(int nId, bool bEnable)
{
    if (QWidget* pCtrl = GetDlgItem(nId))
        pCtrl->setEnabled(bEnable);
}

void CDialog::GotoDlgCtrl(QWidget* pCtrl)
{
    pCtrl->setFocus(Qt::OtherFocusReason);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pCtrl))
        pEdit->selectAll();
}

QPushButton* CDialog::DefaultButton() const
{
    for (size_t i = 0; i < m_lstControls.size(); ++i) {
        // The first default button in template order; null when a factory made that control
        // something other than a QPushButton.
        if (m_template.controls[i].kind == ControlKind::DefPushButton)
            return qobject_cast<QPushButton*>(m_lstControls[i]);
    }
    return nullptr;
}

void CDialog::accept()
{
    // Qt's own accept and reject paths go through the virtual handlers, so validation and the end
    // codes apply to them too.
    OnOK();
}

void CDialog::reject()
{
    OnCancel();
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK()
{
    // A field that fails validation keeps the dialog open.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::OnClose()
{
    OnCancel();
}

void CDialog::ConnectClicked(int nId, std::function<void()> handler)
{
    auto* pButton = qobject_cast<QAbstractButton*>(GetDlgItem(nId));
    Q_ASSERT(pButton != nullptr);
    // The dialog is the connection's context, so the handler is no longer called once the dialog
    // is destroyed.
    connect(pButton, &QAbstractButton::clicked, this, [handler = std::move(handler)] { handler(); });
}

bool CDialog::event(QEvent* pEvent)
{
    if (pEvent->type() == QuitEventType()) {
        // Every quit request ends the run with -1, whatever code was posted.
        EndDialog(-1);
        return true;
    }
    return QDialog::event(pEvent);
}

void CDialog::keyPressEvent(QKeyEvent* pEvent)
{
    // The keypad modifier still counts as a plain key, so the keypad's Enter acts like Return.
    const bool bPlain = pEvent->modifiers() == Qt::NoModifier || pEvent->modifiers() == Qt::KeypadModifier;
    if (bPlain && pEvent->key() == Qt::Key_Escape) {
        // A disabled Cancel button also disables its key.
        QWidget* pCancel = GetDlgItem(IDCANCEL);
        if (pCancel == nullptr || pCancel->isEnabled())
            OnCancel();
        return;
    }
    if (bPlain && (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter)) {
        // A disabled focused button falls through to the default button.
        if (auto* pFocused = qobject_cast<QPushButton*>(focusWidget()); pFocused && pFocused->isEnabled()) {
            pFocused->click();
            return;
        }
        // A disabled default button still swallows Enter; OnOK runs only when the template has no
        // default button at all.
        if (QPushButton* pDefault = DefaultButton()) {
            if (pDefault->isEnabled())
                pDefault->click();
            return;
        }
        OnOK();
        return;
    }
    QDialog::keyPressEvent(pEvent);
}

void CDialog::closeEvent(QCloseEvent* pEvent)
{
    // The close is always refused here; the window goes away only through EndDialog, so OnClose
    // decides, and a close request after the end does nothing.
    pEvent->ignore();
    if (isVisible() && !m_bEnded)
        OnClose();
}

void CDialog::showEvent(QShowEvent* pEvent)
{
    QDialog::showEvent(pEvent);
    if (m_pInitialFocus) {
        // The first tab stop is focused as the Tab key would focus it, so it carries the style's keyboard
        // focus mark: Fusion draws that mark (on a tab, a button, a check box) only after a keyboard move.
        setAttribute(Qt::WA_KeyboardFocusChange);
        m_pInitialFocus->setFocus(Qt::TabFocusReason);
        // Cleared, so only the first show moves the focus.
        m_pInitialFocus.clear();
    }
}

void CDialog::PlaceWindow()
{
    QWidget* pOwner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    // With no owner and no primary screen, the window is not moved.
    QScreen* pScreen = pOwner != nullptr ? pOwner->screen() : QGuiApplication::primaryScreen();
    if (pScreen == nullptr)
        return;
    const QRect rcWork = pScreen->availableGeometry();
    const bool bOverOwner = !(m_template.dwStyle & WindowStyle::CenterScreen) && pOwner != nullptr &&
                            pOwner->isVisible() && !pOwner->isMinimized();
    QRect rc(QPoint(0, 0), size());
    rc.moveCenter(bOverOwner ? pOwner->frameGeometry().center() : rcWork.center());
    // Clamps into the work area. Example: work area 0..1919, width 400, centred at 1900 gives left
    // 1700; min(1700, 1520) = 1520. A dialog wider than the work area keeps the work area's left
    // edge.
    rc.moveLeft(std::max(rcWork.left(), std::min(rc.left(), rcWork.right() - rc.width() + 1)));
    rc.moveTop(std::max(rcWork.top(), std::min(rc.top(), rcWork.bottom() - rc.height() + 1)));
    move(rc.topLeft());
}
