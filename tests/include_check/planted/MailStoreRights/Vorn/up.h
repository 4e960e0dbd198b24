#include "ravenhold/log/backup_log.h"
