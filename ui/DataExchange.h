#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "core/base/Types.h"
#include "ui/Dialog.h"

class QWidget;

using BYTE = std::uint8_t;

// One data exchange between a dialog's members and its controls. Saving (reading the controls) stops at
// the first field that fails: the user is told why, the field gets the focus with its text selected,
// and every exchange call after it does nothing, so later members keep their values.
class CDataExchange
{
public:
    CDataExchange(CDialog* pDlg, BOOL bSaveAndValidate) : m_pDlg(pDlg), m_bSaveAndValidate(bSaveAndValidate) {}

    BOOL SaveAndValidate() const { return m_bSaveAndValidate; }
    bool Failed() const { return m_bFailed; }
    CDialog* Dialog() const { return m_pDlg; }

    // The control an exchange call works on; also the one a following range check reports on.
    // Null once the exchange has failed.
    QWidget* PrepareCtrl(int nId);
    // Shows strMessage, focuses the last prepared control and ends the exchange.
    void Fail(const QString& strMessage);

private:
    CDialog* m_pDlg;
    BOOL m_bSaveAndValidate;
    bool m_bFailed = false;
    QWidget* m_pLastCtrl = nullptr;
};

// The conversions of text fields. Reading an unsigned number skips blanks and tabs around the digits;
// an empty text, a sign or any other character fails; a number beyond 32 bits is read as the largest
// 32-bit value. A byte field fails above 255.
bool ParseUnsigned(const QString& strText, UINT* pnValue);

void DDX_Text(CDataExchange* pDX, int nId, UINT& nValue);
void DDX_Text(CDataExchange* pDX, int nId, BYTE& byValue);
void DDX_Text(CDataExchange* pDX, int nId, QString& strValue);
void DDX_Text(CDataExchange* pDX, int nId, std::string& strValue); // UTF-8
// Check boxes: 0 clear, 1 ticked, 2 undetermined; a value outside 0..2 is shown as clear.
void DDX_Check(CDataExchange* pDX, int nId, BOOL& bValue);
// Binds a member pointer to the control nId (of type T) at every exchange.
template <class T>
void DDX_Control(CDataExchange* pDX, int nId, T*& pCtrl);

// Range checks of the value just exchanged; only while saving.
void DDV_MinMaxUInt(CDataExchange* pDX, UINT nValue, UINT nMin, UINT nMax);
void DDV_MinMaxByte(CDataExchange* pDX, BYTE byValue, BYTE byMin, BYTE byMax);

// The texts the exchange tells the user.
QString ParseUIntMessage();                         // "Veuillez entrer un entier positif."
QString ParseByteMessage();                         // "Veuillez entrer un entier compris entre 0 et 255."
QString RangeMessage(unsigned nMin, unsigned nMax); // "Tapez un nombre entier compris entre %1 et %2."

template <class T>
void DDX_Control(CDataExchange* pDX, int nId, T*& pCtrl)
{
    if (pDX->Failed())
        return;
    pCtrl = pDX->Dialog()->template DlgItem<T>(nId);
}
