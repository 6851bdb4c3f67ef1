/*
 * Builds the program's icon from its embedded 16 and 32 pixel images.
 */
#include "ui/ProgramIcon.h"

QIcon ProgramIcon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/glimmerwhisk/icon-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/glimmerwhisk/icon-32.png"), QSize(32, 32));
    return icon;
}
