#include "app/shell/support_contacts.h"

#include "app/model/strict_json.h"
#include "app/model/text.h"
#include "platform/files.h"

namespace korvex::shell::support_ui {
namespace {

std::string member_text(const model::Json& object, const char* key)
{
    if (!object.contains(key))
        return {};
    const model::Json& value = object[key];
    // A number or another non-text value stands as its JSON text ("12345" for 12345), null as nothing.
    const std::string text = value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
    return model::trim_text(text);
}

}  // namespace

ContactDetails contact_details(const std::filesystem::path& assets)
{
    try {
        std::string bytes = platform::read_file(assets.parent_path() / "support.json");
        if (bytes.starts_with("\xEF\xBB\xBF"))
            bytes.erase(0, 3);
        const model::Json document = model::json_loads(bytes);
        if (!document.is_object())
            return {};
        return {member_text(document, "qq"), member_text(document, "email")};
    } catch (const std::exception&) {
        return {};  // no contacts supplied, or none readable: the dialog shows empty rows
    }
}

}  // namespace korvex::shell::support_ui
