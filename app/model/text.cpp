/*
 * Most functions here decode UTF-8 into code points, apply their rule and encode the result again,
 * so trimming, measuring and cutting never split a multi-byte character. Bad input is replaced on
 * that path, not refused. The functions for control characters and terminal codes work on bytes
 * instead, because what they remove is ASCII and ASCII bytes never occur inside a longer UTF-8
 * sequence. The rounding functions go two ways: to an integer with a range check, or through
 * decimal text to a given number of places.
 */
#include "app/model/text.h"

#include "app/model/strict_json.h"
#include "platform/errors.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvex::model {

std::u32string to_code_points(std::string_view text)
{
    // The byte count is an upper bound, since a code point takes at least one byte.
    std::u32string result;
    result.reserve(text.size());
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = int32_t(text.size());
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves i forward by at least one byte even on a malformed sequence, which it
        // reports as a negative c, so the loop ends: "a\xFFb" gives a, U+FFFD, b.
        U8_NEXT(bytes, i, length, c);
        result.push_back(c < 0 ? U'\uFFFD' : char32_t(c));
    }
    return result;
}

std::string to_utf8(std::u32string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char32_t c : text) {
        uint8_t buffer[4];
        int32_t length = 0;
        UBool error = false;
        // The error is set for values UTF-8 cannot carry: surrogates and anything above U+10FFFF.
        U8_APPEND(buffer, length, 4, UChar32(c), error);
        if (error) {
            length = 0;
            U8_APPEND_UNSAFE(buffer, length, 0xFFFD);
        }
        result.append(reinterpret_cast<const char*>(buffer), size_t(length));
    }
    return result;
}

bool is_trimmed_space(char32_t c)
{
    return (c >= 0x1C && c <= 0x1F) || u_isUWhiteSpace(UChar32(c));
}

std::string trim_text(std::string_view text)
{
    const std::u32string points = to_code_points(text);
    size_t begin = 0;
    size_t end = points.size();
    // For text that is all space, begin meets end here and the second loop has nothing left to do,
    // so the result is empty.
    while (begin < end && is_trimmed_space(points[begin]))
        ++begin;
    while (end > begin && is_trimmed_space(points[end - 1]))
        --end;
    return to_utf8(std::u32string_view(points).substr(begin, end - begin));
}

bool has_control_characters(std::string_view text)
{
    // The bytes must be unsigned: as a signed char, every byte of a multi-byte character would be
    // negative and pass the test for 0x08 and below.
    for (const unsigned char c : text) {
        if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F))
            return true;
    }
    return false;
}

std::string without_control_characters(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        // Asking the test itself, one byte at a time, keeps both functions agreed on what a
        // control character is.
        if (!has_control_characters(std::string_view(&c, 1)))
            result.push_back(c);
    }
    return result;
}

std::size_t code_point_length(std::string_view text)
{
    return to_code_points(text).size();
}

std::string first_code_points(std::string_view text, std::size_t count)
{
    // Code points are not visible characters: e followed by U+0301 counts as two, and a cut
    // between them drops the accent.
    const std::u32string points = to_code_points(text);
    return to_utf8(std::u32string_view(points).substr(0, std::min(count, points.size())));
}

namespace {

// Moves `i` past at most `most` bytes of `text` in lo..hi.
void skip_bytes(std::string_view text, std::size_t& i, unsigned char lo, unsigned char hi,
                std::size_t most = std::string_view::npos)
{
    for (; most > 0 && i < text.size(); --most) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < lo || byte > hi)
            return;
        ++i;
    }
}

}  // namespace

std::string without_terminal_codes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\x1b') {
            out += text[i++];
            continue;
        }
        // The ESC is dropped whatever follows, so one at the very end of the text just disappears.
        ++i;
        if (i < text.size() && text[i] == '[') {
            // CSI: parameter and intermediate bytes, then one final byte in @..~.
            ++i;
            skip_bytes(text, i, 0x20, 0x3F);
            skip_bytes(text, i, 0x20, 0x2F);
            // At most one final byte goes. In a sequence that is cut short, the next byte stays
            // for the main loop, which may find a new ESC there.
            skip_bytes(text, i, 0x40, 0x7E, 1);
        } else if (i < text.size() && text[i] == ']') {
            // OSC: up to BEL or ESC backslash.
            const std::size_t bell = text.find('\x07', i);
            const std::size_t st = text.find("\x1b\\", i);
            // The nearer terminator wins, and without one the rest of the text is dropped. In
            // "\x1b]0;t\x07ok" the BEL is at 5, so copying resumes at 6 with "ok".
            i = std::min(bell == std::string_view::npos ? text.size() : bell + 1,
                         st == std::string_view::npos ? text.size() : st + 2);
        } else {
            // ESC, intermediate bytes in 0x20..0x2F, one final byte in 0x30..0x7E: ESC c, ESC 7, and the charset
            // choice ESC ( B that "tput sgr0" puts before its reset.
            skip_bytes(text, i, 0x20, 0x2F);
            skip_bytes(text, i, 0x30, 0x7E, 1);
        }
    }
    return out;
}

bool holds_ideograph(std::string_view text)
{
    for (const char32_t c : to_code_points(text))
        if (c >= 0x4E00 && c <= 0x9FFF)
            return true;
    return false;
}

std::string fold_case(std::string_view text)
{
    std::string folded;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .foldCase(U_FOLD_CASE_DEFAULT)
        .toUTF8String(folded);
    return folded;
}

std::string collapse_white_space(std::string_view text)
{
    std::u32string result;
    bool in_space = false;
    for (const char32_t c : to_code_points(text)) {
        // Only the first space of a run writes a blank, and it is a plain U+0020 even when the run
        // is U+3000.
        if (is_trimmed_space(c)) {
            if (!in_space)
                result.push_back(U' ');
            in_space = true;
        } else {
            result.push_back(c);
            in_space = false;
        }
    }
    return to_utf8(result);
}

std::int64_t round_half_even(double value)
{
    // nearbyint follows the current rounding mode, which is round-to-nearest-even unless someone changed it.
    const double rounded = std::nearbyint(value);
    // Checked before the cast, because converting a double outside the int64 range is undefined.
    // The limit lies just under 2^63, about 9.22e18, and NaN and infinity fail the first test.
    if (!std::isfinite(rounded) || std::fabs(rounded) > 9.2e18)
        throw ProgrammingError("round_half_even: value out of range " + real_text(value));
    return std::int64_t(rounded);
}

double round_half_even(double value, int digits)
{
    if (!std::isfinite(value))
        return value;
    // Decide on the exact decimal expansion, as Python's round() does, so 2.675 -> 2.67 (it is 2.67499999...).
    char buffer[512];
    // The largest double has 309 digits before the point, so the buffer has room for 200 decimals
    // besides. A true tie goes to even: 0.125 at two digits gives 0.12.
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return std::strtod(buffer, nullptr);
}

std::string real_text(double value)
{
    return json_dumps(nlohmann::ordered_json(value));
}

}  // namespace korvex::model
