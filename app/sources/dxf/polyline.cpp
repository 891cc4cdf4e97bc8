/*
 * Converts the flat group list of an LWPOLYLINE to vertex records and back, and tells which
 * polylines carry widths. Reading starts a vertex at each group 10 and lets the groups after it
 * fill that vertex. Writing rebuilds the list around the new vertices and leaves unrelated groups
 * in their order. has_width reads LWPOLYLINE vertices through the same function, but takes those
 * of a POLYLINE from its child entities.
 */
#include "app/sources/dxf/polyline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvex::sources::dxf {
namespace {

std::string number(double value)
{
    char text[32];
    // 17 significant digits bring back the same double when read again; the longest such text has
    // 24 characters and fits the buffer.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool is_vertex_code(int code)
{
    return code == 10 || code == 20 || code == 40 || code == 41 || code == 42 || code == 91;
}

}  // namespace

std::vector<PolylinePoint> lwpolyline_points(const Entity& e)
{
    std::vector<PolylinePoint> points;
    for (const Tag& tag : e.tags) {
        const double value = std::strtod(tag.value.c_str(), nullptr);
        // Values before the first 10 have no vertex to go to and are passed over; those a vertex
        // lacks stay 0.
        if (tag.code == 10)
            points.push_back({value});
        else if (points.empty())
            continue;
        else if (tag.code == 20)
            points.back().y = value;
        else if (tag.code == 40)
            points.back().start_width = value;
        else if (tag.code == 41)
            points.back().end_width = value;
        else if (tag.code == 42)
            points.back().bulge = value;
    }
    return points;
}

void set_lwpolyline_points(Entity& e, const std::vector<PolylinePoint>& points)
{
    // Vertex groups follow the first 10; groups before it (constant width 43 among them) stay where they are.
    const auto first = std::find_if(e.tags.begin(), e.tags.end(), [](const Tag& t) { return t.code == 10; });
    // Without any group 10 this is the end of the list, and the new vertices are appended there.
    const std::size_t at = std::size_t(first - e.tags.begin());
    std::vector<Tag> tags(e.tags.begin(), e.tags.begin() + std::ptrdiff_t(at));
    for (const PolylinePoint& p : points)
        tags.insert(tags.end(), {{10, number(p.x)}, {20, number(p.y)}, {40, number(p.start_width)},
                                 {41, number(p.end_width)}, {42, number(p.bulge)}});
    // Groups after the first vertex that belong to no vertex follow the new ones; old 91 groups
    // are dropped, as PolylinePoint does not hold them.
    for (std::size_t i = at; i < e.tags.size(); ++i)
        if (!is_vertex_code(e.tags[i].code))
            tags.push_back(e.tags[i]);
    e.tags = std::move(tags);
    e.set(90, std::to_string(points.size()));
}

bool is_2d_polyline(const Entity& e)
{
    // One of these bits is enough to refuse: flags 1 pass, flags 9 (8 + 1) do not.
    return e.type == "POLYLINE" && (e.integer(70) & (8 | 16 | 64)) == 0;
}

bool has_width(const Entity& e)
{
    if (e.type == "LWPOLYLINE") {
        const std::vector<PolylinePoint> points = lwpolyline_points(e);
        return e.real(43) != 0 || std::any_of(points.begin(), points.end(), [](const PolylinePoint& p) {
                   return p.start_width != 0 || p.end_width != 0;
               });
    }
    if (!is_2d_polyline(e))
        return false;
    return e.real(40) != 0 || e.real(41) != 0 ||
           std::any_of(e.children.begin(), e.children.end(),
                       [](const Entity& v) { return v.real(40) != 0 || v.real(41) != 0; });
}

}  // namespace korvex::sources::dxf
