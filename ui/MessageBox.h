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

    static void SetAutoAnswer(bool bOn);
    static const std::vector<Record>& Shown();
    static void ClearShown();
};
