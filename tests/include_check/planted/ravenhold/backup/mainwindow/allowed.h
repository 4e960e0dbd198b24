#include "ravenhold/backup/run_context.h"
#include "ravenhold/program.h"
