#include "codec/inflate.h"
#include "gen/message_ids.h"
