#include "app/window/job_report.h"

#include "app/model/text.h"

namespace korvex::window {
namespace {

bool holds_ideograph(const std::string& text)
{
    // U+4E00..U+9FFF are the three-byte sequences E4 B8 80 .. E9 BF BF.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if ((b0 & 0xF0) != 0xE0)
            continue;
        const unsigned cp = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        if (cp >= 0x4E00 && cp <= 0x9FFF)
            return true;
    }
    return false;
}

}  // namespace

std::string failure_box_text(const std::string& report)
{
    const std::string trimmed = model::trim_text(report);
    const auto line_start = trimmed.rfind('\n');
    const std::string detail = line_start == std::string::npos ? trimmed : trimmed.substr(line_start + 1);
    std::string reason;
    const auto colon = detail.find(':');
    if (colon != std::string::npos)
        reason = model::trim_text(detail.substr(colon + 1));
    if (reason.empty())
        reason = detail;
    return holds_ideograph(reason) ? reason : FALLBACK_REASON;
}

int progress_percent(int step, int total)
{
    if (total == 0)
        return -1;
    return static_cast<int>(model::round_half_even(100.0 * step / total));
}

}  // namespace korvex::window
