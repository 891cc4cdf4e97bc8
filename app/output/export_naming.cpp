/*
 * Turns naming templates, project data and the present contents of a destination into one
 * NamePlan. context_for gathers the field values, render_name puts them into a template, and
 * validate_name refuses unusable results with a UserError. plan_names drives this: it renders the
 * four templates, checks the chosen outputs against each other, then numbers folder and archive
 * past existing entries. Name comparisons go through fold_case, so both sides must be folded.
 * Nothing is created or reserved on disk, so a plan only reflects the destination as it was when
 * read.
 */
#include "app/output/export_naming.h"

#include "app/model/brief_clauses.h"
#include "app/model/designs.h"
#include "app/model/export_selection.h"
#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/model/text.h"
#include "app/model/view.h"
#include "platform/errors.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <ctime>

namespace korvex::output {

namespace {

constexpr const char* EMPTY_NAME = "文件名不能为空。";
constexpr const char* BAD_CHARACTER = "名称不能含路径、Windows 非法字符或首尾空格、末尾句点。";
constexpr const char* DEVICE_NAME = "名称不能使用 Windows 保留设备名。";
constexpr const char* TOO_LONG = "名称过长，请缩短命名模板或产品名称。";
constexpr const char* NOT_TEXT = "命名模板必须为文字。";
constexpr const char* BAD_FIELD = "命名模板仅支持 {product_name}、{project_name}、{date}。";
constexpr const char* BAD_BRACES = "命名模板无效：仅支持 {product_name}、{project_name}、{date}，请检查花括号。";
constexpr std::size_t NAME_LIMIT = 180;  // UTF-16 code units

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

// Uses the local calendar day, not UTC. The result is eight digits such as "20250309", which fit
// the 16-byte buffer with the terminator.
std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// Only the part before the first dot counts, less its trailing spaces: "NUL .txt" is reduced to
// "nul" and refused, and so is "com1.tar.gz". "com10" passes, because exactly one digit from 1 to
// 9 may follow "com" or "lpt".
bool reserved_device(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    const std::string folded = fold_case(stem);
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (folded == device)
            return true;
    if (folded.size() < 4 || (folded.compare(0, 3, "com") != 0 && folded.compare(0, 3, "lpt") != 0))
        return false;
    // Compared as strings because the superscript digits take two bytes each in UTF-8.
    const std::string digit = folded.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "¹" || digit == "²" ||
           digit == "³";
}

}  // namespace

model::Json ExportOptions::default_templates()
{
    model::Json templates = model::Json::object();
    for (const TemplateDefault& entry : DEFAULT_TEMPLATES)
        templates[std::string(entry.key)] = std::string(entry.text);
    return templates;
}

std::set<std::string> output_choices(const std::vector<std::string>& outputs)
{
    // A set, so "docx" listed together with "brief" still yields each document once.
    std::set<std::string> chosen;
    for (const std::string& key : outputs) {
        if (key == "docx") {
            chosen.insert("brief");
            chosen.insert("layout");
        } else if (key == "jpg" || key == "brief" || key == "layout" || key == "zip") {
            chosen.insert(key);
        }
    }
    return chosen;
}

std::string fold_case(std::string_view text)
{
    std::string folded;
    unicode(text).foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(folded);
    return folded;
}

// The order of the checks decides which sentence the user sees when a name breaks several rules.
// The name is returned unchanged, never repaired.
std::string validate_name(const std::string& name)
{
    const std::u32string points = model::to_code_points(name);
    // all_of is true for an empty list, so an empty name is refused here and front() and back()
    // below have a character to read.
    const bool blank = std::all_of(points.begin(), points.end(), [](char32_t c) { return u_isUWhiteSpace(UChar32(c)); });
    if (blank || name == "." || name == "..")
        throw UserError(EMPTY_NAME);
    for (char32_t c : points)
        if (c < 0x20 || c == U'<' || c == U'>' || c == U':' || c == U'/' || c == U'\\' || c == U'|' ||
            c == U'?' || c == U'*' || c == U'"')
            throw UserError(BAD_CHARACTER);
    if (name.front() == ' ' || name.back() == ' ' || name.back() == '.')
        throw UserError(BAD_CHARACTER);
    if (reserved_device(name))
        throw UserError(DEVICE_NAME);
    // Counted after conversion to UTF-16: a character outside the basic plane, such as an emoji,
    // uses two of the 180 units.
    if (std::size_t(unicode(name).length()) > NAME_LIMIT)
        throw UserError(TOO_LONG);
    return name;
}

// One pass over the bytes. Braces are ASCII and cannot occur inside a multi-byte UTF-8 character,
// so Chinese text is copied through intact. Malformed braces give BAD_BRACES, while a well-formed
// field that is not supported gives BAD_FIELD; that is why conversions and format parts are parsed
// at all.
std::string render_name(const model::Json& template_text, const NamingContext& context, std::string_view extension)
{
    if (!template_text.is_string())
        throw UserError(NOT_TEXT);
    const std::string text = template_text.get<std::string>();
    std::string rendered;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '}') {
            if (i + 1 < n && text[i + 1] == '}') {
                rendered += '}';
                i += 2;
                continue;
            }
            throw UserError(BAD_BRACES);
        }
        if (c != '{') {
            rendered += c;
            ++i;
            continue;
        }
        // Tested before a field is parsed, so "{{date}}" renders as the literal "{date}". A single
        // "{" at the very end falls through to the j >= n check and is refused.
        if (i + 1 < n && text[i + 1] == '{') {
            rendered += '{';
            i += 2;
            continue;
        }
        // A replacement field: name, then an optional conversion "!x", then an optional format part ":...".
        std::size_t j = i + 1;
        std::string field;
        while (j < n && text[j] != '}' && text[j] != '!' && text[j] != ':') {
            if (text[j] == '{')
                throw UserError(BAD_BRACES);
            field += text[j++];
        }
        if (j >= n)
            throw UserError(BAD_BRACES);
        bool conversion = false;
        // A conversion is exactly one byte followed by ":" or "}". "{date!r}" parses and is then
        // refused as an unsupported field; "{date!}" and "{date!rr}" are refused as brace errors.
        if (text[j] == '!') {
            if (j + 1 >= n || text[j + 1] == '}')
                throw UserError(BAD_BRACES);
            conversion = true;
            j += 2;
            if (j >= n || (text[j] != ':' && text[j] != '}'))
                throw UserError(BAD_BRACES);
        }
        std::string format;
        if (text[j] == ':') {
            ++j;
            // Depth keeps nested braces together: in "{date:{x}}" the first "}" only lowers it
            // from 2 to 1, the second ends the field, and the format is "{x}".
            int depth = 1;
            while (j < n) {
                if (text[j] == '{')
                    ++depth;
                else if (text[j] == '}' && --depth == 0)
                    break;
                format += text[j++];
            }
            if (j >= n)
                throw UserError(BAD_BRACES);
        }
        // text[j] is the closing brace.
        if (std::find(FIELDS.begin(), FIELDS.end(), field) == FIELDS.end() || conversion || !format.empty())
            throw UserError(BAD_FIELD);
        const auto value = context.find(field);
        if (value == context.end())
            throw UserError(BAD_BRACES);
        // The value is appended without being scanned again, so braces in a product name stay
        // literal.
        rendered += value->second;
        i = j + 1;
    }
    // Checked before the extension goes on, because ".docx" would hide a blank name or a trailing
    // period. The second check at the end is needed too: 178 units pass here, but 183 with ".docx"
    // do not.
    validate_name(rendered);
    if (!extension.empty()) {
        const std::string lower_name = fold_case(rendered);
        const std::string lower_extension = fold_case(extension);
        // The size test comes first, since the subtraction is unsigned and would wrap for a name
        // shorter than the extension.
        const bool ends = lower_name.size() >= lower_extension.size() &&
                          lower_name.compare(lower_name.size() - lower_extension.size(), std::string::npos,
                                             lower_extension) == 0;
        if (!ends)
            rendered += extension;
    }
    return validate_name(rendered);
}

