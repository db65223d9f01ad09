// Steps of the error and path code that the tests call one by one.
#pragma once

// Processes the thread's pending messages; true when the user asked to abort and said Yes.
bool poll_messages();
// Removes one final backslash unless it follows a backslash or a colon, or the text has
// at most two bytes.
void trim_trailing_backslash(char* text);
