#include "ravenhold/program.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
