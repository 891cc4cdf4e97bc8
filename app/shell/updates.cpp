/*
 * Decides whether a downloaded manifest is acceptable and whether it names a newer version.
 * parse_manifest is the way in: it checks the size, and checked_manifest then goes through
 * encoding, JSON, schema and each field, giving up at the first fault. official_url is the one
 * rule for addresses, applied to the manifest's own address as well as to the download page in it.
 * Refusals leave as UserError, and no state is kept between calls.
 */
#include "app/shell/updates.h"

#include "app/entry/identity/identity.h"
#include "app/entry/identity/version.h"

#include "app/model/strict_json.h"
#include "app/model/text.h"
#include "app/shell/url_parts.h"
#include "platform/errors.h"
#include "platform/update_service.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>

namespace korvex::shell {
namespace {

constexpr const char* VERSION_MESSAGE = "版本号格式无效";
constexpr const char* URL_MESSAGE = "下载地址无效";
constexpr const char* OFFICIAL_MESSAGE = "仅允许官方 HTTPS 下载页面";
constexpr const char* TOO_LARGE_MESSAGE = "版本清单过大";
constexpr const char* FORMAT_MESSAGE = "官方版本清单格式无效，请稍后重试。";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// "YYYY-MM-DD" naming a real day of years 1 to 9999.
bool calendar_date(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    // Has to come before number(), which subtracts '0' from each character without looking at it.
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!is_digit(text[i]))
            return false;
    }
    const auto number = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 2024-02-29 passes because February gets 28 + 1 days; 1900-02-29 fails, as 1900 is divisible
    // by 100 but not by 400.
    return day <= DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A missing member and one of another type are refused alike; a number is not converted to text.
std::string text_member(const model::Json& object, const char* key)
{
    if (!object.contains(key) || !object[key].is_string())
        throw UserError(FORMAT_MESSAGE);
    return object[key].get<std::string>();
}

// Accepts one string or a list of strings; the list ["A", "B"] becomes "• A" and "• B" on separate
// lines. An empty list, one with more than MAX_NOTES entries or one holding anything but strings
// falls through to the string test and is refused there.
std::string notes_text(const model::Json& notes)
{
    if (notes.is_array() && !notes.empty() && notes.size() <= std::size_t(MAX_NOTES) &&
        std::all_of(notes.begin(), notes.end(), [](const model::Json& n) { return n.is_string(); })) {
        std::string joined;
        for (const model::Json& note : notes) {
            if (!joined.empty())
                joined += "\n";
            joined += "• " + note.get<std::string>();
        }
        return joined;
    }
    if (!notes.is_string())
        throw UserError(FORMAT_MESSAGE);
    return notes.get<std::string>();
}

UpdateManifest checked_manifest(std::string_view raw, std::string_view current)
{
    // Removes a UTF-8 byte order mark before parsing. Input shorter than three bytes simply does
    // not match.
    if (raw.substr(0, 3) == "\xEF\xBB\xBF")
        raw.remove_prefix(3);
    // Refuse invalid UTF-8 rather than let a lenient decoder repair it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoded only to find errors; the JSON is read from the bytes. Being stateless, the decoder
    // also reports a sequence cut off at the end instead of waiting for more.
    const QString decoded = decoder.decode(QByteArrayView(raw.data(), qsizetype(raw.size())));
    if (decoder.hasError())
        throw UserError(FORMAT_MESSAGE);
    const model::Json document = model::json_loads(std::string(raw));
    // Compared as a number, so 1 and 1.0 are both accepted while the string "1" is not.
    if (!document.is_object() || !document.contains("schema") || !document["schema"].is_number() ||
        document["schema"].get<double>() != 1.0)
        throw UserError(FORMAT_MESSAGE);

    UpdateManifest manifest;
    manifest.version = text_member(document, "version");
    // Groups compare as numbers from the left, so 1.10 is newer than 1.9, and an equal version is
    // not newer.
    manifest.newer = version_tuple(manifest.version) > version_tuple(current);
    manifest.date = text_member(document, "date");
    if (!calendar_date(manifest.date))
        throw UserError(FORMAT_MESSAGE);
    if (!document.contains("notes"))
        throw UserError(FORMAT_MESSAGE);
    manifest.notes = notes_text(document["notes"]);
    // Measured on the joined text, so the bullets and line breaks added for a list count towards
    // the limit. Notes made of blanks alone are refused.
    if (model::trim_text(manifest.notes).empty() || model::code_point_length(manifest.notes) > MAX_NOTES_CHARACTERS)
        throw UserError(FORMAT_MESSAGE);
    // A link outside the official hosts spoils the whole manifest, even when the version is not
    // newer.
    manifest.download_url = official_url(text_member(document, "download_url"));
    return manifest;
}

}  // namespace

