// The steps of start-up that the tests call one by one.
#pragma once

// Replaces the last component of path by its long form when the file is found.
void use_long_module_name(char* path);
// Opens and checks the own file, allocates the work buffers, unpacks the catalogue and
// reads the header block. Completes or leaves through abort_run.
void sfx_load();
