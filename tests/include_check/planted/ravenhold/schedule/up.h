#pragma once
// Planted: the scheduler window may not know the main window that opens it.
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/startup/main_form.h"
