// Field conversions and range checks. The messages are the exchange's own French texts, shown as they
// stand; a range message names the bounds in decimal.
#include "ui/DataExchange.h"

#include <QCheckBox>
#include <QLineEdit>
#include <limits>

#include "ui/MessageBox.h"

namespace {

// ParseUnsigned accepts anything up to the UINT maximum, so the byte overload of DDX_Text enforces
// this bound itself.
constexpr UINT BYTE_MAX_VALUE = 255;

// Only space and tab count as blanks: a newline or any other whitespace around the digits makes
// the parse fail.
bool IsBlank(QChar ch)
{
    return ch == QLatin1Char(' ') || ch == QLatin1Char('\t');
}

// Only a QLineEdit has text here; any other control reads as empty, which ParseUnsigned then
// rejects.
QString EditText(QWidget* pCtrl)
{
    if (auto* pEdit = qobject_cast<QLineEdit*>(pCtrl))
        return pEdit->text();
    return {};
}

// Writing to a control that is not a QLineEdit does nothing.
void SetEditText(QWidget* pCtrl, const QString& strText)
{
    if (auto* pEdit = qobject_cast<QLineEdit*>(pCtrl))
        pEdit->setText(strText);
}

} // namespace

QString ParseUIntMessage()
{
    return QStringLiteral("Veuillez entrer un entier positif.");
}

QString ParseByteMessage()
{
    return QStringLiteral("Veuillez entrer un entier compris entre 0 et 255.");
}

QString RangeMessage(unsigned nMin, unsigned nMax)
{
    return QStringLiteral("Tapez un nombre entier compris entre %1 et %2.").arg(nMin).arg(nMax);
}

bool ParseUnsigned(const QString& strText, UINT* pnValue)
{
    qsizetype i = 0;
    const qsizetype nLen = strText.size();
    while (i < nLen && IsBlank(strText[i]))
        ++i;
    const qsizetype nFirstDigit = i;
    unsigned long long nValue = 0;
    while (i < nLen && strText[i] >= QLatin1Char('0') && strText[i] <= QLatin1Char('9')) {
        // Saturating at the maximum plus one keeps the next multiply by 10 far below the unsigned
        // long long limit, however many digits follow; "99999999999" ends clipped to the UINT
        // maximum.
        nValue = nValue * 10 + static_cast<unsigned>(strText[i].unicode() - '0');
        if (nValue > std::numeric_limits<UINT>::max())
            nValue = static_cast<unsigned long long>(std::numeric_limits<UINT>::max()) + 1; // stays saturated
        ++i;
    }
    // No digits at all fails: an empty text, only blanks, or a leading sign such as "-3" or "+3".
    if (i == nFirstDigit)
        return false;
    while (i < nLen && IsBlank(strText[i]))
        ++i;
    // Anything left after the trailing blanks fails, so "12a" and "1 2" are refused.
    if (i != nLen)
        return false;
    *pnValue = nValue > std::numeric_limits<UINT>::max() ? std::numeric_limits<UINT>::max() : static_cast<UINT>(nValue);
    return true;
}

QWidget* CDataExchange::PrepareCtrl(int nId)
{
    // Once failed, returning null makes every later exchange call return early, leaving its member
    // unchanged.
    if (m_bFailed)
        return nullptr;
    m_pLastCtrl = m_pDlg->GetDlgItem(nId);
    Q_ASSERT(m_pLastCtrl != nullptr);
    return m_pLastCtrl;
}

void CDataExchange::Fail(const QString& strMessage)
{
    // The flag goes up first; the focus then goes to the control last prepared, which is also the
    // one a following range check reports on.
    m_bFailed = true;
    CMessageBox::Show(strMessage, m_pDlg);
    if (m_pLastCtrl != nullptr)
        m_pDlg->GotoDlgCtrl(m_pLastCtrl);
}

void DDX_Text(CDataExchange* pDX, int nId, UINT& nValue)
{
    QWidget* pCtrl = pDX->PrepareCtrl(nId);
    if (pCtrl == nullptr)
        return;
    if (!pDX->SaveAndValidate()) {
        SetEditText(pCtrl, QString::number(nValue));
        return;
    }
    UINT nRead = 0;
    // A failed parse leaves nValue as it was.
    if (!ParseUnsigned(EditText(pCtrl), &nRead)) {
        pDX->Fail(ParseUIntMessage());
        return;
    }
    nValue = nRead;
}

void DDX_Text(CDataExchange* pDX, int nId, BYTE& byValue)
{
    QWidget* pCtrl = pDX->PrepareCtrl(nId);
    if (pCtrl == nullptr)
        return;
    if (!pDX->SaveAndValidate()) {
        SetEditText(pCtrl, QString::number(byValue));
        return;
    }
    UINT nRead = 0;
    // "300" parses to 300 but fails here with the byte message, before any DDV_MinMaxByte range
    // check could run.
    if (!ParseUnsigned(EditText(pCtrl), &nRead) || nRead > BYTE_MAX_VALUE) {
        pDX->Fail(ParseByteMessage());
        return;
    }
    byValue = static_cast<BYTE>(nRead);
}

void DDX_Text(CDataExchange* pDX, int nId, QString& strValue)
{
    QWidget* pCtrl = pDX->PrepareCtrl(nId);
    if (pCtrl == nullptr)
        return;
    if (pDX->SaveAndValidate())
        strValue = EditText(pCtrl);
    else
        SetEditText(pCtrl, strValue);
}

void DDX_Text(CDataExchange* pDX, int nId, std::string& strValue)
{
    QString strText = QString::fromStdString(strValue);
    DDX_Text(pDX, nId, strText);
    // A failed exchange leaves strValue untouched rather than copying the unchanged round-tripped
    // text back.
    if (pDX->SaveAndValidate() && !pDX->Failed())
        strValue = strText.toStdString();
}

void DDX_Check(CDataExchange* pDX, int nId, BOOL& bValue)
{
    auto* pCheck = qobject_cast<QCheckBox*>(pDX->PrepareCtrl(nId));
    if (pCheck == nullptr)
        return;
    if (pDX->SaveAndValidate()) {
        // A partially checked box is saved as 2.
        switch (pCheck->checkState()) {
        case Qt::Checked:
            bValue = 1;
            break;
        case Qt::PartiallyChecked:
            bValue = 2;
            break;
        default:
            bValue = 0;
            break;
        }
        return;
    }
    // An out-of-range value such as 5 is rewritten to 0 in the member itself, then shown as clear.
    if (bValue < 0 || bValue > 2)
        bValue = 0;
    if (bValue == 2)
        pCheck->setTristate(true);
    pCheck->setCheckState(bValue == 2 ? Qt::PartiallyChecked : bValue == 1 ? Qt::Checked : Qt::Unchecked);
}

void DDV_MinMaxUInt(CDataExchange* pDX, UINT nValue, UINT nMin, UINT nMax)
{
    // Skipped when loading and after a failed parse, so the user sees one message per failure;
    // with nMin 1, nMax 10 and 11 typed, the message names 1 and 10.
    if (!pDX->SaveAndValidate() || pDX->Failed())
        return;
    if (nValue < nMin || nValue > nMax)
        pDX->Fail(RangeMessage(nMin, nMax));
}

void DDV_MinMaxByte(CDataExchange* pDX, BYTE byValue, BYTE byMin, BYTE byMax)
{
    if (!pDX->SaveAndValidate() || pDX->Failed())
        return;
    if (byValue < byMin || byValue > byMax)
        pDX->Fail(RangeMessage(byMin, byMax));
}
