/*
 * Checks how versions, web addresses and update manifests are accepted or refused. Refusals arrive
 * as UserError, and failure_of turns them into text so that a row can compare the exact message.
 * Most manifest rows start from one valid document and change a single key, so a refusal can be
 * blamed on that key. The manifest address test goes through stored settings; the other tests pass
 * plain values and share no state.
 */
#include "app/shell/updates.h"

#include "app/model/strict_json.h"
#include "platform/errors.h"
#include "tests/support/private_settings.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace korvex::shell {
namespace {
using model::Json;

// parse_manifest reports this one text for the content defects below, whichever key is at fault; a
// document over the size limit has its own message.
const std::string FORMAT = "官方版本清单格式无效，请稍后重试。";
// The official host is a build setting; every address below is made from it.
const std::string HOST = official_hosts().front();

std::string upper(std::string text)
{
    // toupper is undefined for negative values, and char may be signed, hence the cast.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Gives the message of the UserError that the call throws. A call that returns normally yields a
// marker that matches no expected message, so the comparison fails; other exception types pass
// through and fail the test themselves.
std::string failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UserError& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(VersionTuple, DottedNumbersOfOneToFourGroups)
{
    // Absent groups become 0. A group may have six digits, leading zeros included: 000001 gives 1,
    // while the seven digits of 1234567 are refused below.
    EXPECT_EQ(version_tuple("2.1"), (VersionTuple{2, 1, 0, 0}));
    EXPECT_EQ(version_tuple("1.2.3.4"), (VersionTuple{1, 2, 3, 4}));
    EXPECT_EQ(version_tuple("0"), (VersionTuple{0, 0, 0, 0}));
    EXPECT_EQ(version_tuple("000001.999999"), (VersionTuple{1, 999999, 0, 0}));
    for (const char* bad : {"1.2.3.4.5", "1..2", "1234567", "v2.1", "2.1 正式版", "2.1 ", "", ".1", "1.", "2.1\n",
                            "２.1", "-1", "+1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failure_of([&] { version_tuple(bad); }), "版本号格式无效");
    }
}

TEST(OfficialUrl, HttpsOnOfficialHostsOnly)
{
    const std::string base = "https://" + HOST + "/";
    // Padded to exactly MAX_URL_CHARACTERS, the longest accepted length; the first refused row
    // adds one character.
    const std::string at_limit = base + std::string(MAX_URL_CHARACTERS - base.size(), 'a');
    EXPECT_EQ(official_url(at_limit), at_limit);
    const std::string capitals = "HTTPS://WWW." + upper(HOST) + ":443/x";
    EXPECT_EQ(official_url(capitals), capitals);
    EXPECT_EQ(official_url("https://" + HOST + ":/x"), "https://" + HOST + ":/x");  // an empty port is none

    struct Row {
        std::string url;
        const char* message;
    };
    // The first four rows fail on length or on a blank, tab or backslash. The others have a wrong
    // scheme, host or port, or a user part, for which even the empty one in ":@" counts.
    const Row rows[] = {
        {at_limit + "a", "下载地址无效"},
        {base + "a b", "下载地址无效"},
        {base + "a\tb", "下载地址无效"},
        {base + "a\\b", "下载地址无效"},
        {"http://" + HOST + "/x", "仅允许官方 HTTPS 下载页面"},
        {"https://example.com/x", "仅允许官方 HTTPS 下载页面"},
        {"https://" + HOST + ".evil.com/x", "仅允许官方 HTTPS 下载页面"},
        {"https://" + HOST + ":8443/x", "仅允许官方 HTTPS 下载页面"},
        {"https://user@" + HOST + "/x", "仅允许官方 HTTPS 下载页面"},
        {"https://:@" + HOST + "/x", "仅允许官方 HTTPS 下载页面"},
        {"https://" + HOST + ":abc/x", "仅允许官方 HTTPS 下载页面"},
        {HOST + "/x", "仅允许官方 HTTPS 下载页面"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(failure_of([&] { official_url(row.url); }), row.message);
    }
}

// The settings may point the check at another service, but only at an official https address: the manifest
// decides the version, date and notes the user sees.
TEST(ManifestUrl, SettingAcceptedOnlyWhenOfficial)
{
    const korvex::testing::PrivateSettings isolated;
    const std::string official = "https://" + HOST + "/updates/korvex.json";
    EXPECT_EQ(manifest_url(), official);
    // Each pair holds the stored value and the address expected from it. An unacceptable setting
    // raises no error: manifest_url falls back to the built-in address.
    const std::pair<std::string, std::string> rows[] = {
        {"https://www." + HOST + "/beta/korvex.json", "https://www." + HOST + "/beta/korvex.json"},
        {"http://" + HOST + "/updates/korvex.json", official},
        {"https://updates.example.com/korvex.json", official},
        {"https://" + HOST + ".example.com/korvex.json", official},
        {"https://" + HOST + ":8443/korvex.json", official},
        {"", official},
    };
    for (const auto& [stored, expected] : rows) {
        SCOPED_TRACE(stored);
        QSettings("Korvex", "Updates").setValue("manifestUrl", QString::fromStdString(stored));
        EXPECT_EQ(manifest_url(), expected);
    }
}

Json valid_manifest()
{
    // The key "extra" is unknown to the parser's result and must not make the manifest invalid.
    return Json{{"schema", 1},
                {"version", "2.2"},
                {"date", "2025-03-01"},
                {"notes", "修复问题"},
                {"download_url", "https://" + HOST + "/download"},
                {"extra", {1, 2}}};
}

std::string with(const char* key, const Json& value)
{
    Json manifest = valid_manifest();
    manifest[key] = value;
    return manifest.dump();
}

std::string without(const char* key)
{
    Json manifest = valid_manifest();
    manifest.erase(key);
    return manifest.dump();
}

TEST(ParseManifest, ValidManifestGivesTheResult)
{
    const UpdateManifest result = parse_manifest(valid_manifest().dump(), "2.1");
    EXPECT_EQ(result.version, "2.2");
    EXPECT_EQ(result.date, "2025-03-01");
    EXPECT_EQ(result.notes, "修复问题");
    EXPECT_EQ(result.download_url, "https://" + HOST + "/download");
    EXPECT_TRUE(result.newer);

    // An array becomes one bulleted line per item. Items are not trimmed: the second one's leading
    // blank follows the bullet's own, giving two.
    EXPECT_EQ(parse_manifest(with("notes", {"第一条", " 第二条"})).notes, "• 第一条\n•  第二条");
    EXPECT_TRUE(parse_manifest("\xEF\xBB\xBF" + valid_manifest().dump()).newer);
    // The schema compares by value, so 1.0 passes as 1, whereas the text "1" is refused further
    // down.
    EXPECT_NO_THROW(parse_manifest(with("schema", 1.0)));
    EXPECT_NO_THROW(parse_manifest(with("date", "2024-02-29")));
    // Both limits are inclusive: MAX_NOTES_CHARACTERS characters or MAX_NOTES items still pass,
    // one more of either is refused.
    EXPECT_NO_THROW(parse_manifest(with("notes", std::string(MAX_NOTES_CHARACTERS, 'x'))));
    EXPECT_NO_THROW(parse_manifest(with("notes", Json(std::vector<std::string>(MAX_NOTES, "x")))));
}

TEST(ParseManifest, ComparesWithTheRunningVersion)
{
    struct Row {
        const char* published;
        const char* current;
        bool newer;
    };
    const Row rows[] = {
        {"2.1", "2.1", false}, {"2.1.0.0", "2.1", false}, {"2.10", "2.9", true}, {"2.0.9", "2.1", false},
        {"3", "2.99.99.99", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.published) + " vs " + row.current);
        EXPECT_EQ(parse_manifest(with("version", row.published), row.current).newer, row.newer);
    }
    // Without `current` the running version 2.1.0.0 counts, not the display text "2.1 正式版".
    EXPECT_FALSE(parse_manifest(with("version", "2.1")).newer);
    EXPECT_TRUE(parse_manifest(with("version", "2.1.0.1")).newer);
}

TEST(ParseManifest, SizeLimit)
{
    const std::string document = valid_manifest().dump();
    // JSON allows blanks after the document, so this padding changes nothing but the size.
    const std::string exact = document + std::string(MAX_MANIFEST_BYTES - document.size(), ' ');
    EXPECT_NO_THROW(parse_manifest(exact));
    EXPECT_EQ(failure_of([&] { parse_manifest(exact + " "); }), "版本清单过大");
}

TEST(ParseManifest, EveryDefectIsTheFormatMessage)
{
    struct Row {
        const char* name;
        std::string raw;
    };
    // The invalid UTF-8 row is raw text because dump would throw on the stray byte. The blank
    // notes include U+3000, so an ideographic space counts as blank too.
    const Row rows[] = {
        {"not_json", "{"},
        {"invalid_utf8", "{\"schema\": 1, \"version\": \"2.2\xff\"}"},
        {"top_level_array", "[1]"},
        {"missing_schema", without("schema")},
        {"schema_2", with("schema", 2)},
        {"schema_text", with("schema", "1")},
        {"numeric_version", with("version", 2.2)},
        {"release_word_version", with("version", "2.2 正式版")},
        {"missing_date", without("date")},
        {"february_30", with("date", "2025-02-30")},
        {"date_without_hyphens", with("date", "20250301")},
        {"year_zero", with("date", "0000-01-01")},
        {"week_date", with("date", "2025-W09-6")},
        {"empty_notes_array", with("notes", Json::array())},
        {"too_many_notes", with("notes", Json(std::vector<std::string>(MAX_NOTES + 1, "x")))},
        {"number_in_notes", with("notes", {"a", 1})},
        {"blank_notes", with("notes", " \n\u3000")},
        {"long_notes", with("notes", std::string(MAX_NOTES_CHARACTERS + 1, 'x'))},
        {"notes_object", with("notes", Json::object())},
        {"foreign_download", with("download_url", "https://example.com/download")},
        {"missing_download", without("download_url")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failure_of([&] { parse_manifest(row.raw); }), FORMAT);
    }
    EXPECT_EQ(failure_of([] { parse_manifest(valid_manifest().dump(), "2.1 正式版"); }), FORMAT);
}

}  // namespace
}  // namespace korvex::shell
