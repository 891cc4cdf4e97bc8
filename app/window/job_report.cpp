/*
 * Turns a failure sentence and step counts into what the runner shows.
 */
#include "app/window/job_report.h"

#include "app/model/text.h"

namespace korvex::window {

std::string failure_box_text(const std::string& sentence, bool user_error)
{
    const std::string reason = model::trim_text(sentence);
    return user_error && !reason.empty() ? reason : FALLBACK_REASON;
}

int progress_percent(int step, int total)
{
    if (total == 0)
        return -1;
    // 100.0 keeps the arithmetic floating-point, so the fraction survives until rounding.
    return static_cast<int>(model::round_half_even(100.0 * step / total));
}

}  // namespace korvex::window
