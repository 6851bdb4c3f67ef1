#include "ui/GroupBox.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QStyleOptionGroupBox>
#include <QStylePainter>

namespace {

// How far below the top of its rectangle the style draws a group box frame's top line. Styles keep room
// for the title inside the frame primitive itself, by an amount they do not publish, so it is measured:
// the frame is drawn once off screen and the first row it touches, down the middle, is the line.
int FrameLineDrop(const QStyle* pStyle, const QStyleOptionFrame& frame, const QWidget* pWidget)
{
    QImage image(frame.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QStyleOptionFrame atOrigin = frame;
    atOrigin.rect.moveTo(0, 0);
    {
        QPainter painter(&image);
        pStyle->drawPrimitive(QStyle::PE_FrameGroupBox, &atOrigin, &painter, pWidget);
    }
    const int x = image.width() / 2;
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(image.pixel(x, y)) != 0)
            return y;
    }
    return 0;
}

} // namespace

void CGroupBox::paintEvent(QPaintEvent* pEvent)
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // Without a title there is no line to break, and a check box title is left as the style lays it out.
    if (option.text.isEmpty() || isCheckable()) {
        QGroupBox::paintEvent(pEvent);
        return;
    }
    const QStyle* pStyle = style();
    const QRect rcStyleLabel = pStyle->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    // The title stands a character in from the corner, so the corner and the start of the line show.
    const int nIndent = fontMetrics().averageCharWidth();
    const QRect rcLabel = rcStyleLabel.translated(nIndent, 0);
    QStyleOptionFrame frame;
    frame.QStyleOption::operator=(option);
    frame.features = option.features;
    frame.lineWidth = option.lineWidth;
    frame.midLineWidth = option.midLineWidth;
    frame.rect = pStyle->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, this);
    // Raise the frame so its top line runs through the middle of the title; its other edges stay put.
    frame.rect.setTop(rcLabel.center().y() - FrameLineDrop(pStyle, frame, this));

    QStylePainter painter(this);
    // The line stops a little short of the title on either side, so the letters do not touch it.
    const int nGap = fontMetrics().horizontalAdvance(QLatin1Char(' ')) / 2;
    painter.save();
    painter.setClipRegion(QRegion(rect()) - QRegion(rcLabel.adjusted(-nGap, 0, nGap, 0)));
    painter.drawPrimitive(QStyle::PE_FrameGroupBox, frame);
    painter.restore();

    // The title as the style draws it, in its face and colour, with the frame left out.
    option.subControls = QStyle::SC_GroupBoxLabel;
    painter.translate(nIndent, 0);
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
}
