#pragma once

#include "ui/res/DialogTemplate.h"

// One accessor per dialog of the program. Each returns the same static template on every call.
const DialogTemplate& MainDialogTemplate();     // IDD_MAIN
const DialogTemplate& StartDialogTemplate();    // IDD_START
const DialogTemplate& AboutDialogTemplate();    // IDD_ABOUTBOX
const DialogTemplate& SettingsDialogTemplate(); // IDD_SETTINGS
const DialogTemplate& AddHostDialogTemplate();  // IDD_ADD_HOST
const DialogTemplate& AddTagDialogTemplate();   // IDD_ADD_TAG
