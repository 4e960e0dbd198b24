#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/program.h"
