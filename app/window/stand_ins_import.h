// app/window/stand_ins_import.h
// Stand-in until the DWG converter choice is built: it keeps the interface the import flow uses, no more.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace korvex::window {

// Stand-in until the DWG converters are built: the converter stored under "oda_converter" (settings "CAD") or
// found on the PATH, else a box that lets the user pick one (stored) or cancel. No value: the user was told why.
std::optional<std::string> ensure_converter_ui(QWidget* parent);

}  // namespace korvex::window
