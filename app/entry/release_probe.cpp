/*
 * Runs the two checks it is handed, the system first and the run-time libraries second, and turns
 * the outcome into one message box and an exit status. A throw from either check lands in the same
 * handler, which logs the whole report and shows only its tail.
 */
#include "app/entry/release_probe.h"

#include "app/entry/identity/build_config.h"
#include "app/shell/diagnostics.h"
#include "app/entry/startup_checks.h"
#include "platform/errors.h"
#include "platform/message_box.h"

namespace korvex::entry {

DiagnoseChecks default_diagnose_checks()
{
    // check_qt_runtime is overloaded, so its bare name could not initialise a std::function; the
    // lambda picks the overload without arguments.
    return {ensure_supported_system, [] { return check_qt_runtime(); }, shell::record_error};
}

std::string last_code_points(const std::string& text, std::size_t count)
{
    std::size_t start = text.size();
    for (std::size_t seen = 0; start > 0 && seen < count; ++seen) {
        --start;
        // Stepping back over 10xxxxxx bytes keeps the cut on a lead byte: for "a澜" (4 bytes) and
        // count 1, start goes 4, 3, 2, 1 and the three bytes of 澜 are returned.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)  // continuation byte
            --start;
    }
    return text.substr(start);
}

int run_diagnose(const DiagnoseChecks& checks)
{
    try {
        checks.ensure_supported();
        const std::string qt_version = checks.check_runtime();
        // Still inside the try: if showing this box throws, the run counts as failed and returns
        // 1.
        platform::show_message_box("澜绘通 " + display_version() + " · 运行诊断",
                                   "基本运行库检查通过（Qt " + qt_version + "）。", platform::MessageIcon::Information);
        return 0;
    } catch (...) {
        // The box ends with the end of the report, so the failure's kind and message show even when cut.
        const std::string report = error_report(std::current_exception());
        checks.record_error(report, "运行诊断失败");
        platform::show_message_box(DIAGNOSE_FAILED_TITLE,
                                   std::string(DIAGNOSE_FAILED) + "\n" + last_code_points(report, DIAGNOSE_REPORT_TAIL),
                                   platform::MessageIcon::Critical);
        return 1;
    }
}

}  // namespace korvex::entry
