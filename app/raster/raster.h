// app/raster/raster.h
// Pixel work on a view's image: repair, backgrounds, cut-out, perspective, pen.
#pragma once
