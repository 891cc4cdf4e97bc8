// app/scale/scale.h
// Scale checks and repair: diagnostics, the scale dialog and workbench, manual scale correction.
#pragma once
