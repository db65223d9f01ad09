// The platform calls of start-up, recorded for the host tests. Host build only.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct PlatformRecord {
    std::vector<std::string> calls;   // "start", "classes", "dialog", "end", in order
    // What the user does while the main dialog is open (nothing by default).
    std::function<void()> on_dialog;
};

extern PlatformRecord platform_record;
