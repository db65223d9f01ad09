// Opening the program's own file in the archiver, found through its registered command.
#pragma once

// True when the archiver was started; false when it is not installed (a message says
// so), Shift is held down, or it could not be started.
bool launch_archiver();