std::string running_version()
{
    return KORVEX_FILE_VERSION;
}

// The bare domain has to stay first, as manifest_url builds its address from front(). Lower case
// matters because official_url compares hosts exactly.
std::vector<std::string> official_hosts()
{
    std::string domain = entry::DOMAIN;
    std::transform(domain.begin(), domain.end(), domain.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return {domain, "www." + domain};
}

std::string manifest_url()
{
    const std::string official = "https://" + official_hosts().front() + "/updates/korvex.json";
    const std::string configured = platform::update_manifest_url(official);
    // The manifest decides the version, date and notes the user is shown: a stored address that is not an
    // official https page (plain http, another host) is ignored.
    try {
        return official_url(configured);
    } catch (const UserError&) {
        return official;
    }
}

VersionTuple version_tuple(std::string_view value)
{
    VersionTuple tuple{0, 0, 0, 0};
    std::size_t group = 0;
    std::size_t digits = 0;
    for (const char c : value) {
        if (c == '.') {
            // Refuses an empty group, as in ".1" or "1..2", and the dot that would open a fifth
            // group.
            if (digits == 0 || ++group >= tuple.size())
                throw UserError(VERSION_MESSAGE);
            digits = 0;
        } else if (is_digit(c) && digits < 6) {
            tuple[group] = tuple[group] * 10 + (c - '0');
            ++digits;
        } else {
            throw UserError(VERSION_MESSAGE);
        }
    }
    // Catches what the loop cannot see: empty text and a dot at the end, as in "1.".
    if (digits == 0)
        throw UserError(VERSION_MESSAGE);
    return tuple;
}

std::string official_url(std::string_view value)
{
    // Spaces, control characters and backslashes are refused before splitting, since browsers read
    // a backslash as a slash and could find another host than split_url does. The cast keeps bytes
    // above 127 from counting as negative and so as under 33.
    if (model::code_point_length(value) > MAX_URL_CHARACTERS ||
        std::any_of(value.begin(), value.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 33 || c == '\\'; }))
        throw UserError(URL_MESSAGE);
    const std::optional<UrlParts> parts = split_url(value);
    const std::vector<std::string> hosts = official_hosts();
    // The host must equal a listed one, so other subdomains fail, as does anything with a user
    // name before the host. A port may be left out or be 443.
    if (!parts || parts->scheme != "https" || !parts->has_authority || parts->has_user_info ||
        std::find(hosts.begin(), hosts.end(), parts->host) == hosts.end() || (parts->port && *parts->port != 443))
        throw UserError(OFFICIAL_MESSAGE);
    return std::string(value);
}

UpdateManifest parse_manifest(std::string_view raw, std::optional<std::string_view> current)
{
    if (raw.size() > MAX_MANIFEST_BYTES)
        throw UserError(TOO_LARGE_MESSAGE);
    try {
        // The string made by running_version() lives until this whole expression ends, so the view
        // of it stays valid during the call. Kept in a variable of its own, the view would outlive
        // the string.
        return checked_manifest(raw, current.value_or(running_version()));
    } catch (const Error&) {
        // Replaces the particular messages of the version and address checks with the general one.
        // The size error is thrown before the try block and keeps its own text.
        throw UserError(FORMAT_MESSAGE);
    } catch (const std::exception&) {
        throw UserError(FORMAT_MESSAGE);  // the JSON library's own errors
    }
}

}  // namespace korvex::shell
