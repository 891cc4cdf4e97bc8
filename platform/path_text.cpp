#include "platform/path_text.h"

#include "platform/errors.h"

#include <system_error>
#include <vector>

namespace korvex::platform {
namespace fs = std::filesystem;

namespace {

// U+EF80..U+EFFF, the characters that stand for single bytes: EE BE 80 .. EE BF BF.
bool is_escape(std::string_view text, std::size_t at)
{
    return text.size() - at >= 3 && static_cast<unsigned char>(text[at]) == 0xEE &&
           (static_cast<unsigned char>(text[at + 1]) & 0xFE) == 0xBE &&
           (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The bytes read as UTF-8, each byte outside a well-formed sequence as U+FFFD.
std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(bytes, i);
        if (length > 0) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += REPLACEMENT;
            ++i;
        }
    }
    return out;
}

// The entries of `folder` whose names read as `shown` (no more than two are looked for); none when the folder
// cannot be read.
std::vector<fs::path> entries_reading(const fs::path& folder, std::string_view shown)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    std::vector<fs::path> found;
    for (; !error && entries != fs::directory_iterator() && found.size() < 2; entries.increment(error)) {
        const fs::path name = entries->path().filename();
        if (lossy_utf8(name.native()) == shown)
            found.push_back(name);
    }
    if (error)
        return {};
    return found;
}

}  // namespace

std::size_t utf8_sequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(at + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string path_text(const fs::path& path)
{
    const std::string& bytes = path.native();
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(bytes, i);
        if (length > 0 && !is_escape(bytes, i)) {
            out.append(bytes, i, length);
            i += length;
            continue;
        }
        // Every byte of an undecodable stretch, or of a name's own escape character, escaped alone.
        const std::size_t count = length > 0 ? length : 1;
        for (std::size_t k = 0; k < count; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            out += char(0xEE);
            out += char(0xBE | ((b >> 6) & 1));
            out += char(0x80 | (b & 0x3F));
        }
        i += count;
    }
    return out;
}

fs::path text_path(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (is_escape(text, i)) {
            bytes += char(0x80 | ((static_cast<unsigned char>(text[i + 1]) & 1) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3F));
            i += 3;
        } else {
            bytes += text[i++];
        }
    }
    return fs::path(std::move(bytes));
}

std::string readable_name(std::string_view bytes_or_text)
{
    return lossy_utf8(text_path(bytes_or_text).native());
}

fs::path resolve_lossy_path(const fs::path& chosen)
{
    if (chosen.native().find(REPLACEMENT) == std::string::npos)
        return chosen;
    fs::path resolved;
    for (const fs::path& part : chosen) {
        fs::path next = resolved / part;
        if (part.native().find(REPLACEMENT) != std::string::npos) {
            // A name that exists as chosen reads so itself: any other entry that reads so may be the one meant.
            const std::vector<fs::path> found = entries_reading(resolved.empty() ? fs::path(".") : resolved,
                                                                part.native());
            if (found.size() > 1)
                throw UserError("“" + next.string() + "”可能指文件夹中名称显示相同的几个文件中的任一个，无法确定所选的是哪一个。"
                                "请先将其中的文件改名，再重新选择。");
            std::error_code error;
            if (found.size() == 1 && !fs::exists(fs::symlink_status(next, error)))
                next = resolved / found.front();
            else if (found.empty())
                return chosen;  // not there: whoever opens it refuses it as missing
        }
        resolved = std::move(next);
    }
    return resolved;
}

}  // namespace korvex::platform