// The primary view is the first one named "主视图", or else the first in the list. Its group replaces
// the brief's name only for a single design whose name is still automatic and equal to the
// default; otherwise the given name comes back as it is. The group is trimmed and cut to 80 code
// points, so the result may be empty.
std::string automatic_product_name(const model::Project& project, const std::vector<const model::View*>& views,
                                   const std::string& brief_product_name)
{
    const model::View* primary = nullptr;
    for (const model::View* view : views)
        if (view->name == "主视图") {
            primary = view;
            break;
        }
    if (!primary && !views.empty())
        primary = views.front();
    const bool single = project.design_state.is_object() && project.design_state.value("mode", "") == "single";
    if (primary && single && project.brief_name_auto && brief_product_name == project.brief_name_default)
        return model::first_code_points(model::trim_text(primary->group), 80);
    return brief_product_name;
}

NamingContext context_for(const model::Project& project, const std::optional<std::vector<const model::View*>>& views)
{
    // An absent `views` means the project's export views; a list that is present but empty is kept
    // as no views.
    const std::vector<const model::View*> chosen = views ? *views : model::export_views(project);
    const model::Json brief = model::export_brief(project, chosen);
    const std::string brief_name =
        brief.contains("product_name") && brief["product_name"].is_string() ? brief["product_name"].get<std::string>()
                                                                             : std::string();
    std::string product = automatic_product_name(project, chosen, brief_name);
    const model::View* primary = nullptr;
    for (const model::View* view : chosen)
        if (view->name == "主视图") {
            primary = view;
            break;
        }
    if (!primary && !chosen.empty())
        primary = chosen.front();
    // Fallbacks run in order: the primary view's group, its source file name, then the fixed
    // "未命名产品".
    if (product.empty() && primary) {
        product = primary->group;
        if (product.empty()) {
            // The source may be a Windows path: either separator ends the folder part.
            std::string file = primary->source.substr(primary->source.find_last_of("/\\") == std::string::npos
                                                          ? 0
                                                          : primary->source.find_last_of("/\\") + 1);
            // Only the last extension goes: "C:\pics\cup.front.png" gives "cup.front". A leading
            // dot is no extension, so ".png" stays whole.
            const std::size_t dot = file.rfind('.');
            if (dot != std::string::npos && dot > 0)
                file.resize(dot);
            product = file;
        }
    }
    if (product.empty())
        product = "未命名产品";
    return {{"product_name", product}, {"project_name", project.title}, {"date", today()}};
}

