// app/window/gui_entry.h
// The GUI entry: makes the Qt application, shows the main window and runs the event loop.
#pragma once

namespace korvex::window {

// Returns the event loop's exit code. Catches nothing: its caller reports start-up failures.
int main(int& argc, char** argv);

}  // namespace korvex::window
