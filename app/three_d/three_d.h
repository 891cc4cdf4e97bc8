// app/three_d/three_d.h
// 3D models: reading, the model worker and mesh cache, parts and appearance, rendering, six views, viewport;
// the main window's background view previews, their bounded cache and the shared preview thread registry.
#pragma once
