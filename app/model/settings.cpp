/*
 * Builds validated output settings from JSON and writes them back. Settings::create(const Json&)
 * is the gate: it refuses unknown fields, fills in defaults and checks ranges, and both the
 * copying overload and from_dict end in it. from_dict first rewrites older stored records, with
 * millimetre sizes or a plain margin, into the pixel fields that create knows. normalize_outputs
 * cleans the output list, and linked_dimensions computes a width and height for a locked ratio
 * within the same limits that check_ratio relies on.
 */
#include "app/model/settings.h"

#include "app/model/text.h"
#include "app/model/unified_canvas.h"
#include "app/model/view.h"
#include "platform/errors.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvex::model {
namespace {

constexpr std::array<std::string_view, 10> SETTINGS_FIELDS{
    "dpi", "width", "height", "margin_px", "quality", "outputs", "step_background", "lock_aspect",
    "aspect_ratio", "canvas"};
constexpr std::array<std::string_view, 5> OUTPUT_WORDS{"jpg", "docx", "brief", "layout", "zip"};
// The cast keeps the division real; between whole numbers it would give 0.
constexpr double MIN_RATIO = double(MIN_DIMENSION) / MAX_HEIGHT;  // 0.05
constexpr double MAX_RATIO = double(MAX_WIDTH) / MIN_DIMENSION;   // 15

double to_real(const Json& value, const std::string& what)
{
    const std::optional<double> real = json_real(value);
    if (!real)
        throw ProgrammingError("settings: " + what + " is not a number: " + value.dump());
    return *real;
}

void check_ratio(double ratio)
{
    if (!std::isfinite(ratio) || ratio < MIN_RATIO || ratio > MAX_RATIO)
        throw UserError("锁定比例超出可设置的尺寸范围");
}

// Whole numbers stored as reals pass, so 300.0 is accepted and 300.5 is not. The cast to int comes
// after the range check, when the value is known to fit.
int bounded_integer(const Json& value, const char* name, int low, int high)
{
    const double real = to_real(value, name);
    if (!std::isfinite(real) || real != std::floor(real) || real < low || real > high)
        throw UserError(std::string(name) + "参数超出范围：" + std::to_string(low) + "～" + std::to_string(high));
    return static_cast<int>(real);
}

std::vector<std::string> outputs_from(const Json& value)
{
    if (!value.is_array())
        throw ProgrammingError("settings: outputs must be a list, not " + value.dump());
    std::vector<std::string> words;
    // Entries that are not text are skipped silently; only a value that is no list at all is an
    // error.
    for (const Json& word : value) {
        if (word.is_string())
            words.push_back(word.get<std::string>());
    }
    return words;
}

// The dpi counts pixels per inch of 25.4 mm: 100 mm at 300 dpi is 1181.1, which gives 1181. An
// absent key gives no value, so the caller can tell it from a size of 0.
std::optional<double> mm_to_px(const Json& data, const char* key, double dpi)
{
    const auto it = data.find(key);
    if (it == data.end())
        return std::nullopt;
    const double mm = to_real(*it, key);
    if (!std::isfinite(mm))
        throw ProgrammingError(std::string("settings: ") + key + " is not finite");
    return double(round_half_even(mm * dpi / 25.4));
}

}  // namespace

