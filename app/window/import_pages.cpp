/*
 * Cuts the answer at commas, then each part at dashes, and expands the resulting numbers into page
 * indices. Every piece of a part is parsed before its ends are compared, so a bad piece is refused
 * even in a part that would give nothing.
 */
#include "app/window/import_pages.h"

#include "app/model/text.h"
#include "platform/errors.h"

#include <algorithm>
#include <string>

namespace korvex::window {
namespace {

// Keeps empty pieces, so the result is never empty and front() and back() on it are valid; "1,,3"
// gives "1", "" and "3".
std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// A whole page number with white space around it allowed; anything else is refused with the piece itself.
long long page_number(const std::string& raw)
{
    const std::string piece = model::trim_text(raw);
    // A lone "+" is not skipped, so the digit loop refuses it.
    std::size_t i = piece.size() > 1 && piece[0] == '+' ? 1 : 0;
    if (i == piece.size())
        throw UserError("页码“" + raw + "”不是整数");
    long long value = 0;
    for (; i < piece.size(); ++i) {
        if (piece[i] < '0' || piece[i] > '9')
            throw UserError("页码“" + raw + "”不是整数");
        // Capping at each step keeps a long run of digits from overflowing.
        value = std::min(value * 10 + (piece[i] - '0'), 1'000'000'000'000LL);  // far above any page count
    }
    return value;
}

}  // namespace

std::optional<std::vector<int>> parse_page_choice(std::string_view answer, int page_count)
{
    const std::string text = model::trim_text(answer);
    if (text.empty())
        return std::nullopt;
    std::vector<int> pages;
    for (const std::string& part : split(text, ',')) {
        const std::vector<std::string> pieces = split(model::trim_text(part), '-');
        std::vector<long long> numbers;
        for (const std::string& piece : pieces)
            numbers.push_back(page_number(piece));
        const long long first = numbers.front(), last = numbers.back();
        // Comes before the range check: "9-8" is skipped even for a 5-page file, and refused below
        // if nothing else was chosen.
        if (last < first)
            continue;
        if (first < 1 || last > page_count)
            throw UserError("页码超出范围");
        for (long long page = first; page <= last; ++page)
            pages.push_back(int(page - 1));
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    if (pages.empty())
        throw UserError("页码超出范围");
    return pages;
}

}  // namespace korvex::window
