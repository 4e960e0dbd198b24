#include "ravenhold/ui/ui_port.h"
#include "ravenhold/common/attempt.h"
