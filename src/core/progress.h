// What the engine shows while it unpacks: the meter's percentage and the status line.
// ui/progress_win32.cpp draws them in the main dialog; in the host build
// ui/progress_host.cpp records them for the tests.
#pragma once
#include <stdint.h>

// The percentage the meter shows, or -1 while it is hidden and the status line shows.
int32_t progress_shown();
// Moves a shown meter to percent and marks it for repainting; nothing while it is hidden.
void progress_show(uint16_t percent);
// Puts text into the status line and marks it for repainting, unless the meter has
// taken the status line's place.
void progress_status(const char* text);
// Repaints now what is marked (the run keeps the thread busy between looks at the queue).
void progress_repaint();
