#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/step_table.h"
