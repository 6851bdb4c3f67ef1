#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "ui/Dialog.h"
#include "ui/res/resource.h"

namespace {

bool g_bAutoAnswer = false;
std::vector<CMessageBox::Record> g_lstShown;

} // namespace

int CMessageBox::Show(const QString& strText, QWidget* pOwner, const QString& strCaption)
{
    const QString strTitle = strCaption.isEmpty() ? QCoreApplication::applicationName() : strCaption;
    g_lstShown.push_back({strText, strTitle});
    if (g_bAutoAnswer)
        return IDOK;

    QMessageBox box(QMessageBox::Warning, strTitle, strText, QMessageBox::Ok,
                    pOwner != nullptr ? pOwner : CDialog::MainWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return IDOK;
}

void CMessageBox::SetAutoAnswer(bool bOn)
{
    g_bAutoAnswer = bOn;
}

const std::vector<CMessageBox::Record>& CMessageBox::Shown()
{
    return g_lstShown;
}

void CMessageBox::ClearShown()
{
    g_lstShown.clear();
}
