// app/scale/scale.h
// Scale checks and repair: diagnostics, the scale dialog and workbench, manual scale correction.
#pragma once
#include "app/scale/manual_canvas.h"
#include "app/scale/manual_canvas_geometry.h"
#include "app/scale/manual_ruler.h"
