/*
 * Turns entities into strokes, fills, images and clips on a Backend. draw() resolves an entity's
 * properties against the current Scope and hands it to a handler by type; INSERTs and viewports
 * call draw() again for their contents with a new Scope. Handlers work in entity coordinates, and
 * the scope's map is applied just before the backend is called. All work is paid from allowances
 * that belong to the Frontend, so an overgrown drawing stops early. extents() runs the same code
 * against a backend that only gathers boxes, so measuring and drawing follow the same rules.
 */
#include "app/sources/dxf/frontend.h"

#include "app/sources/dxf/polyline.h"
#include "app/sources/dxf/reader.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

namespace korvex::sources::dxf {
namespace {

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;
// Upper limit for columns times rows of one INSERT.
constexpr long long MAX_ARRAY_ITEMS = 100'000;
constexpr long long MAX_IMAGE_PIXELS = 100'000'000;
// Four bytes for each allowed pixel plus 16 MiB, 416,777,216 bytes in all.
constexpr std::uintmax_t MAX_IMAGE_FILE_BYTES = std::uintmax_t(MAX_IMAGE_PIXELS) * 4 + (16u << 20);



// Vertex of a polyline with its widths and the bulge of the segment that starts at it.
struct Vertex {
    Vec2 p;
    double start_width = 0, end_width = 0, bulge = 0;
};

// The outline of one wide segment, flattened; arcs keep their widths radially.
std::vector<Vec2> wide_segment(const Vertex& a, Vec2 b, double tolerance)
{
    Path centre;
    centre.start = a.p;
    centre.bulge_to(b, a.bulge);
    const std::vector<Vec2> line = flatten(centre, tolerance);
    std::vector<Vec2> left, right;
    double total = 0;
    // Distance along the flattened centre line at each point, from which the width there is
    // interpolated.
    std::vector<double> at{0};
    for (std::size_t i = 1; i < line.size(); ++i)
        at.push_back(total += length(line[i] - line[i - 1]));
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The last point has no following chord and uses the one before it.
        const Vec2 d = i + 1 < line.size() ? line[i + 1] - line[i] : line[i] - line[i - 1];
        // Keeps a zero-length chord from dividing by zero; its normal comes out as zero.
        const double len = std::max(length(d), 1e-300);
        const Vec2 n = {-d.y / len, d.x / len};
        // Widths change linearly with distance: from 2 to 4, the middle of the segment is 3 wide
        // and each side lies 1.5 from the centre.
        const double w = a.start_width + (a.end_width - a.start_width) * (total > 0 ? at[i] / total : 0);
        left.push_back(line[i] + n * (w / 2));
        right.push_back(line[i] - n * (w / 2));
    }
    // The right side is appended backwards, so the outline runs up one side and down the other
    // without crossing itself at the ends.
    left.insert(left.end(), right.rbegin(), right.rend());
    return left;
}

// Clip of the frame of viewports and images, for the extents.
class ExtentsBackend : public Backend {
public:
    Box box;
    // Only the geometry counts; the pen's width is not added to the box.
    void stroke(const std::vector<Path>& paths, const Properties&, double) override
    {
        for (const Path& path : paths)
            add(path_box(path));
    }
    void fill(const std::vector<Path>& paths, Rgb, FillRule) override
    {
        for (const Path& path : paths)
            add(path_box(path));
    }
    void image(const QImage&, Vec2 origin, Vec2 u, Vec2 v) override
    {
        // All four corners are needed, because u and v may be turned.
        Box frame;
        for (const Vec2 p : {origin, origin + u, origin + v, origin + u + v})
            frame.add(p);
        add(frame);
    }
    // A clip is kept as its bounding box, so under a turned viewport the extents can be larger
    // than what is visible.
    void push_clip(const Path& clip) override { m_clips.push_back(path_box(clip)); }
    void pop_clip() override
    {
        if (!m_clips.empty())
            m_clips.pop_back();
    }

private:
    void add(Box b)
    {
        // Nested clips all apply. A shape left or right of a clip comes out with xmin above xmax.
        for (const Box& clip : m_clips) {
            b.xmin = std::max(b.xmin, clip.xmin);
            b.ymin = std::max(b.ymin, clip.ymin);
            b.xmax = std::min(b.xmax, clip.xmax);
            b.ymax = std::min(b.ymax, clip.ymax);
        }
        box.add(b);
    }
    std::vector<Box> m_clips;
};

}  // namespace

// Builds the plane a viewport looks at from its view direction (16, 26, 36) and target (17, 27,
// 37). Points here have no z, so only the x and y columns go into the map, and the target lands on
// the origin. Looking straight down gives the unchanged plan; looking straight up, direction (0,
// 0, -1), gives x axis (-1, 0) and y axis (0, 1), a plan mirrored left to right.
Affine view_projection(const Entity& viewport)
{
    double wx = viewport.real(16), wy = viewport.real(26), wz = viewport.real(36, 1);
    const double norm = std::sqrt(wx * wx + wy * wy + wz * wz);
    // A zero direction counts as the plan view.
    if (!(norm > 0))
        wx = wy = 0, wz = 1;
    else
        wx /= norm, wy /= norm, wz /= norm;
    double xx = 1, xy = 0, xz = 0;
    // The x axis is horizontal and at right angles to the view. For a nearly vertical view that
    // direction is undefined, so the fixed axis above is kept.
    if (std::hypot(wx, wy) > 1e-9) {
        const double n = std::hypot(wx, wy);
        xx = -wy / n, xy = wx / n;
    } else if (wz < 0) {
        xx = -1;
    }
    // y axis = view direction x x axis
    const double yx = wy * xz - wz * xy, yy = wz * xx - wx * xz, yz = wx * xy - wy * xx;
    const double tx = viewport.real(17), ty = viewport.real(27), tz = viewport.real(37);
    return {xx, yx, xy, yy, -(xx * tx + xy * ty + xz * tz), -(yx * tx + yy * ty + yz * tz)};
}

// ---------------------------------------------------------------------------------------------------------------

