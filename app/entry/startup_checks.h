// app/entry/startup_checks.h
// What the runtime checks before it relies on the system: a 64-bit process and a Qt run-time library no older
// than the one it was built against, and whether its run-time components load.
#pragma once

#include "platform/errors.h"

#include <optional>
#include <string>
#include <vector>

namespace korvex::entry {

// A refused system; the message is the three-line user text that start-up and the diagnose mode show.
class RuntimeCompatibilityError : public UserError {
public:
    using UserError::UserError;
};

struct QtVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const QtVersion&) const = default;
};

struct SystemFacts {
    QtVersion qt;         // of the Qt library the process has loaded
    int pointer_bits = 0; // width of a native pointer of the running process
};

QtVersion built_qt_version();  // the Qt this program was compiled against: the oldest it accepts
SystemFacts read_system_facts();

// "6.4.2" -> {6, 4, 2}; missing or unreadable parts count as 0.
QtVersion parse_qt_version(const std::string& text);

// The refusal's message for these facts, or nullopt when the system is supported.
std::optional<std::string> compatibility_refusal(const SystemFacts& facts, const QtVersion& oldest);

// Reads the facts anew on each call; throws RuntimeCompatibilityError. Logs and shows nothing.
void ensure_supported_system();

// A library the runtime's tools need, loaded by the name the dynamic loader knows it.
struct RuntimeComponent {
    std::string role;    // "数组运算", "Qt Core"
    std::string soname;  // "libopencv_core.so.406"
};

// The array and image components first, then Qt Core, Gui and Widgets.
const std::vector<RuntimeComponent>& runtime_components();

// Loads each component in order (one already loaded is not loaded again) and returns qVersion(). The first that
// fails stops the check with a UserError carrying the loader's own message; the ones before it stay loaded.
std::string check_qt_runtime();
std::string check_qt_runtime(const std::vector<RuntimeComponent>& components);

}  // namespace korvex::entry
