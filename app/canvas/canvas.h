// app/canvas/canvas.h
// Canvas navigation and selection shared by the editing canvases.
#pragma once
