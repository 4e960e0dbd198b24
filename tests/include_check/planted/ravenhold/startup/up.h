#include "ravenhold/backup/run_context.h"
#include "ravenhold/startup/probes.h"