std::vector<std::string> image_names(const model::Project& project, const std::vector<const model::View*>& views)
{
    std::vector<std::string> names;
    names.reserve(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        // Index 8 gives "09", index 9 gives "10" and index 99 gives "100". The differing numbers
        // keep views with equal names apart.
        const std::string number = i + 1 < 10 ? "0" + std::to_string(i + 1) : std::to_string(i + 1);
        names.push_back(number + "-" + model::safe_name(model::view_name(project, *views[i])) + ".jpg");
    }
    return names;
}

std::set<std::string> folded_entries(const std::filesystem::path& folder)
{
    std::set<std::string> entries;
    std::error_code error;
    // This overload reports trouble through `error` and returns false, whereas the iterator below
    // throws when the folder cannot be opened.
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return entries;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
        entries.insert(fold_case(entry.path().filename().string()));
    return entries;
}

NamePlan plan_names(const std::optional<ExportOptions>& options, const NamingContext& context,
                    const std::filesystem::path& destination, const std::optional<std::vector<std::string>>& outputs,
                    const std::vector<std::string>& images)
{
    const ExportOptions chosen_options = options.value_or(ExportOptions{});
    // Placeholder values let templates be checked when there is no project.
    const NamingContext used_context =
        context.empty() ? NamingContext{{"product_name", "产品名称"}, {"project_name", "外观附图项目"}, {"date", today()}}
                        : context;
    std::map<std::string, std::string> rendered;
    // All four templates are rendered whatever outputs are chosen, so a faulty ZIP template is
    // refused even for an export without an archive.
    for (const TemplateDefault& entry : DEFAULT_TEMPLATES) {
        const std::string key(entry.key);
        const model::Json& templates = chosen_options.templates;
        const model::Json template_text =
            templates.is_object() && templates.contains(key) ? templates[key] : model::Json(std::string(entry.text));
        const std::string_view extension = key == "folder" ? "" : key == "zip" ? ".zip" : ".docx";
        rendered[key] = render_name(template_text, used_context, extension);
    }
    const std::set<std::string> chosen =
        output_choices(outputs.value_or(std::vector<std::string>{"jpg", "brief", "layout", "zip"}));
    std::vector<std::string> files;
    if (chosen.count("jpg"))
        files = images;
    if (chosen.count("brief"))
        files.push_back(rendered["brief"]);
    // With merging on and both documents chosen, only the brief's name is used, so equal brief and
    // layout templates are no conflict. A layout chosen alone keeps its own name even when merging
    // is on.
    if (chosen.count("layout") && !(chosen_options.merge_documents && chosen.count("brief")))
        files.push_back(rendered["layout"]);
    std::set<std::string> seen;
    for (const std::string& file : files)
        if (!seen.insert(fold_case(file)).second)
            throw UserError("导出文件名发生冲突（不区分大小写），请调整命名模板。");
    const std::set<std::string> entries = folded_entries(destination);
    const bool zip = chosen.count("zip") > 0;
    std::string folder = rendered["folder"];
    std::string archive = rendered["zip"];
    // Folder and archive share the destination. A folder template "out.zip" with an archive
    // template "OUT" collides here, as the latter becomes "OUT.zip".
    if (zip && fold_case(folder) == fold_case(archive))
        throw UserError("导出文件夹与 ZIP 文件名冲突。");
    // Each try starts again from the rendered names, giving "x-3" rather than "x-2-3". If "x" and
    // "x-2.zip" exist, 2 fails on the archive and both become number 3. Without a ZIP output the
    // archive's name cannot hold the loop up. The suffix can push a name over the limit, which
    // ends the search with a UserError.
    for (int number = 2; entries.count(fold_case(folder)) || (zip && entries.count(fold_case(archive))); ++number) {
        folder = validate_name(rendered["folder"] + "-" + std::to_string(number));
        // render_name guarantees an ending of ".zip" in some case, so four bytes can be cut;
        // "A.ZIP" becomes "A-2.zip".
        archive = validate_name(rendered["zip"].substr(0, rendered["zip"].size() - 4) + "-" + std::to_string(number) +
                                ".zip");
    }
    return NamePlan{folder, rendered["brief"], rendered["layout"], archive};
}

}  // namespace korvex::output
