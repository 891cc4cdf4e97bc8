/*
 * Views are turned into JSON records and back, background keys are looked up, and the program's
 * folder and font path are worked out. Reading first refuses unknown keys and missing required
 * ones, then lets the read_field overloads fill a default View, so whatever the record leaves out
 * keeps its default. The field names are listed by hand in VIEW_FIELDS, the writer and the reader,
 * and a new field of View has to be added to all three. ROOT and FONT are computed on first use
 * and shared from then on.
 */
#include "app/model/view.h"

#include "platform/errors.h"
#include "platform/paths.h"

#include <algorithm>

namespace korvex::model {
namespace {

// The keys view_from_json accepts. A field that view_to_json writes but this list lacks would make
// every newly written record unreadable. The array size has to grow with the list: a size too
// large adds empty names, and an empty key would then be accepted.
constexpr std::array<std::string_view, 19> VIEW_FIELDS{
    "image", "source", "name", "kind", "group", "uid", "repair", "crop", "angle", "mask", "lineart",
    "px_per_unit", "scale_basis", "scale_key", "selected", "confirmed", "direction_confirmed", "warnings", "meta"};

// An absent optional is written as null, which read_field takes as absent again, so the value
// survives a round trip.
template <typename T>
Json optional_json(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Reads one field; a missing or null entry leaves the default in place.
template <typename T>
void read_field(const Json& record, const char* key, T& field)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return;
    try {
        // Any JSON number will do here, so an angle stored as the integer 90 reads as 90.0.
        if constexpr (std::is_same_v<T, double>) {
            if (!it->is_number())
                throw ProgrammingError("not a number");
            field = it->get<double>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!it->is_boolean())
                throw ProgrammingError("not a truth value");
            field = it->get<bool>();
        } else if constexpr (std::is_same_v<T, std::array<double, 4>>) {
            // The length must match exactly: a list of five is refused just as one of three is.
            if (!it->is_array() || it->size() != 4)
                throw ProgrammingError("not a list of four numbers");
            for (std::size_t i = 0; i < 4; ++i) {
                if (!(*it)[i].is_number())
                    throw ProgrammingError("not a list of four numbers");
                field[i] = (*it)[i].get<double>();
            }
        } else {
            // Strings and lists of strings rely on the library's own type check, whose exception
            // is caught below and reported with the field's name.
            field = it->get<T>();
        }
    } catch (const std::exception& error) {
        throw ProgrammingError(std::string("view_from_json: field '") + key + "' has a wrong value: " +
                               error.what());
    }
}

// Reads an optional field through the plain overload. The null test has to be repeated here: the
// inner call returns without touching value on a null, and the field would then hold 0 or an empty
// string instead of nothing.
template <typename T>
void read_field(const Json& record, const char* key, std::optional<T>& field)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return;
    T value{};
    read_field(record, key, value);
    field = std::move(value);
}

}  // namespace

Json view_to_json(const View& view)
{
    Json record = Json::object();
    record["image"] = view.image;
    record["source"] = view.source;
    record["name"] = view.name;
    record["kind"] = view.kind;
    record["group"] = view.group;
    record["uid"] = view.uid;
    record["repair"] = optional_json(view.repair);
    record["crop"] = optional_json(view.crop);
    record["angle"] = view.angle;
    record["mask"] = optional_json(view.mask);
    record["lineart"] = view.lineart;
    record["px_per_unit"] = optional_json(view.px_per_unit);
    record["scale_basis"] = view.scale_basis;
    record["scale_key"] = view.scale_key;
    record["selected"] = view.selected;
    record["confirmed"] = view.confirmed;
    record["direction_confirmed"] = view.direction_confirmed;
    record["warnings"] = view.warnings;
    record["meta"] = view.meta;
    return record;
}

View view_from_json(const Json& record)
{
    if (!record.is_object())
        throw ProgrammingError("view_from_json: a view record must be an object");
    // Without this check a misspelt key would go unnoticed and its field would quietly take the
    // default.
    for (const auto& [key, value] : record.items()) {
        if (std::find(VIEW_FIELDS.begin(), VIEW_FIELDS.end(), key) == VIEW_FIELDS.end())
            throw ProgrammingError("view_from_json: '" + key + "' is not a field of a view");
    }
    // These two default to an empty string, so read_field alone would let them be missing. An
    // empty string in the record does pass.
    for (const char* required : {"image", "source"}) {
        const auto it = record.find(required);
        if (it == record.end() || it->is_null())
            throw ProgrammingError(std::string("view_from_json: the view record has no '") + required + "'");
    }
    // The defaults are in place from here on, including a new uid, which is replaced only if the
    // record has its own.
    View view;
    read_field(record, "image", view.image);
    read_field(record, "source", view.source);
    read_field(record, "name", view.name);
    read_field(record, "kind", view.kind);
    read_field(record, "group", view.group);
    read_field(record, "uid", view.uid);
    read_field(record, "repair", view.repair);
    read_field(record, "crop", view.crop);
    read_field(record, "angle", view.angle);
    read_field(record, "mask", view.mask);
    read_field(record, "lineart", view.lineart);
    read_field(record, "px_per_unit", view.px_per_unit);
    read_field(record, "scale_basis", view.scale_basis);
    read_field(record, "scale_key", view.scale_key);
    read_field(record, "selected", view.selected);
    read_field(record, "confirmed", view.confirmed);
    read_field(record, "direction_confirmed", view.direction_confirmed);
    read_field(record, "warnings", view.warnings);
    if (const auto it = record.find("meta"); it != record.end() && !it->is_null()) {
        if (!it->is_object())
            throw ProgrammingError("view_from_json: 'meta' must be an object");
        view.meta = *it;
    }
    return view;
}

// The result points into the constant table, so it stays valid for the whole run and is not the
// caller's to free. A "#" colour is not in the table and gives null.
const BackgroundEntry* find_background(std::string_view key)
{
    for (const BackgroundEntry& entry : BACKGROUNDS) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

const std::filesystem::path& ROOT()
{
    // Links are resolved before the last part is cut off, so a program started through a symbolic
    // link still finds the folder of the real file. The static is set once, even with several
    // threads calling.
    static const std::filesystem::path root = std::filesystem::weakly_canonical(platform::program_path()).parent_path();
    return root;
}

const std::filesystem::path& FONT()
{
    // Only the path is put together; whether the font exists is not checked here.
    static const std::filesystem::path font = ROOT() / "assets" / "NotoSansSC.ttf";
    return font;
}

}  // namespace korvex::model
