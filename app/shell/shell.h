// app/shell/shell.h
// Theme, help and window services, diagnostics, support and updates.
#pragma once

#include "app/shell/appearance_theme.h"
#include "app/shell/dialog_style.h"
#include "app/shell/help_ui.h"
#include "app/shell/input_guard.h"
#include "app/shell/localization.h"
#include "app/shell/presentation.h"
#include "app/shell/program_identity.h"
#include "app/shell/progress_ui.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "app/shell/tool_cursors.h"
#include "app/shell/tooltip_ui.h"
#include "app/shell/ui_style.h"
#include "app/shell/window_state.h"
