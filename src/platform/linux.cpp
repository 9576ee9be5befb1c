// Linux backend of the platform layer (filled in with the core).
#include "platform/platform.h"
