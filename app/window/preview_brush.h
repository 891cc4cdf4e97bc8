// app/window/preview_brush.h
// The canvas backdrop behind a view.
#pragma once

#include <QBrush>

#include <string_view>

namespace korvex::window {

// The canvas backdrop of a background key: a light checkerboard for "transparent", else the key's solid colour.
// Fails as background_color does for an unknown key.
QBrush preview_brush(std::string_view key);

}  // namespace korvex::window
