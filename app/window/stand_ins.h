// app/window/stand_ins.h
// The window's stand-ins for neighbours not built yet, one header per owner.
#pragma once

#include "app/window/stand_ins_settings.h"
