#include "ravenhold/program.h"
#include "ravenhold/backup/run_context.h"
