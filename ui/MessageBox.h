#pragma once

#include <QString>
#include <vector>

class QWidget;

// Every message box of the program: an OK button and the exclamation icon, titled with the program's
// name (the program file's name without extension) unless a caption is given. Modal over pOwner, or over
// the main window when pOwner is null.
//
// Test seam: with SetAutoAnswer on, every box is answered at once without opening a window; every box
// asked for, shown or answered, is recorded in Shown().
class CMessageBox
{
public:
    struct Record
    {
        QString strText;
        QString strCaption;
    };

    // Returns the button that closed the box: IDOK.
    static int Show(const QString& strText, QWidget* pOwner = nullptr, const QString& strCaption = {});

    // A question: IDYES for the button strYes, IDNO for strNo (none when it is empty), IDCANCEL for Cancel
    // or Escape. Auto-answered with SetAutoAskAnswer's answer, IDNO unless set: the answer that keeps
    // what the person typed.
    static int Ask(const QString& strText, const QString& strYes, const QString& strNo, QWidget* pOwner = nullptr);

    static void SetAutoAnswer(bool bOn);
    static void SetAutoAskAnswer(int nAnswer);
    static const std::vector<Record>& Shown();
    static void ClearShown();
};
