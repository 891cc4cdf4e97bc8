// app/entry/entry.h
// Process modes and start-up: the runtime's sub-commands, GUI start, locks and checks.
#pragma once

#include "app/entry/application_lifecycle.h"
#include "app/entry/identity/identity.h"
#include "app/entry/native_entry.h"
#include "app/entry/release_probe.h"
#include "app/entry/run.h"
#include "app/entry/startup_checks.h"
