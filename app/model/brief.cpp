/*
 * Builds an empty short-description record and cleans a stored one against the two clause tables.
 * clean_brief starts from default_brief and lets clean_fields overwrite one table's keys at a
 * time, so the defaults serve both as fallback values and as the fixed key order.
 */
#include "app/model/brief.h"

#include "app/model/text.h"
#include "platform/errors.h"

#include <string>

namespace korvex::model {
namespace {

// Clause values from damaged files get a readable text form, as the record was once written.
std::string clause_text(const Json& value)
{
    // Strings pass through unquoted; json_dumps at the end is left for lists and objects. A stored
    // null becomes the word "None", not the default.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return "None";
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    if (value.is_number_integer())
        return value.dump();
    if (value.is_number_float())
        return real_text(value.get<double>());
    return json_dumps(value);
}

// Needs `result` to hold the defaults already, since a key absent from `data` is read from there.
// Defaults pass through the same checks as stored values.
template <typename Fields>
void clean_fields(const Fields& fields, const Json& data, Json& result)
{
    for (const BriefField& field : fields) {
        const std::string key(field.key);
        const auto it = data.find(key);
        const std::string text = trim_text(clause_text(it != data.end() ? *it : result[key]));
        // Counted in code points, so 80 Chinese characters fit a limit of 80 although they take
        // 240 bytes in UTF-8. Blanks around the text are already gone, inner runs still count in
        // full.
        if (code_point_length(text) > field.max_length) {
            throw UserError("简要说明“" + std::string(field.label) + "”内容过长，请控制在" +
                            std::to_string(field.max_length) + "字以内。");
        }
        if (has_control_characters(text))
            throw UserError("简要说明包含无效控制字符。");
        result[key] = collapse_white_space(text);
    }
}

}  // namespace

Json default_brief()
{
    Json brief = Json::object();
    for (const BriefField& field : FIELDS)
        brief[std::string(field.key)] = "";
    // Overwrites the empty values set by the loop above, which also fixed the position of these
    // keys.
    brief["design_points"] = "形状";
    brief["representative"] = "立体图";
    for (const BriefField& field : EXTRA_FIELDS)
        brief[std::string(field.key)] = "";
    return brief;
}

Json clean_brief(const Json& data)
{
    if (!data.is_object())
        throw ProgrammingError("clean_brief: the short description must be an object, not " +
                               std::string(data.type_name()));
    Json result = default_brief();
    clean_fields(FIELDS, data, result);
    clean_fields(EXTRA_FIELDS, data, result);
    return result;
}

}  // namespace korvex::model
