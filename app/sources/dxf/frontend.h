// app/sources/dxf/frontend.h
// Drawing a layout: the drawing configuration, resolved entity properties, the back-end interface and the front end
// that turns entities into stroked and filled paths. A derived front end overrides the three hooks.
#pragma once

#include "app/sources/dxf/document.h"
#include "app/sources/dxf/geometry.h"
#include "app/sources/dxf/text.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvex::sources::dxf {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

enum class ColourPolicy { Native, Black };
// Default: entities with the default line weight take the drawing's $LWDEFAULT; absolute: they take 0.25 mm.
enum class LineweightPolicy { Default, Absolute };

struct DrawConfig {
    Rgb background{255, 255, 255};
    ColourPolicy colour_policy = ColourPolicy::Native;
    LineweightPolicy lineweight_policy = LineweightPolicy::Default;
    double lineweight_scaling = 1.0;
    double min_lineweight = 0.24;  // in 1/300 inch
    double max_flattening_distance = 0.01;  // drawing units
    // Entities visited plus paths drawn before a runaway drawing (blocks nested and multiplied without end) stops.
    std::size_t max_primitives = 10'000'000;
    // Characters of text drawn in the whole drawing: each is an outline laid out, filled and written, and a few
    // notes of 100,000 words each cost a minute and a gigabyte, and one such note some
    // seconds to lay out and write.
    std::size_t max_text_characters = 50'000;
};

// An entity's drawing properties after BYLAYER and BYBLOCK are resolved.
struct Properties {
    Rgb colour;
    double lineweight_mm = 0.25;
    std::string layer = "0";
    bool visible = true;
    std::string linetype = "CONTINUOUS";
    // Dash lengths in drawing units: positive drawn, negative gap, 0 a dot; empty for a continuous line.
    std::vector<double> dashes;
    bool operator==(const Properties&) const = default;
};

enum class FillRule { EvenOdd, Winding };

// A colour gradient in drawing coordinates: along the line from `start` to `end`, or round `start` out to the
// distance of `end` when radial; colours at positions 0..1 in order.
struct Gradient {
    bool radial = false;
    Vec2 start, end;
    std::vector<std::pair<double, Rgb>> stops;
};

// Receives geometry in drawing coordinates. Widths are millimetres on the page.
class Backend {
public:
    virtual ~Backend() = default;
    virtual void stroke(const std::vector<Path>& paths, const Properties& properties, double width_mm) = 0;
    virtual void fill(const std::vector<Path>& paths, Rgb colour, FillRule rule) = 0;
    // Back ends without gradients fill with the middle stop's colour.
    virtual void fill_gradient(const std::vector<Path>& paths, const Gradient& gradient, FillRule rule);
    // The image's top-left corner at `origin`, its width along `u` and its height along `v` (downwards).
    virtual void image(const QImage& image, Vec2 origin, Vec2 u, Vec2 v) = 0;
    virtual void push_clip(const Path& clip) = 0;
    virtual void pop_clip() = 0;
    virtual void finalize() {}
};

// What drawing needs of a document, looked up once: layer states, blocks by name, styles, the folder of the file
// (images), and the glyph outlines already made.
class RenderContext {
public:
    explicit RenderContext(const Document& document, std::filesystem::path folder = {});
    const Document& document() const { return m_document; }
    const Layer* layer(std::string_view name) const;
    const Block* block(std::string_view name) const;
    const std::filesystem::path& folder() const { return m_folder; }
    const Layer* layer_by_handle(std::string_view handle) const;
    GlyphCache& glyphs() const { return *m_glyphs; }

private:
    const Document& m_document;
    std::filesystem::path m_folder;
    std::unordered_map<std::string, const Layer*> m_layers;
    std::unordered_map<std::string, const Block*> m_blocks;
    std::unique_ptr<GlyphCache> m_glyphs;
};

// The parallel projection of a viewport's view (direction 16, 26, 36 from the target 17, 27, 37) onto its display
// plane, for geometry in the drawing plane z = 0: an affine map, exact for flat drawings. The display x axis is the
// world z axis crossed with the view direction; a view straight down keeps x, straight up mirrors it.
Affine view_projection(const Entity& viewport);

// The colour of an AutoCAD colour index (1..255; negative for a layer switched off). Other numbers give colour 7.
Rgb aci_colour(int index);

class Frontend {
public:
    Frontend(const RenderContext& context, Backend& backend, DrawConfig config);
    virtual ~Frontend() = default;
    Frontend(const Frontend&) = delete;
    Frontend& operator=(const Frontend&) = delete;