Settings Settings::create(const Json& fields)
{
    if (!fields.is_object())
        throw ProgrammingError("Settings::create: fields must be a mapping");
    for (const auto& item : fields.items()) {
        if (std::find(SETTINGS_FIELDS.begin(), SETTINGS_FIELDS.end(), item.key()) == SETTINGS_FIELDS.end())
            throw ProgrammingError("Settings::create: '" + item.key() + "' is not a field of the output settings");
    }
    // The fallback stands in for an absent key only; a stored null is returned as null.
    const auto field = [&](const char* key, Json fallback) {
        const auto it = fields.find(key);
        return it == fields.end() ? fallback : *it;
    };
    Settings settings;
    settings.canvas = clean_canvas(field("canvas", Json::object()));
    settings.outputs = normalize_outputs(outputs_from(field("outputs", Json(settings.outputs))));
    const Json background = field("step_background", "white");
    // A background that is not text leaves the key empty here and is refused below by the
    // is_string test. "transparent" is stored as "white".
    std::string key = background.is_string() ? background.get<std::string>() : std::string();
    if (key == "transparent")
        key = "white";
    if (!background.is_string() || !find_background(key))
        throw UserError("未知的STP背景颜色");
    settings.step_background = key;
    settings.dpi = bounded_integer(field("dpi", 300), "dpi", 72, 1200);
    settings.width = bounded_integer(field("width", 1500), "width", 100, MAX_WIDTH);
    settings.height = bounded_integer(field("height", 1500), "height", 100, MAX_HEIGHT);
    settings.margin_px = bounded_integer(field("margin_px", 4), "margin_px", 0, 30);
    // A null or absent ratio is taken from the checked size, so 1500 by 1000 gives 1.5. A given
    // ratio is kept even when it differs from width / height.
    Json ratio = field("aspect_ratio", nullptr);
    if (ratio.is_null())
        ratio = double(settings.width) / settings.height;
    settings.aspect_ratio = to_real(ratio, "aspect_ratio");
    check_ratio(*settings.aspect_ratio);

    // NaN fails the comparison with its own floor, and infinity fails the 1e9 limit, which also
    // keeps the cast to int in range.
    const double quality = to_real(field("quality", 100), "quality");
    if (quality != std::floor(quality) || std::abs(quality) > 1e9)
        throw ProgrammingError("Settings::create: quality must be a whole number");
    settings.quality = static_cast<int>(quality);
    const Json lock = field("lock_aspect", true);
    if (!lock.is_boolean())
        throw ProgrammingError("Settings::create: lock_aspect must be true or false");
    settings.lock_aspect = lock.get<bool>();
    return settings;
}

// Going through the JSON record puts an already filled Settings under the same checks as stored
// data. dimensions_adjusted is not in the record, so it is not carried over.
Settings Settings::create(const Settings& fields)
{
    Json record = settings_to_json(fields);
    if (!fields.aspect_ratio)
        record["aspect_ratio"] = nullptr;
    return create(record);
}

Settings Settings::from_dict(const Json& data)
{
    if (!data.is_object())
        throw ProgrammingError("Settings::from_dict: the stored settings must be a mapping");
    Json copy = data;
    // Checked before anything else because the millimetre conversions below multiply by it.
    const double dpi = to_real(copy.value("dpi", Json(300)), "dpi");
    if (!std::isfinite(dpi) || dpi < 72 || dpi > 1200)
        throw UserError("分辨率参数无效");
    // The presence of margin_px marks a record already in pixels; its millimetre entries are then
    // dropped unread.
    const bool pixel_settings = copy.contains("margin_px");

    // The old margin has to be read before the erase below. Both old keys must go, since create
    // refuses names outside SETTINGS_FIELDS.
    const Json old_margin = copy.contains("margin") ? copy["margin"] : Json();
    const bool had_margin = copy.contains("margin");
    const std::optional<double> margin_from_mm = pixel_settings ? std::nullopt : mm_to_px(copy, "margin_mm", dpi);
    copy.erase("margin");
    copy.erase("margin_mm");
    // The order of preference is margin_mm, then margin, then 4. A margin_mm of 2 at 300 dpi is
    // 23.6 and becomes 24, which create still holds to its range of 0 to 30.
    if (!pixel_settings)
        copy["margin_px"] = margin_from_mm ? Json(*margin_from_mm) : had_margin ? old_margin : Json(4);

    for (const char* axis : {"width", "height"}) {
        const std::string mm_key = std::string(axis) + "_mm";
        if (!pixel_settings) {
            // A millimetre size replaces a pixel size stored beside it in an older record.
            if (const std::optional<double> px = mm_to_px(copy, mm_key.c_str(), dpi))
                copy[axis] = *px;
        }
        copy.erase(mm_key);
    }

    const double width = to_real(copy.value("width", Json(1500)), "width");
    const double height = to_real(copy.value("height", Json(1500)), "height");
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        throw UserError("图片宽高必须大于0");
    // Sizes are only ever reduced, both by one factor, so the picture keeps its shape.
    const double scale = std::min({1.0, MAX_WIDTH / width, MAX_HEIGHT / height});
    // The floor of 100 is the lower limit that create sets for both sides. It applies to each side
    // separately, so a side raised to it changes the ratio.
    const std::int64_t new_width = std::max<std::int64_t>(100, round_half_even(width * scale));
    const std::int64_t new_height = std::max<std::int64_t>(100, round_half_even(height * scale));
    copy["width"] = new_width;
    copy["height"] = new_height;
    // A stored record without this field loads unlocked, whereas create alone would default to
    // locked.
    if (!copy.contains("lock_aspect"))
        copy["lock_aspect"] = false;
    // Rounding counts as well: a stored width of 1500.4 becomes 1500 and marks the settings as
    // adjusted. The stored ratio no longer fits then, so it is computed afresh below.
    const bool adjusted = double(new_width) != width || double(new_height) != height;
    if (!pixel_settings || adjusted)
        copy["aspect_ratio"] = double(new_width) / double(new_height);

    Settings settings = create(copy);
    // Set after create, which has no such field and would refuse it.
    settings.dimensions_adjusted = adjusted;
    return settings;
}

