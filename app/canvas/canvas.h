// app/canvas/canvas.h
// Canvas navigation and selection shared by the editing canvases.
#pragma once

#include "app/canvas/canvas_navigation.h"
#include "app/canvas/precision_navigation.h"
#include "app/canvas/raster_item.h"
#include "app/canvas/selection_frame.h"
