// app/window/window.h
// The main window: frame, background jobs, layout, view list, import and export commands, editing commands.
#pragma once

#include "app/window/compact_layout.h"
#include "app/window/gui_entry.h"
#include "app/window/job_report.h"
#include "app/window/job_runner.h"
#include "app/window/main_window.h"
#include "app/window/widget_helpers.h"
