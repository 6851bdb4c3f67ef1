#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/Types.h"
#include "ui/DialogBuilder.h"
#include "ui/res/DialogTemplate.h"

class CDataExchange;
class QAbstractButton;
class QPushButton;

// A modal dialog made from a template. The controls exist from construction on, named after their ids;
// the dialog's own initialisation (OnInitDialog, which by default moves the members into the controls)
// runs once, when DoModal starts or when InitDialog is called. A run ends with EndDialog, whose code
// DoModal returns.
//
// Keys: Enter presses the focused push button, else the default button (or runs OnOK when there is
// none); Esc runs OnCancel; the close box runs OnClose, which cancels. Clicks on IDOK and IDCANCEL run
// OnOK and OnCancel; other buttons are routed with OnClicked.
class CDialog : public QDialog
{
    Q_OBJECT

public:
    // Without a parent the dialog belongs to the main window, once the program has one.
    explicit CDialog(const DialogTemplate& dlgTemplate, QWidget* pParent = nullptr, const ControlFactory& factory = {});
    ~CDialog() override;

    // Runs the initialisation if it has not run, then the dialog until EndDialog. Returns the end code
    // (IDOK, IDCANCEL, or what EndDialog was given).
    int DoModal();
    // The initialisation without the modal run, for dialogs used in place; runs once.
    BOOL InitDialog();
    void EndDialog(int nResult);
    bool IsEnded() const { return m_bEnded; }

    // FALSE: moves the members into the controls. TRUE: reads and checks the controls into the members;
    // returns FALSE at the first field that fails, after telling the user and focusing the field.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    QWidget* GetDlgItem(int nId) const;
    template <class T>
    T* DlgItem(int nId) const
    {
        return qobject_cast<T*>(GetDlgItem(nId));
    }
    void EnableDlgItem(int nId, bool bEnable);
    // Focuses the control and, for a text field, selects its whole text.
    void GotoDlgCtrl(QWidget* pCtrl);

    DialogBaseUnits BaseUnits() const { return m_baseUnits; }
    QPushButton* DefaultButton() const;

    // The window that dialogs without a parent belong to.
    static void SetMainWindow(QWidget* pMainWindow);
    static QWidget* MainWindow();

    // Queues a request to end the main window's modal run, and with it the program, with nExitCode.
    // The request is handled in its turn among the queued events.
    static void PostQuitMessage(int nExitCode);
    // The exit code of the last quit request, if one was made.
    static std::optional<int> QuitRequest();
    static void ResetQuitRequest();

    void accept() override; // OnOK
    void reject() override; // OnCancel

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnClose();

    // Routes clicks on control nId to a handler of the derived dialog.
    template <class TDialog>
    void OnClicked(int nId, void (TDialog::*pHandler)())
    {
        ConnectClicked(nId, [this, pHandler] { (static_cast<TDialog*>(this)->*pHandler)(); });
    }
    void ConnectClicked(int nId, std::function<void()> handler);

    bool event(QEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;

private:
    void PlaceWindow();

    const DialogTemplate& m_template;
    DialogBaseUnits m_baseUnits;
    std::vector<QWidget*> m_lstControls; // in template order
    bool m_bInitDone = false;
    bool m_bEnded = false;
    int m_nResult = 0;
    QPointer<QWidget> m_pInitialFocus; // focused when the window is first shown
};
