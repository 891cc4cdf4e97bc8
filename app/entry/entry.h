// app/entry/entry.h
// Process modes and start-up: the runtime's sub-commands, GUI start, locks and checks.
#pragma once
