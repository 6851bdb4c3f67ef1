#pragma once

// What every UI test includes: GoogleTest, QtTest's event helpers, printers that show Qt values in
// failure messages, a bounded wait that keeps the event loop running, and the fixtures. The tests run
// under the one Qt main (UiTestMain.cpp).

#include <QApplication>
#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QtTest>
#include <gtest/gtest.h>
#include <ostream>

#include "ui/Dialog.h"
#include "ui/MessageBox.h"
#include "ui/res/resource.h"

inline void PrintTo(const QString& str, std::ostream* pOut)
{
    *pOut << '"' << str.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* pOut)
{
    *pOut << testing::PrintToString(bytes.toStdString());
}

inline void PrintTo(const QStringList& lst, std::ostream* pOut)
{
    *pOut << '{';
    for (qsizetype i = 0; i < lst.size(); ++i) {
        *pOut << (i == 0 ? "" : ", ");
        PrintTo(lst[i], pOut);
    }
    *pOut << '}';
}

inline void PrintTo(const QPoint& pt, std::ostream* pOut)
{
    *pOut << '(' << pt.x() << ", " << pt.y() << ')';
}

inline void PrintTo(const QSize& size, std::ostream* pOut)
{
    *pOut << size.width() << 'x' << size.height();
}

inline void PrintTo(const QRect& rc, std::ostream* pOut)
{
    *pOut << '(' << rc.x() << ", " << rc.y() << ", " << rc.width() << 'x' << rc.height() << ')';
}

// Runs the event loop until pred() holds or nTimeoutMs passes; returns pred().
template <class Pred>
bool WaitUntil(Pred pred, int nTimeoutMs = 5000)
{
    return QTest::qWaitFor(pred, nTimeoutMs);
}

// The base of the UI test fixtures. EachRow runs one check over a table of cases, each row under its
// name (row.pszName): a failed ASSERT ends only its row, and the fixture's TearDown and SetUp run
// between rows as they run between tests, so every row starts from the same state.
class UiTest : public testing::Test
{
protected:
    template <class Row, size_t N, class Check>
    void EachRow(const Row (&rows)[N], Check check)
    {
        for (size_t i = 0; i < N; ++i) {
            if (i > 0) {
                TearDown();
                SetUp();
            }
            SCOPED_TRACE(rows[i].pszName);
            check(rows[i]);
        }
    }
};

// The fixture of tests that open dialogs and the main window. The dialog framework keeps its state in
// statics that outlive a test (the boxes shown, whether they are answered at once, the main window,
// a quit request), so every test, and every row of EachRow, starts from the same: no box recorded,
// boxes answered without a window, no main window, no quit requested. A test that wants a real box
// turns SetAutoAnswer off itself.
class DialogTest : public UiTest
{
protected:
    void SetUp() override
    {
        CMessageBox::ClearShown();
        CMessageBox::SetAutoAnswer(true);
        CMessageBox::SetAutoAskAnswer(IDNO);
        CDialog::SetMainWindow(nullptr);
        CDialog::ResetQuitRequest();
    }
};
