// Command-line switches: -info, QUIET, AUTO and NOAUTO, each a word of its own.
#pragma once

// The command line after the program name: after a quoted name it starts right after
// the closing quote (normally at the blank before the arguments), after an unquoted one
// right after the first blank; nothing else is skipped. Points into line.
char* command_tail(char* line);
// True when "-info" (case-sensitive) is a word of tail: blanks or the ends of the tail on
// both sides, outside double quotes. Inside a folder name or a longer word it is text.
bool find_info_switch(const char* tail);
// True when the switch words of tail hold QUIET: no window and no box for the whole run.
bool find_quiet_switch(const char* tail);
// Applies the switch words of tail to session.unattended and session.destination;
// upper-cases each switch word in place.
void parse_switches(char* tail);