// dimensions_adjusted is left out, so settings reduced on loading equal the same values entered
// directly.
bool Settings::operator==(const Settings& other) const
{
    return dpi == other.dpi && width == other.width && height == other.height && margin_px == other.margin_px &&
           quality == other.quality && outputs == other.outputs && step_background == other.step_background &&
           lock_aspect == other.lock_aspect && aspect_ratio == other.aspect_ratio && canvas == other.canvas;
}

// The keys are exactly those of SETTINGS_FIELDS, so create accepts the record. A new field has to
// be added in both places and in operator==.
Json settings_to_json(const Settings& settings)
{
    Json record = Json::object();
    record["dpi"] = settings.dpi;
    record["width"] = settings.width;
    record["height"] = settings.height;
    record["margin_px"] = settings.margin_px;
    record["quality"] = settings.quality;
    record["outputs"] = settings.outputs;
    record["step_background"] = settings.step_background;
    record["lock_aspect"] = settings.lock_aspect;
    record["aspect_ratio"] = settings.aspect_ratio ? Json(*settings.aspect_ratio) : Json(nullptr);
    record["canvas"] = settings.canvas;
    return record;
}

std::vector<std::string> normalize_outputs(const std::vector<std::string>& outputs)
{
    std::vector<std::string> kept;
    for (const std::string& word : outputs) {
        if (std::find(OUTPUT_WORDS.begin(), OUTPUT_WORDS.end(), word) != OUTPUT_WORDS.end() &&
            std::find(kept.begin(), kept.end(), word) == kept.end())
            kept.push_back(word);
    }
    // "pdf" is not among OUTPUT_WORDS and is gone from `kept`, so the original list is searched.
    // {"pdf", "zip"} becomes {"jpg", "zip"}, while {"pdf", "docx"} becomes {"docx"}.
    const bool wants_pdf = std::find(outputs.begin(), outputs.end(), "pdf") != outputs.end();
    const bool has_pictures = std::any_of(kept.begin(), kept.end(), [](const std::string& word) { return word != "zip"; });
    if (wants_pdf && !has_pictures)
        kept.insert(kept.begin(), "jpg");
    return kept;
}

std::pair<int, int> linked_dimensions(double value, std::string_view axis, double ratio)
{
    check_ratio(ratio);
    // The bounds are on the height but cover the width too: at ratio 0.5 the height must be at
    // least twice MIN_DIMENSION for the width to reach it. check_ratio has ensured that the two
    // bounds leave a range between them.
    const double lower = std::max<double>(MIN_DIMENSION, MIN_DIMENSION / ratio);
    const double upper = std::min<double>(MAX_HEIGHT, MAX_WIDTH / ratio);
    // Any axis other than "width" means that `value` is the height. A width of 800 at ratio 2
    // gives height 400, and the width is then computed back as 800.
    double height = axis == "width" ? value / ratio : value;
    if (!(height >= lower))  // NaN counts as below
        height = lower;
    if (height > upper)
        height = upper;
    const auto width_px = std::clamp<std::int64_t>(round_half_even(height * ratio), MIN_DIMENSION, MAX_WIDTH);
    const auto height_px = std::clamp<std::int64_t>(round_half_even(height), MIN_DIMENSION, MAX_HEIGHT);
    return {static_cast<int>(width_px), static_cast<int>(height_px)};
}

}  // namespace korvex::model
