// app/sources/dxf/document.h
// The in-memory DXF document: header, tables, blocks, layouts with their entities, and the objects we use.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::sources::dxf {

// One group code and its value, text already decoded to UTF-8.
struct Tag {
    int code = 0;
    std::string value;
};

// Names of layers, blocks, styles and handles compare without letter case.
bool same_name(std::string_view a, std::string_view b);
std::string upper_name(std::string name);

struct Vec2 {
    double x = 0;
    double y = 0;
};

// An entity keeps every tag after its type, so that later readers can take what they need; the members are the
// fields every entity has. POLYLINE keeps its VERTEX entities and INSERT its ATTRIB entities in `children`.
struct Entity {
    std::string type;    // "LINE"
    std::string handle;  // group 5 (105 for DIMSTYLE), upper-case hexadecimal; empty when the file gave none
    std::string layer = "0";
    std::vector<Tag> tags;
    std::vector<Entity> children;

    // The first tag of `code` (after `from`, an index into tags), or nothing.
    const Tag* find(int code, std::size_t from = 0) const;
    std::string text(int code, std::string_view fallback = {}) const;
    // Numbers were checked finite when the file was read.
    double real(int code, double fallback = 0) const;
    int integer(int code, int fallback = 0) const;
    Vec2 point(int x_code, Vec2 fallback = {}) const;  // groups x_code and x_code + 10
    std::vector<Vec2> points(int x_code) const;         // every (x_code, x_code + 10) pair in order
    void set(int code, std::string value);             // replaces the first tag of `code` or appends one
};

struct Layer {
    std::string name;
    int flags = 0;          // 1 frozen, 4 locked
    int colour = 7;         // negative: the layer is off
    int true_colour = -1;   // 0xRRGGBB or -1
    int lineweight = -3;    // 1/100 mm; -3 default
    std::string linetype = "CONTINUOUS";
    bool plot = true;
    std::string handle;

    bool is_on() const { return colour >= 0; }
    bool is_frozen() const { return (flags & 1) != 0; }
};

struct Linetype {
    std::string name;
    std::vector<double> pattern;  // dash lengths: positive drawn, negative gap, 0 dot
};

struct TextStyle {
    std::string name;
    std::string font;      // group 3
    std::string big_font;  // group 4
    double height = 0;     // fixed height, 0 = given by each text
    double width_factor = 1;
    double oblique_deg = 0;
};

struct DimStyle {
    std::string name;
    std::vector<Tag> tags;
};

struct Block {
    std::string name;
    int flags = 0;  // group 70: 4 external reference, 8 overlaid external reference
    Vec2 base;
    std::string xref_path;
    std::string record_handle;  // the BLOCK_RECORD that owns it
    std::vector<Entity> entities;
};

struct Layout {
    std::string name;
    int tab_order = 0;
    std::string block_record;  // handle of the block record that holds its entities
    std::vector<Entity> entities;
};

struct Document {
    std::string version = "AC1009";                           // $ACADVER
    std::map<std::string, std::vector<Tag>, std::less<>> header;  // variable name -> its value tags
    std::vector<Layer> layers;                                // table order
    std::vector<Linetype> linetypes;
    std::vector<TextStyle> styles;
    std::vector<DimStyle> dimstyles;
    std::vector<std::pair<std::string, std::string>> block_records;  // (handle, name)
    std::vector<Block> blocks;                                // file order
    std::vector<Layout> layouts;                              // model space first, then paper layouts by tab order
    std::map<std::string, Entity, std::less<>> objects;       // OBJECTS by handle (IMAGEDEF, MLEADERSTYLE, ...)
    std::size_t stray_tags = 0;                               // tags outside every section, skipped

    // Header variable with a default: header_int("$INSUNITS", 0).
    int header_int(std::string_view name, int fallback) const;
    double header_real(std::string_view name, double fallback) const;
    std::string header_text(std::string_view name, std::string_view fallback = {}) const;

    std::vector<std::string> layout_names() const;
    // Throws the user error "DXF图纸中没有名为“X”的布局。" when there is none. "Model" is the model space.
    const Layout& layout(std::string_view name) const;
    Layout& layout(std::string_view name);
    const Layout& model_space() const { return layouts.front(); }

    std::vector<std::string> layer_names() const;
    const Layer* find_layer(std::string_view name) const;
    Layer* find_layer(std::string_view name);
    bool has_layer(std::string_view name) const { return find_layer(name) != nullptr; }
    void switch_layer_off(std::string_view name);

    const Block* find_block(std::string_view name) const;
    const TextStyle* find_style(std::string_view name) const;
    const Linetype* find_linetype(std::string_view name) const;
    const DimStyle* find_dimstyle(std::string_view name) const;
    const Entity* find_object(std::string_view handle) const;
    // A dimension setting: the entity's dimension style (group 3) or the header's: dimstyle_real(e, 41, "$DIMASZ", 2.5).
    double dimstyle_real(const Entity& e, int dimstyle_code, std::string_view header_name, double fallback) const;
};

}  // namespace korvex::sources::dxf
