#pragma once
// Wrong way: the certificate module lies below start-up.
#include "ravenhold/startup/main_form.h"
// Allowed: the log lies below it.
#include "ravenhold/log/backup_log.h"