Rgb aci_colour(int index)
{
    static constexpr Rgb BASIC[10] = {{0, 0, 0},       {255, 0, 0},   {255, 255, 0}, {0, 255, 0},
                                      {0, 255, 255},   {0, 0, 255},   {255, 0, 255}, {255, 255, 255},
                                      {128, 128, 128}, {192, 192, 192}};
    // Outside the table, in either sign, the foreground colour; tested before abs(), which has no answer for INT_MIN.
    if (index > 255 || index < -255)
        return BASIC[7];
    // The sign is dropped: a layer that is off stores its colour negated.
    index = std::abs(index);
    if (index < 10)
        return BASIC[index];
    if (index >= 250) {  // greys, up to white
        static constexpr std::uint8_t GREYS[6] = {51, 91, 132, 173, 214, 255};
        const std::uint8_t v = GREYS[index - 250];
        return {v, v, v};
    }
    // 10..249: 24 hues by 10, each with five shades and a full or half saturation.
    const int hue = (index - 10) / 10, shade = ((index - 10) % 10) / 2;
    const bool pale = (index % 2) == 1;
    static constexpr double VALUES[5] = {1.0, 0.8, 0.6, 0.5, 0.3};
    // Hue, shade and saturation go through the usual HSV conversion. Index 30 has hue 2, shade 0
    // and full saturation, so h is 0.5 and the result is (255, 128, 0); index 31 is its pale
    // partner, (255, 191, 128).
    const double v = VALUES[shade], s = pale ? 0.5 : 1.0, h = hue * 15.0 / 60.0;
    const int sector = int(h) % 6;
    const double f = h - std::floor(h);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    // These values are already right for sector 0, which the switch leaves alone. h is at most
    // 5.75, so the sectors are 0 to 5.
    double r = v, g = t, b = p;
    switch (sector) {
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    case 5: r = v, g = p, b = q; break;
    default: break;
    }
    return {std::uint8_t(std::lround(r * 255)), std::uint8_t(std::lround(g * 255)), std::uint8_t(std::lround(b * 255))};
}

// The maps point into the document's layer and block vectors. The document must outlive the
// context, and nothing may be added to those vectors afterwards; audit() can add layers, so it has
// to run first. Of two equal names the first is kept, as in Document's own lookups.
RenderContext::RenderContext(const Document& document, std::filesystem::path folder)
    : m_document(document), m_folder(std::move(folder)), m_glyphs(std::make_unique<GlyphCache>())
{
    for (const Layer& layer : document.layers)
        m_layers.emplace(upper_name(layer.name), &layer);
    for (const Block& block : document.blocks)
        m_blocks.emplace(upper_name(block.name), &block);
}

const Layer* RenderContext::layer(std::string_view name) const
{
    const auto it = m_layers.find(upper_name(std::string(name)));
    return it == m_layers.end() ? nullptr : it->second;
}

const Layer* RenderContext::layer_by_handle(std::string_view handle) const
{
    for (const Layer& layer : m_document.layers)
        if (same_name(layer.handle, handle))
            return &layer;
    return nullptr;
}

