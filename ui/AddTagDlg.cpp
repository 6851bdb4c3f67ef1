/*
 * Builds the tag-rule dialog from its template and exchanges the prefix, parameter and tag strings
 * with their three fields as UTF-8.
 */
#include "ui/AddTagDlg.h"

#include "ui/DataExchange.h"
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

CAddTagDlg::CAddTagDlg(QWidget* pParent) : CDialog(AddTagDialogTemplate(), pParent) {}

CAddTagDlg::~CAddTagDlg() = default;

void CAddTagDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_TAG_HOST, m_strPrefix);
    DDX_Text(pDX, IDC_TAG_PARAM, m_strParam);
    DDX_Text(pDX, IDC_TAG_NAME, m_strTag);
}
