#pragma once

#include <QGroupBox>

// A group box whose frame line runs through the middle of its title, the title breaking the line, as
// dialog group boxes look. Qt's styles put the title above the frame instead; the frame and the title
// are still the style's own, only the frame's top edge moves up to the title's centre. The box keeps its
// geometry, so nothing placed inside or around it moves.
class CGroupBox : public QGroupBox
{
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
};
