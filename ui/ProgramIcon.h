#pragma once

#include <QIcon>

// The program icon IDR_MAINFRAME, with its 16 and 32 pixel images.
QIcon ProgramIcon();
