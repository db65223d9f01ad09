/*
 * Defines meter_visible, which sends progress to the meter, not the status line.
 */
#include "ui/ui.h"

bool meter_visible;