    // Draws the layout's entities that `accept` takes (all when it is empty); the back end is finalised after.
    void draw_layout(const Layout& layout, const std::function<bool(const Entity&)>& accept = {});
    // Draws some entities of the model space or a layout without finalising (extents use this).
    void draw_entities(const std::vector<const Entity*>& entities);

    const DrawConfig& config() const { return m_config; }

protected:
    // Hooks: the base resolves the properties under the configuration, draws a polyline, and drops a skipped entity.
    virtual void override_properties(const Entity& entity, Properties& properties);
    virtual void draw_polyline_entity(const Entity& entity, const Properties& properties);
    virtual void skip_entity(const Entity& entity, const std::string& message);

private:
    struct Scope;
    void draw(const Entity& entity, const Scope& scope);
    void draw_resolved(const Entity& entity, const Properties& properties, const Scope& scope);
    Properties resolve(const Entity& entity, const Scope& scope) const;
    double width_mm(const Properties& properties) const;
    void stroke(const Path& path, const Properties& properties);
    void stroke(std::vector<Path> paths, const Properties& properties);
    void fill(std::vector<Path> paths, Rgb colour, FillRule rule = FillRule::EvenOdd);
    void fill_gradient(std::vector<Path> paths, const Entity& hatch, const Properties& p);

    void draw_insert(const Entity& e, const Properties& p, const Scope& scope);
    void draw_block(const Entity& e, const Block& block, const Affine& map, const Properties& p, const Scope& scope);
    // The block drawn inside the entity being drawn, `placement` mapping block coordinates to the entity's.
    void draw_placed_block(const Entity& e, const Block& block, const Affine& placement, const Properties& p);
    void draw_polyline(const Entity& e, const Properties& p);
    void draw_spline(const Entity& e, const Properties& p);
    void draw_text(const Entity& e, const Properties& p);
    void fill_text_line(const std::string& text, const TextFont& font, const Affine& map, Rgb colour);
    TextFont style_font(const Entity& e) const;
    Rgb text_colour(const MtextFormat& format, const Properties& p) const;
    void draw_mtext(const Entity& e, const Properties& p);
    void draw_hatch(const Entity& e, const Properties& p);
    void draw_leader(const Entity& e, const Properties& p);
    void draw_mleader(const Entity& e, const Properties& p);
    void draw_dimension(const Entity& e, const Properties& p);
    void draw_image(const Entity& e, const Properties& p, bool wipeout);
    void draw_viewport(const Entity& e, const Properties& p, const Scope& scope);
    void draw_endless_line(const Entity& e, const Properties& p);
    void draw_mline(const Entity& e, const Properties& p);
    const Box& endless_line_bounds();
    void draw_arrow(Vec2 tip, Vec2 from, double size, const Properties& p);
    double tolerance() const;
    // What is left of a bound over the whole drawing, and whether its end has been reported.
    struct Allowance {
        std::size_t left;
        bool reported = false;
    };
    // Takes `amount` from `allowance`; the first time it falls short, skips the entity with `message` once.
    bool take(Allowance& allowance, std::size_t amount, const std::function<std::string()>& message);
    bool spend(std::size_t primitives);
    bool spend_text(std::size_t characters);

    const RenderContext& m_context;
    Backend& m_backend;
    DrawConfig m_config;
    const Scope* m_scope = nullptr;  // the scope of the entity being drawn, for the hooks' base behaviour
    const Entity* m_top = nullptr;   // the layout entity being drawn, for skip reports
    Allowance m_budget;  // primitives left before a runaway drawing is cut short
    Allowance m_text;    // characters of text left to draw
    // What is being drawn, for the box that endless lines are cut to: the layout and its filter, or the entities.
    const Layout* m_layout = nullptr;
    const std::function<bool(const Entity&)>* m_accept = nullptr;
    const std::vector<const Entity*>* m_entities = nullptr;
    std::optional<Box> m_endless_bounds;
    bool m_measuring = false;  // extents: endless lines add nothing

    friend Box extents(const RenderContext&, const std::vector<const Entity*>&, const DrawConfig&);
};

// Precise 2-D extents of entities as the front end draws them: arcs, ellipses and glyphs solved, not sampled.
Box extents(const RenderContext& context, const std::vector<const Entity*>& entities,
            const DrawConfig& config = {});

}  // namespace korvex::sources::dxf
