// app/shell/look/look.h
// The program's look without its windows: colours and palette, interface font, Chinese standard buttons, the
// wheel guard; all a launcher's message box needs, over the platform layer and Qt Widgets alone.
#pragma once

#include "app/shell/look/box_style.h"
#include "app/shell/look/input_guard.h"
#include "app/shell/look/localization.h"
#include "app/shell/look/ui_style.h"
