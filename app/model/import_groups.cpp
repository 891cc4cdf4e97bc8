/*
 * Picks one group name for an import batch and writes it into the batch views that qualify. The
 * groups found in the project's views are first collected into a set, and the name is chosen
 * against that set: from the file name for a single source, from the highest product number
 * otherwise. Product numbers stay decimal text throughout, so a very long one cannot overflow. The
 * project is only read; the views passed in are what changes.
 */
#include "app/model/import_groups.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/project.h"
#include "app/model/text.h"
#include "app/model/view.h"

#include <unicode/uchar.h>

#include <set>

namespace korvex::model {

namespace {

const std::string DEFAULT_GROUP = "产品1";

// The file name less its extension; a dot that begins or ends the name starts no extension.
//   "D:\a\box.part.step" -> "box.part"   ".step" -> ".step"
std::string stem_of(const std::string& path)
{
    // Both separators are searched, so a Windows path splits correctly whatever platform runs
    // this.
    const std::size_t separator = path.find_last_of("/\\");
    const std::string component = separator == std::string::npos ? path : path.substr(separator + 1);
    const std::size_t dot = component.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == component.size())
        return component;
    return component.substr(0, dot);
}

// The value of "产品" + decimal digits of any script, as plain digits without leading zeros ("" for zero);
// nothing for other names. Unbounded, so kept as text.
std::optional<std::string> product_number(const std::string& group)
{
    // Compared by code point, not byte, so a digit of another script counts as one character:
    // "产品００７" gives "7". A bare "产品" has no number and is rejected by the length check.
    const std::u32string points = to_code_points(group);
    const std::u32string prefix = U"产品";
    if (points.size() <= prefix.size() || points.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::string digits;
    for (std::size_t i = prefix.size(); i < points.size(); ++i) {
        const int value = u_charDigitValue(UChar32(points[i]));
        if (value < 0)
            return std::nullopt;
        if (!digits.empty() || value != 0)
            digits.push_back(char('0' + value));
    }
    return digits;
}

// Relies on the missing leading zeros: the longer text is then the larger number, so "9" < "10",
// which a plain string comparison would reverse. Zero, as "", sorts below everything else.
bool number_less(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Adds one with carry from the last digit: "199" turns its nines to zeros and becomes "200". When
// no digit absorbs the carry a new one is put in front: "99" -> "100", "" -> "1".
std::string increment(std::string digits)
{
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

std::string batch_name(const std::set<std::string>& in_use, std::span<const std::string> source_paths)
{
    if (source_paths.size() == 1) {
        std::string base = trim_text(stem_of(source_paths.front()));
        if (base.empty())
            base = "产品";
        std::string name = base;
        for (int counter = 2; in_use.count(name); ++counter)
            name = base + " (" + std::to_string(counter) + ")";
        return name;
    }
    // Starting from zero, a project without numbered groups yields "产品1"; with "产品1" and "产品9" in
    // use the result is "产品10".
    std::string highest;  // zero
    for (const std::string& group : in_use) {
        if (const auto number = product_number(group); number && number_less(highest, *number))
            highest = *number;
    }
    std::string number = increment(highest);
    while (in_use.count("产品" + number))
        number = increment(number);
    return "产品" + number;
}

}  // namespace

std::optional<std::string> assign_import_batch(const Project& project, std::span<View> views,
                                               std::span<const std::string> source_paths)
{
    if (views.empty() || source_paths.empty())
        return std::nullopt;
    std::set<std::string> in_use;
    for (const View& view : project.views)
        in_use.insert(view.group);
    const std::string name = batch_name(in_use, source_paths);
    for (View& view : views) {
        // Views that already sit in a member or in another group keep their group, so a batch can
        // end up only partly renamed.
        if (member(project, record_entry(view.meta, "member_id")) || view.group != DEFAULT_GROUP)
            continue;
        view.group = name;
    }
    // Returned even when no view took the name.
    return name;
}

}  // namespace korvex::model
