/*
 * Builds the About box from its template and parent; adds nothing to CDialog.
 */
#include "ui/AboutDlg.h"

#include "ui/res/DialogTemplates.h"

CAboutDlg::CAboutDlg(QWidget* pParent) : CDialog(AboutDialogTemplate(), pParent) {}
