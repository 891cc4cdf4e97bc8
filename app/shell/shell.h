// app/shell/shell.h
// Theme, help and window services, diagnostics, support and updates.
#pragma once
