/*
 * Checks the view record: its defaults, its value semantics and its conversion to and from JSON. A
 * view written out must read back equal, both directly and through text, and the reader is strict
 * about keys and types so that a malformed record fails at once. The last test covers the fixed
 * tables and paths that go with views.
 */
#include "app/model/view.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <regex>

namespace korvex::model {
namespace {

TEST(View, DefaultsAndFreshContainers)
{
    View a{.image = "a.png", .source = "a.jpg"};
    View b{.image = "a.png", .source = "a.jpg"};
    EXPECT_EQ(a.name, "待核对视图");
    EXPECT_EQ(a.kind, "photo");
    EXPECT_EQ(a.group, "产品1");
    // The uid is made anew for each view, so two views built from the same values still differ in
    // it.
    EXPECT_TRUE(std::regex_match(a.uid, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(a.uid, b.uid);
    EXPECT_EQ(a.angle, 0);
    EXPECT_FALSE(a.crop || a.mask || a.repair || a.px_per_unit);
    EXPECT_TRUE(a.selected);
    EXPECT_FALSE(a.confirmed || a.direction_confirmed || a.lineart);
    EXPECT_TRUE(a.warnings.empty());
    EXPECT_TRUE(a.meta.is_object() && a.meta.empty());

    // Changes one view's containers and looks at the other, which would show a default shared
    // between instances.
    a.meta["x"] = 1;
    a.warnings.push_back("注意");
    EXPECT_TRUE(b.meta.empty() && b.warnings.empty());
}

TEST(View, CopiesAreDeepAndCompareByFields)
{
    View a{.image = "a.png", .source = "a.jpg", .meta = {{"edit_steps", Json::array({{{"image", "s.png"}}})}}};
    View copy = a;
    // Equality includes the uid, so this also shows that a copy keeps it instead of drawing a new
    // one.
    EXPECT_EQ(copy, a);
    copy.meta["edit_steps"][0]["image"] = "t.png";
    EXPECT_EQ(a.meta["edit_steps"][0]["image"], "s.png");
    EXPECT_NE(copy, a);
}

TEST(View, JsonRoundTripKeepsFieldOrderAndNulls)
{
    // Designated initializers must follow the declaration order of the fields, so moving a field
    // in the struct can stop this from compiling.
    const View view{.image = "i.png", .source = "s.pdf", .name = "主视图", .kind = "pdf", .repair = "r.png",
                    .crop = std::array<double, 4>{1, 2, 30.5, 40}, .angle = 90, .px_per_unit = 2.5,
                    .scale_key = "verified:abc", .warnings = {"一", "二"}, .meta = {{"page", 3}}};
    const Json record = view_to_json(view);
    std::vector<std::string> keys;
    for (const auto& item : record.items())
        keys.push_back(item.key());
    // Compares the complete key list in order: adding, renaming or moving a written field fails
    // here. Unset fields are written as null, not left out, which is why "mask" appears.
    EXPECT_EQ(keys, (std::vector<std::string>{"image", "source", "name", "kind", "group", "uid", "repair", "crop",
                                              "angle", "mask", "lineart", "px_per_unit", "scale_basis",
                                              "scale_key", "selected", "confirmed", "direction_confirmed",
                                              "warnings", "meta"}));
    EXPECT_TRUE(record["mask"].is_null());
    EXPECT_EQ(view_from_json(record), view);
    EXPECT_EQ(view_from_json(json_loads(json_dumps(record))), view);
}

TEST(View, FromJsonDefaultsAndRefusals)
{
    const View minimal = view_from_json({{"image", "i.png"}, {"source", "s.png"}, {"meta", Json::object()}});
    EXPECT_EQ(minimal.name, "待核对视图");
    EXPECT_EQ(minimal.uid.size(), 32u);
    // Without a uid in the record each read makes a new one, so reading the same record twice does
    // not give equal views.
    EXPECT_NE(minimal.uid, view_from_json({{"image", "i.png"}, {"source", "s.png"}}).uid);
    EXPECT_FALSE(view_from_json({{"image", "i"}, {"source", "s"}, {"crop", nullptr}}).crop);

    // In order: no image, no source, an unknown key, a crop of three numbers instead of four, an
    // angle given as text, a meta that is a list, and a record that is no object. Even an empty
    // list is refused.
    const Json refused[] = {
        {{"source", "s.png"}},
        {{"image", "i.png"}},
        {{"image", "i.png"}, {"source", "s.png"}, {"colour", "red"}},
        {{"image", "i.png"}, {"source", "s.png"}, {"crop", {1, 2, 3}}},
        {{"image", "i.png"}, {"source", "s.png"}, {"angle", "90"}},
        {{"image", "i.png"}, {"source", "s.png"}, {"meta", Json::array()}},
        Json::array(),
    };
    for (const Json& record : refused) {
        SCOPED_TRACE(record.dump());
        EXPECT_THROW(view_from_json(record), ProgrammingError);
    }
}

TEST(Vocabulary, Tables)
{
    EXPECT_EQ(STANDARD.front(), "主视图");
    EXPECT_EQ(STANDARD.back(), "立体图");
    // The lookup is case-sensitive and returns null for an unknown name. That differs from
    // "transparent", which is found but has no colour, so callers must tell the two apart.
    ASSERT_NE(find_background("gray"), nullptr);
    EXPECT_EQ(find_background("gray")->color, (Rgb{220, 225, 232}));
    EXPECT_FALSE(find_background("transparent")->color);
    EXPECT_EQ(find_background("Transparent"), nullptr);
    EXPECT_EQ(FONT(), ROOT() / "assets" / "NotoSansSC.ttf");
    EXPECT_TRUE(ROOT().is_absolute());
}

}  // namespace
}  // namespace korvex::model
