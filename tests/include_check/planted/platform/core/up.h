#include "ravenhold/program.h"
