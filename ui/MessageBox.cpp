#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <deque>

#include "ui/Dialog.h"
#include "ui/res/resource.h"

namespace {

std::deque<int> g_lstNextAnswers;
bool g_bAutoAnswer = false;
std::vector<CMessageBox::Record> g_lstShown;

} // namespace

int CMessageBox::Show(const QString& strText, QWidget* pOwner, const QString& strCaption)
{
    const QString strTitle = strCaption.isEmpty() ? QCoreApplication::applicationName() : strCaption;
    g_lstShown.push_back({strText, strTitle});
    if (!g_lstNextAnswers.empty()) {
        const int nAnswer = g_lstNextAnswers.front();
        g_lstNextAnswers.pop_front();
        return nAnswer;
    }
    if (g_bAutoAnswer)
        return IDOK;

    QMessageBox box(QMessageBox::Warning, strTitle, strText, QMessageBox::Ok,
                    pOwner != nullptr ? pOwner : CDialog::MainWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return IDOK;
}

void CMessageBox::SetNextAnswer(int nAnswer)
{
    g_lstNextAnswers.push_back(nAnswer);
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