const Block* RenderContext::block(std::string_view name) const
{
    const auto it = m_blocks.find(upper_name(std::string(name)));
    return it == m_blocks.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------------------------

struct Frontend::Scope {
    Affine map;                                 // entity coordinates -> page drawing coordinates
    // Points to the Properties of the draw() call that is working on the INSERT, so a Scope must
    // not outlive that call.
    const Properties* block = nullptr;          // the INSERT's properties, for BYBLOCK and layer 0
    std::vector<const Block*> chain;            // blocks being drawn, outermost first
    // Null outside viewports; otherwise it points to a list local to draw_viewport.
    const std::vector<std::string>* frozen = nullptr;  // layers frozen in the viewport being drawn
};

// The allowances are filled here only. Several draws with one Frontend share them.
Frontend::Frontend(const RenderContext& context, Backend& backend, DrawConfig config)
    : m_context(context), m_backend(backend), m_config(config), m_budget{config.max_primitives},
      m_text{config.max_text_characters}
{
}

void Frontend::draw_layout(const Layout& layout, const std::function<bool(const Entity&)>& accept)
{
    // Kept for endless_line_bounds(), which has to select the same entities as this loop. These
    // are pointers to the arguments, so they are cleared before returning.
    m_layout = &layout;
    m_accept = &accept;
    m_entities = nullptr;
    m_endless_bounds.reset();
    const Scope scope;
    for (const Entity& e : layout.entities)
        if (!accept || accept(e)) {
            // The outermost entity. A spent allowance is reported against it, however deep in
            // blocks it ran out.
            m_top = &e;
            draw(e, scope);
        }
    m_top = nullptr;
    m_layout = nullptr;
    m_accept = nullptr;
    m_backend.finalize();
}

// Unlike draw_layout this does not finalize the backend.
void Frontend::draw_entities(const std::vector<const Entity*>& entities)
{
    m_layout = nullptr;
    m_entities = &entities;
    // The cached box belongs to the previous set of entities.
    m_endless_bounds.reset();
    const Scope scope;
    for (const Entity* e : entities) {
        m_top = e;
        draw(*e, scope);
    }
    m_top = nullptr;
}

Properties Frontend::resolve(const Entity& e, const Scope& scope) const
{
    Properties p;
    // An entity on layer 0 inside a block takes the layer of its INSERT, and with it that layer's
    // colour, lineweight, linetype and visibility.
    const bool inherits = scope.block && e.layer == "0";
    p.layer = inherits ? scope.block->layer : e.layer;
    const Layer* layer = m_context.layer(p.layer);
    p.visible = e.integer(60) != 1 && (!scope.block || scope.block->visible);
    // A layer missing from the table hides nothing; the entity is then drawn with default
    // properties.
    if (layer)
        p.visible = p.visible && layer->is_on() && !layer->is_frozen() && layer->plot;
    // Compared with the resolved layer, so a layer 0 entity in a block disappears along with the
    // layer of its INSERT.
    if (scope.frozen && std::find_if(scope.frozen->begin(), scope.frozen->end(), [&](const std::string& name) {
                            return same_name(name, p.layer);
                        }) != scope.frozen->end())
        p.visible = false;

    const Rgb layer_rgb = !layer ? Rgb{255, 255, 255}
                          : layer->true_colour >= 0
                              ? Rgb{std::uint8_t(layer->true_colour >> 16), std::uint8_t(layer->true_colour >> 8),
                                    std::uint8_t(layer->true_colour)}
                              : aci_colour(layer->colour);
    // 256 means by layer and 0 by block; without group 62 the colour is by layer.
    const int aci = e.integer(62, 256);
    // A true colour beats an ordinary index, but an explicit 256 or 0 beats the true colour. With
    // 420 set to green, 62 = 1 gives green and 62 = 256 gives the layer's colour. Without group 62
    // the index reads as 256 too, which is why the next branch asks whether the tag exists.
    if (e.find(420) && aci != 256 && aci != 0) {
        const int rgb = e.integer(420);
        p.colour = {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
    } else if (e.find(420) && !e.find(62)) {
        const int rgb = e.integer(420);
        p.colour = {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
    } else if (aci == 256) {
        p.colour = layer_rgb;
    } else if (aci == 0) {
        p.colour = scope.block ? scope.block->colour : Rgb{255, 255, 255};
    } else {
        p.colour = aci_colour(aci);
    }
    // White lines on white paper are drawn black, as plots do.
    const Rgb& bg = m_config.background;
    // The channels add up to 765 at most, so above 382 the background is in the lighter half. Only
    // pure white is swapped.
    if (p.colour == Rgb{255, 255, 255} && bg.r + bg.g + bg.b > 382)
        p.colour = {0, 0, 0};
    if (m_config.colour_policy == ColourPolicy::Black)
        p.colour = {0, 0, 0};

    const double fallback_mm = m_config.lineweight_policy == LineweightPolicy::Absolute
                                   ? 0.25
                                   : std::max(0, m_context.document().header_int("$LWDEFAULT", 25)) / 100.0;
    // Hundredths of a millimetre when not negative: 35 is 0.35 mm. -1 asks the layer, -2 the
    // block, and other negative values take the default.
    int lw = e.integer(370, -1);
    if (lw == -1)
        lw = layer ? layer->lineweight : -3;
    if (lw == -2)
        p.lineweight_mm = scope.block ? scope.block->lineweight_mm : fallback_mm;
    else
        p.lineweight_mm = lw >= 0 ? lw / 100.0 : fallback_mm;

    std::string linetype = e.text(6, "BYLAYER");
    if (same_name(linetype, "BYLAYER"))
        linetype = layer ? layer->linetype : "CONTINUOUS";
    else if (same_name(linetype, "BYBLOCK"))
        linetype = scope.block ? scope.block->linetype : "CONTINUOUS";
    p.linetype = linetype;
    // A pattern of fewer than two elements is drawn as a continuous line.
    if (const Linetype* type = m_context.document().find_linetype(linetype); type && type->pattern.size() >= 2) {
        const double scale = m_context.document().header_real("$LTSCALE", 1) * e.real(48, 1);
        double period = 0;
        for (const double dash : type->pattern)
            period += std::abs(dash * scale);
        // A period of zero, from a zero scale or a pattern of dots alone, could never move along
        // the line, so the dashes stay empty and the line is solid.
        if (period > 0 && std::isfinite(period))
            for (const double dash : type->pattern)
                p.dashes.push_back(dash * scale);
    }
    return p;
}

double Frontend::width_mm(const Properties& p) const
{
    // The minimum is counted in 1/300 inch: 1 gives about 0.085 mm.
    return std::max(p.lineweight_mm * m_config.lineweight_scaling, m_config.min_lineweight * 25.4 / 300);
}

double Frontend::tolerance() const
{
    // Flattening happens before mapping, so the allowed error shrinks by the map's scale: at scale
    // 10 a limit of 0.01 becomes 0.001 in entity units. The lower bound avoids dividing by zero.
    const double scale = m_scope ? m_scope->map.scale() : 1.0;
    return m_config.max_flattening_distance / std::max(scale, 1e-12);
}

// All or nothing. When 5 are left and 8 are asked for, the request fails and the rest is set to
// zero, so a later request for 1 fails as well and drawing does not go on in patches. The message
// is a function so that its text is built only for the one report.
bool Frontend::take(Allowance& allowance, std::size_t amount, const std::function<std::string()>& message)
{
    if (allowance.left >= amount) {
        allowance.left -= amount;
        return true;
    }
    if (!allowance.reported && m_top) {
        allowance.reported = true;
        skip_entity(*m_top, message());
    }
    allowance.left = 0;
    return false;
}

bool Frontend::spend(std::size_t primitives)
{
    return take(m_budget, primitives, [] { return std::string("图形过于复杂，其余部分未绘制"); });
}

// Characters have their own allowance; using it up leaves lines and fills unaffected.
bool Frontend::spend_text(std::size_t characters)
{
    return take(m_text, characters, [&] {
        return "图纸文字超过 " + std::to_string(m_config.max_text_characters) + " 个字符，其余文字未绘制";
    });
}

void Frontend::stroke(const Path& path, const Properties& p)
{
    stroke(std::vector<Path>{path}, p);
}

// Charges one unit per path and one for every 16 segments, so a single path of 1600 segments costs
// 101. It needs m_scope and so can run only inside draw().
void Frontend::stroke(std::vector<Path> paths, const Properties& p)
{
    std::size_t segments = 0;
    for (const Path& path : paths)
        segments += path.segments.size();
    if (paths.empty() || !spend(paths.size() + segments / 16))
        return;
    for (Path& path : paths)
        path = transformed(path, m_scope->map);
    // Dashes are lengths in entity units and must be scaled with the map. The line width is in
    // millimetres and is not.
    if (p.dashes.empty() || m_scope->map.scale() == 1.0)
        return m_backend.stroke(paths, p, width_mm(p));
    Properties scaled = p;  // dashes of a block grow with its insert
    for (double& dash : scaled.dashes)
        dash *= m_scope->map.scale();
    m_backend.stroke(paths, scaled, width_mm(p));
}

void Frontend::fill(std::vector<Path> paths, Rgb colour, FillRule rule)
{
    if (paths.empty() || !spend(paths.size()))
        return;
    for (Path& path : paths)
        path = transformed(path, m_scope->map);
    m_backend.fill(paths, colour, rule);
}

// For backends without gradients: one flat colour, the stop at the middle index, which of two
// stops is the second. ExtentsBackend relies on this, as only the shape matters to it.
void Backend::fill_gradient(const std::vector<Path>& paths, const Gradient& gradient, FillRule rule)
{
    fill(paths, gradient.stops.empty() ? Rgb{} : gradient.stops[gradient.stops.size() / 2].second, rule);
}

void Frontend::fill_gradient(std::vector<Path> paths, const Entity& hatch, const Properties& p)
{
    // Group 453 counts the colours, each an index (63) and maybe a true colour (421); 452 set means one colour
    // shaded towards white by the tint 462. 460 turns the gradient (radians), 461 shifts its middle (0..1).
    std::vector<Rgb> colours;
    // A true colour replaces the index just before it, so the order of the tags matters; one that
    // comes before any index is ignored.
    for (const Tag& tag : hatch.tags) {
        if (tag.code == 63)
            colours.push_back(aci_colour(std::clamp(std::atoi(tag.value.c_str()), 1, 255)));
        else if (tag.code == 421 && !colours.empty()) {
            const long rgb = std::strtol(tag.value.c_str(), nullptr, 10);
            colours.back() = {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
        }
    }
    if (m_config.colour_policy == ColourPolicy::Black || colours.empty())
        return fill(std::move(paths), p.colour);
    // Tint 0 keeps the colour and 1 gives white; a channel of 100 with tint 0.5 becomes 178. From
    // here on there are at least two colours, which the code below indexes without asking.
    if (colours.size() == 1 || hatch.integer(452) != 0) {
        const double tint = std::clamp(hatch.real(462, 1), 0.0, 1.0);
        const Rgb c = colours.front();
        const auto toward = [&](std::uint8_t v) { return std::uint8_t(std::lround(v + (255 - v) * tint)); };
        colours = {c, {toward(c.r), toward(c.g), toward(c.b)}};
    }
    Box box;
    // Mapped here and not in fill(), because the gradient is laid across the box in page
    // coordinates.
    for (Path& path : paths) {
        path = transformed(path, m_scope->map);
        box.add(path_box(path));
    }
    if (box.empty() || paths.empty() || !spend(paths.size()))
        return;
    std::string name = hatch.text(470, "LINEAR");
    const bool inverted = name.starts_with("INV");
    if (inverted)
        name.erase(0, 3);
    Rgb from = colours[0], to = colours[1];
    if (inverted)
        std::swap(from, to);
    const Vec2 centre{(box.xmin + box.xmax) / 2, (box.ymin + box.ymax) / 2};
    const double angle = hatch.real(460, 0), shift = std::clamp(hatch.real(461, 0), 0.0, 1.0);
    // The angle belongs to the hatch and turns with the block that holds it. If the map squeezes
    // the direction to nothing, the x axis is used.
    const Vec2 along = m_scope->map.map_vector({std::cos(angle), std::sin(angle)});
    const double along_length = length(along);
    const Vec2 dir = along_length > 0 ? along * (1 / along_length) : Vec2{1, 0};
    // Half the box's extent along the direction, so the first and last colours fall on its
    // outermost corners. A 10 by 4 box gives 5 along x and about 4.95 at 45 degrees.
    const double half = std::abs(dir.x) * box.width() / 2 + std::abs(dir.y) * box.height() / 2;
    Gradient gradient;
    gradient.radial = name == "SPHERICAL" || name == "HEMISPHERICAL" || name == "CURVED";
    if (gradient.radial) {
        // The centre moves along the direction by the shift, where 1 takes it out to the edge. The
        // end point lies half the box's diagonal away.
        gradient.start = centre + dir * (shift * half);
        gradient.end = gradient.start + Vec2{box.width() / 2, box.height() / 2};
        // Radial gradients start from the middle, which takes the second colour; the first is
        // outermost.
        gradient.stops = {{0, to}, {1, from}};
    } else {
        gradient.start = centre - dir * half;
        gradient.end = centre + dir * half;
        gradient.stops = name == "CYLINDER" ? std::vector<std::pair<double, Rgb>>{{0, from}, {0.5, to}, {1, from}}
                                            : std::vector<std::pair<double, Rgb>>{{0, from}, {1, to}};
    }
    m_backend.fill_gradient(paths, gradient, FillRule::EvenOdd);
}

// Reads m_scope, so draw() has to set the scope before calling this.
void Frontend::override_properties(const Entity& entity, Properties& properties)
{
    properties = resolve(entity, *m_scope);
}

void Frontend::draw_polyline_entity(const Entity& entity, const Properties& properties)
{
    draw_polyline(entity, properties);
}

// Does nothing with the reason. Handlers call it as they give up on an entity, and the drawing
// goes on with the next one.
void Frontend::skip_entity(const Entity&, const std::string&)
{
}

void Frontend::draw(const Entity& e, const Scope& scope)
{
    if (!spend(1))  // visits count too: nested empty blocks can multiply without drawing anything
        return;
    // Contents of blocks and viewports replace m_scope while they are drawn. It must be back
    // afterwards, since draw_viewport, for one, still strokes its frame once its children are
    // done.
    const Scope* outer = m_scope;
    m_scope = &scope;
    Properties p;
    override_properties(e, p);
    if (p.visible) {
        if (e.type == "LWPOLYLINE" || e.type == "POLYLINE")
            draw_polyline_entity(e, p);
        else
            draw_resolved(e, p, scope);
    }
    m_scope = outer;
}

void Frontend::draw_resolved(const Entity& e, const Properties& p, const Scope& scope)
{
    const std::string& type = e.type;
    if (type == "LINE") {
        stroke(segment(e.point(10), e.point(11)), p);
    } else if (type == "POINT") {
        // A point is a line of zero length; how it shows is up to the backend.
        stroke(segment(e.point(10), e.point(10)), p);
    } else if (type == "CIRCLE" || type == "ARC") {
        const double r = e.real(40);
        if (!(r > 0))
            return skip_entity(e, "半径无效");
        double t0 = 0, t1 = 2 * PI;
        if (type == "ARC")
            std::tie(t0, t1) = angle_range(e.real(50) * DEG, e.real(51) * DEG);
        Path path = arc_path(e.point(10), {r, 0}, {0, r}, t0, t1);
        path.closed = type == "CIRCLE";
        stroke(transformed(path, ocs_of(e)), p);
    } else if (type == "ELLIPSE") {
        const Vec2 major = e.point(11);
        const double ratio = e.real(40, 1);
        if (!(length(major) > 0) || !(ratio > 0))
            return skip_entity(e, "椭圆的轴无效");
        // The minor axis is the major turned a quarter and shortened by the ratio; a normal
        // pointing down turns it the other way. Major (4, 0) with ratio 0.5 gives (0, 2) or (0,
        // -2). No object coordinate system is applied afterwards, unlike for circles.
        const double nz = e.real(230, 1) < 0 ? -1 : 1;
        const Vec2 minor = Vec2{-major.y * nz, major.x * nz} * ratio;
        const auto [t0, t1] = angle_range(e.real(41, 0), e.real(42, 2 * PI));
        Path path = arc_path(e.point(10), major, minor, t0, t1);
        // Closed only for a full turn; the tolerance absorbs rounding in the stored parameters.
        path.closed = std::abs(t1 - t0 - 2 * PI) < 1e-9;
        stroke(path, p);
    } else if (type == "SPLINE") {
        draw_spline(e, p);
    } else if (type == "SOLID" || type == "TRACE") {
        const Vec2 a = e.point(10), b = e.point(11), c = e.point(12), d = e.find(13) ? e.point(13) : c;
        // The corners are stored in zigzag order, so the last two are swapped to avoid a bow tie.
        // Without a fourth corner d equals c and a triangle remains.
        fill({transformed(polygon({a, b, d, c}), ocs_of(e))}, p.colour);
    } else if (type == "3DFACE") {
        const Vec2 pts[4] = {e.point(10), e.point(11), e.point(12), e.find(13) ? e.point(13) : e.point(12)};
        // Bit i hides the edge that starts at corner i: 5 hides the first and the third.
        const int hidden = e.integer(70);
        std::vector<Path> edges;
        for (int i = 0; i < 4; ++i)
            if (!(hidden & (1 << i)))
                edges.push_back(segment(pts[i], pts[(i + 1) % 4]));
        stroke(std::move(edges), p);
    } else if (type == "INSERT") {
        draw_insert(e, p, scope);
    } else if (type == "DIMENSION" || type == "ACAD_TABLE") {
        // The block's contents are already in the entity's coordinates, so the current map is used
        // without placing or scaling.
        const Block* block = m_context.block(e.text(2));
        if (block)
            draw_block(e, *block, scope.map, p, scope);
        else if (type == "DIMENSION")
            draw_dimension(e, p);  // a writer that left out the block: drawn from the measured points
        else
            skip_entity(e, "表格所用的图块“" + e.text(2) + "”不存在");
    } else if (type == "TEXT" || type == "ATTRIB") {
        draw_text(e, p);
    } else if (type == "MTEXT") {
        draw_mtext(e, p);
    } else if (type == "HATCH") {
        draw_hatch(e, p);
    } else if (type == "LEADER") {
        draw_leader(e, p);
    } else if (type == "MLEADER") {
        draw_mleader(e, p);
    } else if (type == "IMAGE" || type == "WIPEOUT") {
        draw_image(e, p, type == "WIPEOUT");
    } else if (type == "VIEWPORT") {
        draw_viewport(e, p, scope);
    } else if (type == "XLINE" || type == "RAY") {
        draw_endless_line(e, p);
    } else if (type == "MLINE") {
        draw_mline(e, p);
    } else if (type == "ATTDEF") {
        // Attribute definitions are templates; their INSERTs carry the values.
    } else if (type == "3DSOLID" || type == "REGION" || type == "BODY" || type == "SURFACE") {
        skip_entity(e, "实体和面域的几何以ACIS数据保存，无法绘制");
    } else {
        skip_entity(e, "不支持绘制的对象类型");
    }
}

void Frontend::draw_insert(const Entity& e, const Properties& p, const Scope& scope)
{
    const Block* block = m_context.block(e.text(2));
    if (!block)
        return skip_entity(e, "图块“" + e.text(2) + "”不存在");
    const double sx = e.real(41, 1), sy = e.real(42, 1);
    if (sx == 0 || sy == 0)
        return skip_entity(e, "图块比例为零");
    // Counts of zero or below mean one. The product is taken in long long, where two int values
    // cannot overflow it.
    const long long columns = std::max(1, e.integer(70, 1)), rows = std::max(1, e.integer(71, 1));
    if (columns * rows > MAX_ARRAY_ITEMS)
        return skip_entity(e, "阵列数量过大");
    const Affine ocs = ocs_of(e);
    const Vec2 at = e.point(10);
    // The maps apply from right to left: base point to the origin, scale, array offset, rotation,
    // insertion point. With base (1, 0), scale 2, column spacing 10, a 90 degree turn and
    // insertion at (5, 5), the point (3, 0) in the second column goes to (4, 0), (14, 0), (0, 14)
    // and (5, 19). The spacing is thus turned with the array but not scaled.
    const Affine placed = Affine::translate(at.x, at.y).after(Affine::rotate(e.real(50) * DEG));
    const Affine scaled = Affine::scaling(sx, sy).after(Affine::translate(-block->base.x, -block->base.y));
    for (long long row = 0; row < rows; ++row)
        for (long long column = 0; column < columns; ++column) {
            const Affine offset = Affine::translate(double(column) * e.real(44), double(row) * e.real(45));
            const Affine map = scope.map.after(ocs).after(placed).after(offset).after(scaled);
            draw_block(e, *block, map, p, scope);
        }
    // Attributes carry their own final positions, so they are drawn once in the outer scope and
    // not per array item. Bit 1 marks an invisible one.
    for (const Entity& attribute : e.children)
        if (!(attribute.integer(70) & 1))
            draw(attribute, scope);
}

void Frontend::draw_block(const Entity& e, const Block& block, const Affine& map, const Properties& p,
                          const Scope& scope)
{
    // Only blocks currently open count, so the same block may appear many times side by side.
    // Without this test a block containing itself would recurse down to the depth limit.
    if (std::find(scope.chain.begin(), scope.chain.end(), &block) != scope.chain.end())
        return skip_entity(e, "图块“" + block.name + "”引用了自身");
    if (int(scope.chain.size()) >= MAX_BLOCK_DEPTH)
        return skip_entity(e, "图块嵌套超过 " + std::to_string(MAX_BLOCK_DEPTH) + " 层");
    // Bits 4 and 8, the two kinds of external reference.
    if (block.flags & 12)
        return skip_entity(e, "外部参照“" + block.name + "”未绑定");
    Scope inner;
    inner.map = map;
    // Safe to keep as a pointer because p belongs to the caller, which waits until the contents
    // are drawn.
    inner.block = &p;
    inner.chain = scope.chain;
    inner.chain.push_back(&block);
    // Passed on so that a layer frozen in the viewport stays hidden inside blocks too.
    inner.frozen = scope.frozen;
    for (const Entity& child : block.entities)
        draw(child, inner);
}

// placement takes block coordinates to those of the entity, so the current map comes after it.
void Frontend::draw_placed_block(const Entity& e, const Block& block, const Affine& placement, const Properties& p)
{
    draw_block(e, block, m_scope->map.after(placement), p, *m_scope);
}

void Frontend::draw_polyline(const Entity& e, const Properties& p)
{
    std::vector<Vertex> vertices;
    bool closed = (e.integer(70) & 1) != 0;
    Affine ocs = ocs_of(e);
    if (e.type == "LWPOLYLINE") {
        for (const PolylinePoint& point : lwpolyline_points(e))
            vertices.push_back({{point.x, point.y}, point.start_width, point.end_width, point.bulge});
        const double constant = e.real(43);
        // The constant width fills in only vertices that have no width of their own.
        if (constant != 0)
            for (Vertex& v : vertices)
                if (v.start_width == 0 && v.end_width == 0)
                    v.start_width = v.end_width = constant;
    } else {
        const int flags = e.integer(70);
        if (flags & 64) {  // polyface mesh: positions, then faces that index them from 1
            std::vector<Vec2> positions;
            std::vector<Path> edges;
            for (const Entity& v : e.children) {
                const int vf = v.integer(70);
                // Tested before 128, so a vertex with both bits is a position and not a face.
                // Positions have to come before the faces that use them.
                if (vf & 64)
                    positions.push_back(v.point(10));
                else if (vf & 128) {
                    // A negative index hides the edge that starts there but still serves as the
                    // end of the previous one. The face 1, -2, 3 draws 1 to 2 and 3 to 1, and
                    // leaves out 2 to 3. A zero fourth index means a triangle.
                    int idx[4] = {v.integer(71), v.integer(72), v.integer(73), v.integer(74)};
                    const int count = idx[3] ? 4 : 3;
                    for (int i = 0; i < count; ++i) {
                        const int a = idx[i], b = idx[(i + 1) % count];
                        if (a > 0 && b != 0 && std::size_t(a) <= positions.size() &&
                            std::size_t(std::abs(b)) <= positions.size())
                            edges.push_back(segment(positions[std::size_t(a) - 1],
                                                    positions[std::size_t(std::abs(b)) - 1]));
                    }
                }
            }
            return stroke(std::move(edges), p);
        }
        if (flags & 16) {  // polygon mesh: an M x N grid
            const int m = e.integer(71), n = e.integer(72);
            // The check keeps the grid indices i * n + j below within the children.
            if (m < 1 || n < 1 || std::size_t(m) * std::size_t(n) > e.children.size())
                return skip_entity(e, "网格顶点数不符");
            std::vector<Path> lines;
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j) {
                    const Vec2 here = e.children[std::size_t(i * n + j)].point(10);
                    // Bit 32 joins the last column to the first; bit 1 below does the same for the
                    // rows.
                    if (j + 1 < n || (flags & 32))
                        lines.push_back(segment(here, e.children[std::size_t(i * n + (j + 1) % n)].point(10)));
                    if (i + 1 < m || (flags & 1))
                        lines.push_back(segment(here, e.children[std::size_t(((i + 1) % m) * n + j)].point(10)));
                }
            return stroke(std::move(lines), p);
        }
        if (flags & 8)
            ocs = {};  // 3-D polylines are in world coordinates
        const double sw = e.real(40), ew = e.real(41);
        for (const Entity& v : e.children) {
            const int vf = v.integer(70);
            if ((flags & 4) ? (vf & 16) != 0 : false)
                continue;  // the frame of a spline-fit polyline
            // A vertex's own width counts even when it is zero; only an absent tag takes the
            // polyline's default.
            vertices.push_back({v.point(10), v.find(40) ? v.real(40) : sw, v.find(41) ? v.real(41) : ew, v.real(42)});
        }
    }
    if (vertices.empty())
        return;
    const bool wide = std::any_of(vertices.begin(), vertices.end(),
                                  [](const Vertex& v) { return v.start_width != 0 || v.end_width != 0; });
    // Four vertices make three segments, or four when closed, where the modulo leads the last one
    // back to the start.
    const std::size_t count = closed ? vertices.size() : vertices.size() - 1;
    if (!wide) {
        Path path;
        path.start = vertices.front().p;
        for (std::size_t i = 0; i < count; ++i)
            path.bulge_to(vertices[(i + 1) % vertices.size()].p, vertices[i].bulge);
        // A single vertex still gets one zero-length line, so that the path has something to
        // stroke.
        if (vertices.size() == 1)
            path.line_to(path.start);
        path.closed = closed;
        return stroke(transformed(path, ocs), p);
    }
    // With any width present each segment is drawn by itself, since widths change from one to the
    // next and some segments may still be thin lines.
    for (std::size_t i = 0; i < count; ++i) {
        const Vertex& a = vertices[i];
        const Vec2 b = vertices[(i + 1) % vertices.size()].p;
        if (a.start_width == 0 && a.end_width == 0) {
            Path thin;
            thin.start = a.p;
            thin.bulge_to(b, a.bulge);
            stroke(transformed(thin, ocs), p);
        } else {
            // The outline of a tight arc can overlap itself. The winding rule keeps areas covered
            // twice in the same direction filled, where even-odd would leave holes.
            fill({transformed(polygon(wide_segment(a, b, tolerance())), ocs)}, p.colour, FillRule::Winding);
        }
    }
}

void Frontend::draw_spline(const Entity& e, const Properties& p)
{
    std::vector<double> knots, weights;
    std::vector<Vec2> controls, fits;
    for (const Tag& tag : e.tags) {
        const double value = std::strtod(tag.value.c_str(), nullptr);
        switch (tag.code) {
        case 40: knots.push_back(value); break;
        case 41: weights.push_back(value); break;
        case 10: controls.push_back({value, 0}); break;
        case 20: if (!controls.empty()) controls.back().y = value; break;
        case 11: fits.push_back({value, 0}); break;
        case 21: if (!fits.empty()) fits.back().y = value; break;
        default: break;
        }
    }
    // A weight count that does not match the control points makes the weights meaningless, so the
    // curve is treated as unweighted.
    if (weights.size() != controls.size())
        weights.clear();
    // Flattening is capped by what is left of the budget, so no points are computed that could
    // never be paid for.
    const std::size_t max_points = std::min<std::size_t>(m_budget.left, 200'000);
    std::optional<std::vector<Vec2>> points =
        flatten_spline(e.integer(71, 3), knots, controls, weights, tolerance(), max_points);
    // Without a usable curve the fit points are joined by straight lines.
    if (!points && fits.size() >= 2)
        points = fits;
    if (!points)
        return skip_entity(e, "样条数据无效");
    Path path;
    path.start = points->front();
    for (std::size_t i = 1; i < points->size(); ++i)
        path.line_to((*points)[i]);
    stroke(path, p);
}

void Frontend::draw_arrow(Vec2 tip, Vec2 from, double size, const Properties& p)
{
    const Vec2 d = from - tip;
    const double len = length(d);
    if (!(size > 0) || len < 1e-12)
        return;
    // The head is `size` long and a third as wide: size 3 reaches 3 back from the tip and 0.5 to
    // either side.
    const Vec2 along = d * (size / len), across = Vec2{-d.y, d.x} * (size / len / 6);
    fill({polygon({tip, tip + along + across, tip + along - across})}, p.colour);
}

void Frontend::draw_leader(const Entity& e, const Properties& p)
{
    const std::vector<Vec2> points = e.points(10);
    if (points.size() < 2)
        return skip_entity(e, "引线顶点不足");
    if (e.integer(72) == 1 && points.size() > 2) {
        // A spline leader passes through its vertices: a smooth curve of cubic pieces, each piece's tangents
        // along the chord of its neighbours.
        Path curve;
        curve.start = points[0];
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            // At the ends the missing neighbour is replaced by the end point itself.
            const Vec2 before = points[i == 0 ? 0 : i - 1], after = points[std::min(i + 2, points.size() - 1)];
            curve.cubic_to(points[i] + (points[i + 1] - before) * (1.0 / 6),
                           points[i + 1] - (after - points[i]) * (1.0 / 6), points[i + 1]);
        }
        stroke(curve, p);
    } else {
        stroke(polygon(points, false), p);
    }
    if (e.integer(71, 1) != 0) {
        const Document& doc = m_context.document();
        const double scale = std::max(doc.dimstyle_real(e, 40, "$DIMSCALE", 1), 1e-9);
        const double size = doc.dimstyle_real(e, 41, "$DIMASZ", 2.5) * scale;
        // The tip sits on the first vertex and points away from the second. Size 2.5 with
        // $DIMSCALE 50 gives a head 125 long.
        draw_arrow(points[0], points[1], size, p);
    }
}

void Frontend::draw_image(const Entity& e, const Properties& p, bool wipeout)
{
    // u and v are the steps of one pixel, and w and h the size in pixels: u = (0.1, 0) with w =
    // 640 is 64 units wide.
    const Vec2 origin = e.point(10), u = e.point(11), v = e.point(12);
    const double w = e.real(13, 1), h = e.real(23, 1);
    if (!(w > 0) || !(h > 0) || length(u) == 0 || length(v) == 0)
        return skip_entity(e, "图像大小无效");
    const Vec2 width = u * w, height = v * h;
    std::vector<Vec2> boundary;
    std::vector<Vec2> clip = e.points(14);
    // Two points are opposite corners of a rectangle.
    if (clip.size() == 2)
        clip = {clip[0], {clip[1].x, clip[0].y}, clip[1], {clip[0].x, clip[1].y}};
    // In both systems (-0.5, -0.5) is the top-left corner, origin + height, because the origin is
    // at the bottom left.
    if (wipeout && clip.size() >= 3) {
        // Wipeout boundaries are in the frame's own units, centred, y downwards.
        for (const Vec2 c : clip)
            boundary.push_back(origin + width * (c.x + 0.5) + height * (0.5 - c.y));
    } else if (!wipeout && clip.size() >= 3 && e.integer(280, 1) != 0) {
        // Image clip boundaries are in pixels from the top-left pixel's centre, y downwards.
        for (const Vec2 c : clip)
            boundary.push_back(origin + u * (c.x + 0.5) + v * (h - (c.y + 0.5)));
    } else {
        boundary = {origin, origin + width, origin + width + height, origin + height};
    }
    if (wipeout) {
        // Painted in the background colour, so it hides what was drawn earlier and nothing that
        // comes later.
        fill({polygon(boundary)}, m_config.background);
        return;
    }
    const Entity* definition = m_context.document().find_object(e.text(340));
    const std::string file = definition ? definition->text(1) : std::string();
    QImage picture;
    if (!file.empty()) {
        std::filesystem::path path = std::filesystem::u8path(file);
        std::string normalised = file;
        // Stored paths may use backslashes, which are separators only on Windows; with slashes
        // filename() finds "a.png" in "C:\img\a.png" everywhere.
        std::replace(normalised.begin(), normalised.end(), '\\', '/');
        const std::filesystem::path name = std::filesystem::u8path(normalised).filename();
        // The stored path is tried first, then the same file name in the context's folder.
        for (const std::filesystem::path& candidate : {path, m_context.folder() / name}) {
            // Read by its bytes: a folder's name need not be UTF-8 (GBK on drawings from Chinese systems), and
            // a FIFO or a device in the image's place must not stall the drawing.
            std::string bytes;
            try {
                bytes = platform::read_outside_file(candidate, MAX_IMAGE_FILE_BYTES);
            } catch (const UserError&) {
                continue;
            }
            // fromRawData does not copy, so bytes has to live as long as data, buffer and reader
            // do.
            QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            const QSize size = reader.size();
            // The size is asked for before decoding, so an oversized picture never has its pixels
            // allocated. An image whose size cannot be told in advance is passed over.
            if (!size.isValid() || 1LL * size.width() * size.height() > MAX_IMAGE_PIXELS)
                continue;
            if (reader.read(&picture))
                break;
        }
    }
    // Stroked before the picture is checked, so that an image that cannot be read still leaves its
    // border.
    stroke(polygon(boundary), p);
    if (picture.isNull())
        return skip_entity(e, "图像文件“" + file + "”无法读取，只画出了边框");
    if (!spend(1))
        return;
    // The image's top-left corner is the frame's origin + height.
    const Affine& map = m_scope->map;
    m_backend.push_clip(transformed(polygon(boundary), map));
    // The call goes straight to the backend, so every vector is mapped here. Rows run downwards
    // from the top-left corner, hence the negative height.
    m_backend.image(picture, map.map(origin + height), map.map_vector(width), map.map_vector(v * -h));
    m_backend.pop_clip();
}

void Frontend::draw_viewport(const Entity& e, const Properties& p, const Scope& scope)
{
    // The first viewport of a layout is the sheet itself; a viewport that is off shows nothing.
    if (e.integer(69, 2) == 1 || e.integer(68, 1) <= 0 || !scope.chain.empty())
        return;
    const double view_height = e.real(45);
    const double w = e.real(40), h = e.real(41);
    if (!(view_height > 0) || !(w > 0) || !(h > 0))
        return skip_entity(e, "视口大小无效");
    const Vec2 centre = e.point(10), view_centre = e.point(12);
    const double scale = h / view_height;
    // From right to left: project the model, move the view centre to the origin, scale, turn, and
    // move to the viewport's place on the sheet. A viewport 100 high showing 5000 units has scale
    // 0.02.
    const Affine map = Affine::translate(centre.x, centre.y)
                           .after(Affine::rotate(e.real(51) * DEG))
                           .after(Affine::scaling(scale, scale))
                           .after(Affine::translate(-view_centre.x, -view_centre.y))
                           .after(view_projection(e));
    std::vector<std::string> frozen;
    for (const Tag& tag : e.tags)
        if (tag.code == 341)
            if (const Layer* layer = m_context.layer_by_handle(tag.value))
                frozen.push_back(layer->name);
    const Path frame = polygon({centre + Vec2{-w / 2, -h / 2}, centre + Vec2{w / 2, -h / 2},
                                centre + Vec2{w / 2, h / 2}, centre + Vec2{-w / 2, h / 2}});
    m_backend.push_clip(transformed(frame, scope.map));
    // block and chain stay empty: model space inherits nothing from the viewport, and its nesting
    // depth is counted afresh.
    Scope inner;
    inner.map = scope.map.after(map);
    inner.frozen = &frozen;
    // Viewports found in model space are skipped, as drawing them would show model space inside
    // itself without end.
    for (const Entity& child : m_context.document().model_space().entities)
        if (child.type != "VIEWPORT")
            draw(child, inner);
    m_backend.pop_clip();
    // Plots show the viewport's border too, unless its layer is off or not plotted.
    stroke(frame, p);
}

const Box& Frontend::endless_line_bounds()
{
    // Worked out at the first endless line and reused for the rest of the same draw, since it
    // means going through all the entities once more.
    if (!m_endless_bounds) {
        std::vector<const Entity*> drawn;
        if (m_layout) {
            // The same selection as in draw_layout, so entities filtered out do not stretch the
            // lines.
            for (const Entity& e : m_layout->entities)
                if (!*m_accept || (*m_accept)(e))
                    drawn.push_back(&e);
        } else if (m_entities) {
            drawn = *m_entities;
        }
        m_endless_bounds = extents(m_context, drawn, m_config);
    }
    return *m_endless_bounds;
}

void Frontend::draw_endless_line(const Entity& e, const Properties& p)
{
    // Endless lines have no extents of their own; they are drawn across the box of everything else drawn.
    if (m_measuring)
        return;
    const Vec2 base = e.point(10), direction = e.point(11);
    if (!(length(direction) > 0))
        return skip_entity(e, "构造线的方向无效");
    const Affine& map = m_scope->map;
    // The map keeps the line's parameter: map(base + t d) = map(base) + t map_vector(d).
    const auto range = clip_line(map.map(base), map.map_vector(direction), endless_line_bounds(),
                                 e.type == "RAY" ? 0.0 : -std::numeric_limits<double>::infinity());
    // No range means that the line misses the box. With the box from x = -5 to 10, a line through
    // the origin along (1, 0) runs from -5 to 10 and a RAY from 0 to 10. The parameters are
    // applied in entity coordinates because stroke() does the mapping.
    if (range)
        stroke(segment(base + direction * range->first, base + direction * range->second), p);
}

void Frontend::draw_mline(const Entity& e, const Properties& p)
{
    // Per vertex: its point (11) and miter direction (13), then per element its parameter count (74) and
    // parameters (41), the first of which is the element's offset from the vertex along the miter.
    const int elements = e.integer(73);
    if (elements < 1 || elements > 16)
        return skip_entity(e, "多线的元素数无效");
    std::vector<std::vector<Vec2>> lines(std::size_t(elements), std::vector<Vec2>{});
    Vec2 vertex, miter;
    int element = -1;
    bool offset_next = false;
    for (const Tag& tag : e.tags) {
        const double value = std::strtod(tag.value.c_str(), nullptr);
        switch (tag.code) {
        // A new vertex starts its elements over; the first 74 that follows moves to element 0.
        case 11: vertex = {value, 0}, element = -1; break;
        case 21: vertex.y = value; break;
        case 13: miter.x = value; break;
        case 23: miter.y = value; break;
        case 74: ++element, offset_next = value > 0; break;
        case 41:
            // Only the first parameter of an element is used. Vertex (10, 0) with miter (0, 1) and
            // offset 0.5 gives (10, 0.5).
            if (offset_next && element >= 0 && element < elements)
                lines[std::size_t(element)].push_back(vertex + miter * value);
            offset_next = false;
            break;
        default: break;
        }
    }
    const bool closed = (e.integer(71) & 2) != 0;
    std::vector<Path> paths;
    for (const std::vector<Vec2>& line : lines)
        if (line.size() >= 2)
            paths.push_back(polygon(line, closed));
    if (paths.empty())
        return skip_entity(e, "多线没有可绘制的顶点");
    stroke(std::move(paths), p);
}

Box extents(const RenderContext& context, const std::vector<const Entity*>& entities, const DrawConfig& config)
{
    ExtentsBackend backend;
    Frontend frontend(context, backend, config);
    // Must be set before drawing: an endless line would otherwise ask for its bounds, which calls
    // extents() again, and so on without end.
    frontend.m_measuring = true;
    // The new Frontend has its own allowances, so measuring takes nothing from the drawing's
    // budget.
    frontend.draw_entities(entities);
    return backend.box;
}

}  // namespace korvex::sources::dxf
