// app/output/export_naming.h
// Every name one export puts into its destination: the export folder, the two documents, the archive and the
// numbered images. Names follow the Windows rules (exports are shared with Windows users) and are compared
// without regard to case by full Unicode case folding.
#pragma once

#include "app/model/strict_json.h"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::model {
struct Project;
struct View;
}  // namespace korvex::model

namespace korvex::output {

// Template keys with their default templates, in the order they are rendered (which decides the first fault).
struct TemplateDefault {
    std::string_view key;
    std::string_view text;
};
inline constexpr std::array<TemplateDefault, 4> DEFAULT_TEMPLATES{{
    {"folder", "外观专利申请图-{product_name}"},
    {"brief", "外观设计简要说明"},
    {"layout", "外观设计图片或照片"},
    {"zip", "外观专利申请图-{product_name}"},
}};
inline constexpr std::array<std::string_view, 3> FIELDS{"product_name", "project_name", "date"};

// field name -> value
using NamingContext = std::map<std::string, std::string>;

struct ExportOptions {
    bool merge_documents = true;
    // template key -> template (normally text; anything else is refused when rendered). Missing keys fall back
    // to DEFAULT_TEMPLATES, other keys are ignored.
    model::Json templates = default_templates();
    static model::Json default_templates();
};

struct NamePlan {
    std::string folder;
    std::string brief;
    std::string layout;
    std::string zip;
    bool operator==(const NamePlan&) const = default;
};

// The chosen keys among "jpg", "brief", "layout", "zip"; "docx" stands for both documents, others are dropped.
std::set<std::string> output_choices(const std::vector<std::string>& outputs);

// `name` when Windows accepts it as a file or folder name, else a UserError: "文件名不能为空。", the character
// sentence, the reserved device sentence, or the length sentence (over 180 UTF-16 code units).
std::string validate_name(const std::string& name);

// The template rendered over the context, validated, with `extension` appended unless the name already ends so
// (in any case). Fields are {product_name}, {project_name}, {date}; "{{" and "}}" are literal braces and an
// empty format part "{date:}" is allowed.
std::string render_name(const model::Json& template_text, const NamingContext& context,
                        std::string_view extension = {});

// Product name, project title and today's date ("%Y%m%d") for `views` (default: the project's export views).
NamingContext context_for(const model::Project& project,
                          const std::optional<std::vector<const model::View*>>& views = std::nullopt);

// The product name a naming context and the exported brief take for these views (the automatic product name of
// a single design follows the primary view's group), before any fallback: empty when the brief has none.
std::string automatic_product_name(const model::Project& project, const std::vector<const model::View*>& views,
                                   const std::string& brief_product_name);

// "01-主视图.jpg", ... one per view, numbered from 1 with at least two digits.
std::vector<std::string> image_names(const model::Project& project, const std::vector<const model::View*>& views);

// Full Unicode case folding ("Straße" and "STRASSE" fold alike).
std::string fold_case(std::string_view text);

// The validated names of one export. Folder and archive are numbered on together ("-2", "-3", ...) until
// neither is taken in `destination`. An unreadable destination passes its file-system error on.
NamePlan plan_names(const std::optional<ExportOptions>& options = std::nullopt, const NamingContext& context = {},
                    const std::filesystem::path& destination = {},
                    const std::optional<std::vector<std::string>>& outputs = std::nullopt,
                    const std::vector<std::string>& images = {});

// The case-folded names of the folder's entries (hidden ones too); empty when it is no existing folder.
std::set<std::string> folded_entries(const std::filesystem::path& folder);

}  // namespace korvex::output
