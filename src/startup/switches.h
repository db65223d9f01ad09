// Command-line switches: -info, and AUTO or NOAUTO after a hyphen or a slash.
#pragma once

// The command line after the program name: after a quoted name it starts right after
// the closing quote (normally at the blank before the arguments), after an unquoted one
// right after the first blank; nothing else is skipped. Points into line.
char* command_tail(char* line);
// True when the five bytes "-info" occur anywhere in tail (case-sensitive).
bool find_info_switch(const char* tail);
// Applies the first switch of tail to session.unattended and session.destination;
// upper-cases the switch token in place.
void parse_switches(char* tail);
