#include "app/window/job_report.h"

#include "app/model/text.h"

namespace korvex::window {

std::string failure_box_text(const std::string& report, bool user_error)
{
    if (!user_error)
        return FALLBACK_REASON;
    const std::string trimmed = model::trim_text(report);
    const auto line_start = trimmed.rfind('\n');
    const std::string detail = line_start == std::string::npos ? trimmed : trimmed.substr(line_start + 1);
    std::string reason;
    const auto colon = detail.find(':');
    if (colon != std::string::npos)
        reason = model::trim_text(detail.substr(colon + 1));
    if (reason.empty())
        reason = detail;
    return model::holds_ideograph(reason) ? reason : FALLBACK_REASON;
}

int progress_percent(int step, int total)
{
    if (total == 0)
        return -1;
    return static_cast<int>(model::round_half_even(100.0 * step / total));
}

}  // namespace korvex::window
