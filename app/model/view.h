// app/model/view.h
// The view record and the small vocabulary every module shares: standard view names, background keys, folders.
#pragma once

#include "app/model/ids.h"
#include "app/model/strict_json.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::model {

// One drawing, photograph or rendered model view. Paths point into the project's work folder (except `source`);
// coordinates are pixels of the view's own source image. Made with designated initialisers:
//   View{.image = "/tmp/quorvane_x/a.png", .source = "/home/u/photo.jpg", .kind = "pdf"}
struct View {
    std::string image;
    std::string source;
    std::string name = "待核对视图";
    std::string kind = "photo";  // "photo", "pdf", "dxf" (DWG too), "step"
    std::string group = "产品1";
    std::string uid = token();
    std::optional<std::string> repair;
    std::optional<std::array<double, 4>> crop;  // left, top, right, bottom
    double angle = 0;
    std::optional<std::string> mask;
    bool lineart = false;
    std::optional<double> px_per_unit;
    std::string scale_basis;
    std::string scale_key;
    bool selected = true;
    bool confirmed = false;
    bool direction_confirmed = false;
    std::vector<std::string> warnings;
    Json meta = Json::object();

    bool operator==(const View&) const = default;
};

// The stored form: every field under its name, in declaration order; an absent optional is null.
Json view_to_json(const View& view);

// A view from a keyed record of field names. A missing key (or null) takes the field's default, so a record
// without `uid` gets a fresh one. Refused with a ProgrammingError: no `image` or `source`, a key that is no
// field, a value of the wrong JSON type, a `meta` that is not an object.
View view_from_json(const Json& record);

// The seven standard view names, in the order views are named and tested in turn.
inline constexpr std::array<std::string_view, 7> STANDARD{
    "主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图", "立体图"};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

struct BackgroundEntry {
    std::string_view key;
    std::string_view label;
    std::optional<Rgb> color;  // none: keep the image's alpha
};

// Named backgrounds in the order the colour selector lists them. A background key is one of these keys or
// "#" and six hex digits. The grey is a light blue-grey on purpose.
inline constexpr std::array<BackgroundEntry, 7> BACKGROUNDS{{
    {"white", "白色", Rgb{255, 255, 255}},
    {"black", "黑色", Rgb{0, 0, 0}},
    {"red", "红色", Rgb{255, 0, 0}},
    {"blue", "蓝色", Rgb{0, 0, 255}},
    {"yellow", "黄色", Rgb{255, 255, 0}},
    {"gray", "灰色", Rgb{220, 225, 232}},
    {"transparent", "透明底", std::nullopt},
}};

// The entry of a BACKGROUNDS key (exact, case-sensitive), or null.
const BackgroundEntry* find_background(std::string_view key);

// The runtime's program folder (holds the executable, `assets` and the manual), fixed on first use.
const std::filesystem::path& ROOT();

// The shipped CJK font used where text is drawn into images: ROOT()/assets/NotoSansSC.ttf.
const std::filesystem::path& FONT();

}  // namespace korvex::model
