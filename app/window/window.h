// app/window/window.h
// The main window: frame, background jobs, layout, view list, import and export commands, editing commands.
#pragma once
