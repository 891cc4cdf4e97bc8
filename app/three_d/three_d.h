// app/three_d/three_d.h
// 3D models: reading, the model worker and mesh cache, parts and appearance, rendering, six views, viewport.
#pragma once
