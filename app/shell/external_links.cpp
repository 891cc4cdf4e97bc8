/*
 * Opens web addresses in the Chrome profile reported as the default, or else through the desktop
 * services. open_external_url() filters the address and then asks the platform for a JSON
 * description of the browser; default_profile_command() picks the list to use from it, and
 * profile_command() checks that list and builds the program and its arguments. An empty result on
 * this path means that no single profile is certain; it is not an error and leads to the desktop
 * services.
 */
#include "app/shell/external_links.h"

#include "app/shell/url_parts.h"
#include "platform/browser_profile.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <set>
#include <utility>

namespace korvex::shell {
namespace fs = std::filesystem;

namespace {

// Chrome's program and its launcher as they are named on this system.
constexpr std::array<std::string_view, 2> CHROME_PROGRAMS = {"chrome", "google-chrome"};

std::string lower(std::string text)
{
    // The lambda takes unsigned char because tolower() is undefined for negative values, which
    // non-ASCII bytes have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool has_line_break_or_nul(const std::string& text)
{
    // The explicit length 3 is needed: the literal begins with a NUL, and without the length the
    // set would be empty and nothing would ever match.
    return text.find_first_of(std::string("\0\r\n", 3)) != std::string::npos;
}

bool existing_file(const std::string& path)
{
    // With an error code, a path that cannot be examined counts as not existing instead of
    // throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::optional<BrowserCommand> running_default_profile(const std::string& scheme)
{
    const std::optional<std::string> output = platform::query_default_browser_profile(scheme);
    if (!output || output->find_first_not_of(" \t\r\n") == std::string::npos)
        return std::nullopt;
    std::string_view text = *output;
    // These three bytes are the UTF-8 byte order mark, which is no part of the JSON text and is
    // cut off before parsing.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return default_profile_command(model::json_loads(std::string(text)));
}

}  // namespace

bool acceptable_external_url(std::string_view text)
{
    const std::optional<UrlParts> parts = split_url(text);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
        return false;
    // A user part before the host is refused, since a reader can mistake it for the host.
    if (!parts->has_authority || parts->host.empty() || parts->has_user_info)
        return false;
    // The cast matters: as signed values, the bytes of non-ASCII characters would be below 32 and
    // count as control characters.
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

std::optional<BrowserCommand> profile_command(const model::Json& data)
{
    if (!data.is_object())
        return std::nullopt;
    const model::Json exe = data.value("exe", model::Json(""));
    if (!exe.is_string())
        return std::nullopt;
    const std::string program = exe.get<std::string>();
    // Only the file name is compared, without regard to case, while the existence check uses the
    // full path. A missing "exe" has become an empty string and fails here.
    const std::string name = lower(fs::path(program).filename().string());
    if (std::find(CHROME_PROGRAMS.begin(), CHROME_PROGRAMS.end(), name) == CHROME_PROGRAMS.end() ||
        !existing_file(program))
        return std::nullopt;
    const model::Json profiles = data.value("profiles", model::Json::array());
    if (!profiles.is_array())
        return std::nullopt;

    // Repeated entries fall together: the same folder and profile listed twice count as one.
    std::set<std::pair<std::string, std::string>> distinct;
    for (const model::Json& element : profiles) {
        // One unusable element spoils the whole answer: skipping it could pick the wrong profile.
        if (!element.is_object())
            return std::nullopt;
        // The two defaults differ on purpose of the checks below: a missing directory becomes null
        // and rejects the answer, while a missing profile becomes an empty name, which is allowed.
        const model::Json directory = element.contains("directory") ? element["directory"] : model::Json();
        const model::Json profile = element.value("profile", model::Json(""));
        if (!directory.is_string() || !profile.is_string())
            return std::nullopt;
        const std::string folder = directory.get<std::string>();
        const std::string profile_name = profile.get<std::string>();
        std::error_code error;
        if (folder.empty() || !fs::path(folder).is_absolute() || !fs::is_directory(folder, error) ||
            has_line_break_or_nul(folder) || has_line_break_or_nul(profile_name))
            return std::nullopt;
        distinct.emplace(folder, profile_name);
    }
    // No entry leaves nothing to choose, and two different ones leave the choice open; both give
    // no command.
    if (distinct.size() != 1)
        return std::nullopt;
    const auto& [folder, profile_name] = *distinct.begin();
    BrowserCommand command{program, "--user-data-dir=" + folder};
    // Without a profile name only the data folder is passed, and the choice of profile is left to
    // Chrome.
    if (!profile_name.empty())
        command.push_back("--profile-directory=" + profile_name);
    return command;
}

std::optional<BrowserCommand> default_profile_command(const model::Json& data)
{
    if (!data.is_object() || !data.contains("profiles") || !data["profiles"].is_array())
        return std::nullopt;
    // The shortcuts count only when the profile list is empty. A list with two different profiles
    // is not settled by them; it gives no command.
    model::Json chosen = data["profiles"];
    if (chosen.empty())
        chosen = data.value("shortcuts", model::Json::array());
    model::Json mapping = model::Json::object();
    // A missing "exe" becomes null here, which profile_command() rejects because it is not a
    // string.
    mapping["exe"] = data.contains("exe") ? data["exe"] : model::Json();
    mapping["profiles"] = chosen;
    return profile_command(mapping);
}

bool open_external_url(const QString& url)
{
    const std::string text = url.toStdString();
    if (!acceptable_external_url(text))
        return false;
    try {
        std::optional<BrowserCommand> command;
        // The inner try keeps a failed query, such as unreadable JSON, from ending the call: the
        // outer one would return false without trying the desktop services.
        try {
            command = running_default_profile(split_url(text)->scheme);
        } catch (const std::exception&) {
            command.reset();  // any failure of the query leaves the address to the desktop services
        }
        if (command && !command->empty()) {
            QStringList arguments;
            // The first element is the program itself, so the arguments start at the second.
            for (auto it = command->begin() + 1; it != command->end(); ++it)
                arguments << QString::fromStdString(*it);
            // The address comes after the profile options. If the program cannot be started,
            // control falls through to the desktop services.
            arguments << url;
            // An argument list, no shell: the address is one argument whatever it holds.
            if (QProcess::startDetached(QString::fromStdString(command->front()), arguments))
                return true;
        }
        return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
    } catch (...) {
        return false;
    }
}

bool open_external_url(const QUrl& url)
{
    // Goes through the text overload, so that a QUrl passes the same address check.
    return open_external_url(url.toString());
}

}  // namespace korvex::shell
