// Command-line switches: -info, and AUTO or NOAUTO after a hyphen or a slash.
#pragma once

// True when the five bytes "-info" occur anywhere in tail (case-sensitive).
bool find_info_switch(const char* tail);
// Applies the first switch of tail to session.unattended and session.destination;
// upper-cases the switch token in place.
void parse_switches(char* tail);
