#include "core/paths.h"
#include "ui/ui.h"
