#pragma once

// A port on 127.0.0.1 that was free a moment ago (0 when none could be had). Another process may take
// it before it is used; whoever listens on it retries with another port when its start fails.
unsigned short FindFreePort();
