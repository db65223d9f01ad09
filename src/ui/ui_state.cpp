/*
 * Defines the meter flag and a constant title text.
 */
#include "ui/ui.h"

bool meter_visible;
const char SFX_TITLE_TEXT[] = "Tarvik Self-Extractor";
