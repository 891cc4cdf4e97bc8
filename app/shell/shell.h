// app/shell/shell.h
// Theme, help and window services, diagnostics, support and updates.
#pragma once

#include "app/shell/look/look.h"

#include "app/shell/appearance_theme.h"
#include "app/shell/dialog_style.h"
#include "app/shell/help_ui.h"
#include "app/shell/presentation.h"
#include "app/shell/program_identity.h"
#include "app/shell/progress_ui.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "app/shell/tool_cursors.h"
#include "app/shell/tooltip_ui.h"
#include "app/shell/window_state.h"

#include "app/shell/about_dialog.h"
#include "app/shell/diagnostic_bundle.h"
#include "app/shell/diagnostic_hooks.h"
#include "app/shell/diagnostics.h"
#include "app/shell/external_links.h"
#include "app/shell/feedback_dialog.h"
#include "app/shell/guarded_application.h"
#include "app/shell/redaction.h"
#include "app/shell/support_contacts.h"
#include "app/shell/support_ui.h"
#include "app/shell/update_dialog.h"
#include "app/shell/updates.h"
