/*
 * Shows the program's message boxes and questions or, with the auto-answer switch on, answers them
 * at once. Either way, each text and its title go first into one process-wide record, which tests
 * read through Shown and empty with ClearShown. Both kinds of box take plain text only, so markup
 * in a message shows exactly as typed.
 */
#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "ui/Dialog.h"
#include "ui/res/resource.h"

namespace {

bool g_bAutoAnswer = false;
int g_nAutoAskAnswer = IDNO;
std::vector<CMessageBox::Record> g_lstShown;

} // namespace

int CMessageBox::Show(const QString& strText, QWidget* pOwner, const QString& strCaption)
{
    const QString strTitle = strCaption.isEmpty() ? QCoreApplication::applicationName() : strCaption;
    // Recorded before the auto-answer check, so a box the test seam answers is listed just as an
    // opened one is.
    g_lstShown.push_back({strText, strTitle});
    if (g_bAutoAnswer)
        return IDOK;

    QMessageBox box(QMessageBox::Warning, strTitle, strText, QMessageBox::Ok,
                    pOwner != nullptr ? pOwner : CDialog::MainWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return IDOK;
}

int CMessageBox::Ask(const QString& strText, const QString& strYes, const QString& strNo, QWidget* pOwner)
{
    const QString strTitle = QCoreApplication::applicationName();
    g_lstShown.push_back({strText, strTitle});
    if (g_bAutoAnswer)
        return g_nAutoAskAnswer;

    QMessageBox box(QMessageBox::Question, strTitle, strText, QMessageBox::NoButton,
                    pOwner != nullptr ? pOwner : CDialog::MainWindow());
    box.setTextFormat(Qt::PlainText);
    QAbstractButton* pYes = box.addButton(strYes, QMessageBox::YesRole);
    // With strNo empty the box has only the yes button and Cancel, and pNo stays null so the IDNO
    // test below cannot match.
    QAbstractButton* pNo = strNo.isEmpty() ? nullptr : box.addButton(strNo, QMessageBox::NoRole);
    // Cancel is always present, so Escape or closing the window yields IDCANCEL rather than either
    // named answer.
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(static_cast<QPushButton*>(pYes));
    box.exec();
    if (box.clickedButton() == pYes)
        return IDYES;
    if (pNo != nullptr && box.clickedButton() == pNo)
        return IDNO;
    return IDCANCEL;
}

void CMessageBox::SetAutoAskAnswer(int nAnswer)
{
    g_nAutoAskAnswer = nAnswer;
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
