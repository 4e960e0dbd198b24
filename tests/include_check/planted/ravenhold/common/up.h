#include "ravenhold/common/attempt.h"
#include "ravenhold/ui/ui_port.h"
