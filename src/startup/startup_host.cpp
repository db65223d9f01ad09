/*
 * Records each platform call's name in platform_record.calls in call order; the dialog call also
 * runs the test's on_dialog action and always reports success.
 */
#include "startup/startup_host.h"

#include "startup/startup.h"

PlatformRecord platform_record;

void platform_start() { platform_record.calls.push_back("start"); }
void platform_register_classes() { platform_record.calls.push_back("classes"); }
bool platform_run_dialog() {
    platform_record.calls.push_back("dialog");
    if (platform_record.on_dialog) platform_record.on_dialog();
    return true;
}
void platform_end() { platform_record.calls.push_back("end"); }
