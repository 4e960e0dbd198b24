#include "ravenhold/program.h"
#include "ravenhold/startup/host_version.h"
