#include "core/paths.h"
#include "sys/sys.h"
