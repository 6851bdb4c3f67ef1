#pragma once

#include "ui/res/DialogTemplate.h"

// One accessor per dialog of the program. Each returns the same static template on every call.
const DialogTemplate& MainDialogTemplate();     // IDD_MAIN
const DialogTemplate& StartDialogTemplate();    // IDD_START
const DialogTemplate& AboutDialogTemplate();    // IDD_ABOUTBOX
const DialogTemplate& SettingsDialogTemplate(); // IDD_SETTINGS
// IDD_SETTINGS in the browsers' modes: the same controls, the tag list shorter to make room for what Text
// Only blanks, "Load this file at every start" and a Pass-Through page.
const DialogTemplate& BrowsersSettingsDialogTemplate();
const DialogTemplate& AddHostDialogTemplate(); // IDD_ADD_HOST
const DialogTemplate& AddTagDialogTemplate();  // IDD_ADD_TAG
