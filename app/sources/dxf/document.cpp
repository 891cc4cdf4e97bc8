/*
 * Answers lookups on the document: tags by group code, header variables, and table entries by
 * name. Entity and header getters find the text and pass numbers through parse_real, so absent or
 * unreadable values end in the caller's fallback and not in an error; only layout() throws. Table
 * lookups scan in order and return pointers into the document's own vectors, which hold only until
 * the vector is changed.
 */
#include "app/sources/dxf/document.h"

#include "platform/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace korvex::sources::dxf {
namespace {

// from_chars ignores the locale but takes neither spaces nor a plus sign, so both are skipped
// first. Trailing text is ignored: "2.5mm" gives 2.5. Empty, out-of-range and infinite values give
// the fallback.
double parse_real(const std::string& text, double fallback)
{
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '+')
        ++begin;
    double value = 0;
    const auto [end, error] = std::from_chars(begin, text.c_str() + text.size(), value);
    return error == std::errc() && end != begin && std::isfinite(value) ? value : fallback;
}

// The first match wins when a table holds a name twice.
template <class T>
T* find_named(std::vector<T>& items, std::string_view name)
{
    for (T& item : items)
        if (same_name(item.name, name))
            return &item;
    return nullptr;
}

}  // namespace

// The sizes are compared first, so std::equal cannot read past b. The casts matter because toupper
// is undefined for negative char values, which UTF-8 bytes can be.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::string upper_name(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return name;
}

// The pointer refers into tags; adding a tag may invalidate it.
const Tag* Entity::find(int code, std::size_t from) const
{
    for (std::size_t i = from; i < tags.size(); ++i)
        if (tags[i].code == code)
            return &tags[i];
    return nullptr;
}

// The fallback stands for an absent tag only; a tag with an empty value gives an empty string.
std::string Entity::text(int code, std::string_view fallback) const
{
    const Tag* tag = find(code);
    return tag ? tag->value : std::string(fallback);
}

double Entity::real(int code, double fallback) const
{
    const Tag* tag = find(code);
    return tag ? parse_real(tag->value, fallback) : fallback;
}

// Goes through a double, so "3.7" becomes 3, and an unsigned 4294967295 comes back as -1 with its
// bits kept.
int Entity::integer(int code, int fallback) const
{
    const Tag* tag = find(code);
    if (!tag)
        return fallback;
    const double value = parse_real(tag->value, fallback);
    // 32-bit flags (group 90, true colours) may be written unsigned.
    if (value > 2147483647.0 && value <= 4294967295.0)
        return int(std::uint32_t(value));
    return value >= -2147483648.0 && value <= 2147483647.0 ? int(value) : fallback;
}

// Each coordinate falls back on its own.
Vec2 Entity::point(int x_code, Vec2 fallback) const
{
    return {real(x_code, fallback.x), real(x_code + 10, fallback.y)};
}

// An x opens a new point with y 0 and a following y completes it; a y before the first x is
// dropped.
std::vector<Vec2> Entity::points(int x_code) const
{
    std::vector<Vec2> out;
    for (const Tag& tag : tags) {
        if (tag.code == x_code)
            out.push_back({parse_real(tag.value, 0), 0});
        else if (tag.code == x_code + 10 && !out.empty())
            out.back().y = parse_real(tag.value, 0);
    }
    return out;
}

// Replacing keeps the tag's place among the others, which matters to readers that go by order.
// Later tags with the same code stay.
void Entity::set(int code, std::string value)
{
    for (Tag& tag : tags)
        if (tag.code == code) {
            tag.value = std::move(value);
            return;
        }
    tags.push_back({code, std::move(value)});
}

// Unlike Entity::integer this has no unsigned reading: 3000000000 gives the fallback.
int Document::header_int(std::string_view name, int fallback) const
{
    const auto it = header.find(name);
    if (it == header.end() || it->second.empty())
        return fallback;
    const double value = parse_real(it->second.front().value, fallback);
    return value >= -2147483648.0 && value <= 2147483647.0 ? int(value) : fallback;
}

double Document::header_real(std::string_view name, double fallback) const
{
    const auto it = header.find(name);
    return it == header.end() || it->second.empty() ? fallback : parse_real(it->second.front().value, fallback);
}

std::string Document::header_text(std::string_view name, std::string_view fallback) const
{
    const auto it = header.find(name);
    return it == header.end() || it->second.empty() ? std::string(fallback) : it->second.front().value;
}

std::vector<std::string> Document::layout_names() const
{
    std::vector<std::string> names;
    for (const Layout& layout : layouts)
        names.push_back(layout.name);
    return names;
}

// Layout names must match exactly, letter case included, unlike the names in the tables.
const Layout& Document::layout(std::string_view name) const
{
    for (const Layout& layout : layouts)
        if (layout.name == name)
            return layout;
    throw UserError("DXF图纸中没有名为“" + std::string(name) + "”的布局。");
}

Layout& Document::layout(std::string_view name)
{
    // as_const selects the const overload; without it this would call itself for ever. Casting the
    // result back is valid because this document is not const.
    return const_cast<Layout&>(std::as_const(*this).layout(name));
}

std::vector<std::string> Document::layer_names() const
{
    std::vector<std::string> names;
    for (const Layer& layer : layers)
        names.push_back(layer.name);
    return names;
}

const Layer* Document::find_layer(std::string_view name) const
{
    return const_cast<Document*>(this)->find_layer(name);
}

Layer* Document::find_layer(std::string_view name)
{
    return find_named(layers, name);
}

void Document::switch_layer_off(std::string_view name)
{
    // Off is stored as a negative colour: 3 becomes -3. Zero has no negative, so it turns into -7,
    // and a layer already off is left as it is.
    if (Layer* layer = find_layer(name); layer && layer->colour >= 0)
        layer->colour = layer->colour == 0 ? -7 : -layer->colour;
}

const Block* Document::find_block(std::string_view name) const
{
    // The cast only lets find_named serve both const and mutable callers; nothing is written
    // through it.
    return find_named(const_cast<std::vector<Block>&>(blocks), name);
}

const TextStyle* Document::find_style(std::string_view name) const
{
    return find_named(const_cast<std::vector<TextStyle>&>(styles), name);
}

const Linetype* Document::find_linetype(std::string_view name) const
{
    return find_named(const_cast<std::vector<Linetype>&>(linetypes), name);
}

const DimStyle* Document::find_dimstyle(std::string_view name) const
{
    return find_named(const_cast<std::vector<DimStyle>&>(dimstyles), name);
}

// The style comes from the entity's group 3, then $DIMSTYLE, then "Standard". If it lacks the
// code, the header variable decides. A code that is present but unreadable gives the fallback
// directly.
double Document::dimstyle_real(const Entity& e, int dimstyle_code, std::string_view header_name,
                               double fallback) const
{
    if (const DimStyle* style = find_dimstyle(e.text(3, header_text("$DIMSTYLE", "Standard"))))
        for (const Tag& tag : style->tags)
            if (tag.code == dimstyle_code)
                return parse_real(tag.value, fallback);
    return header_real(header_name, fallback);
}

// The handle is upper-cased here, so keys of `objects` must be stored in upper case to be found.
const Entity* Document::find_object(std::string_view handle) const
{
    const auto it = objects.find(upper_name(std::string(handle)));
    return it == objects.end() ? nullptr : &it->second;
}

}  // namespace korvex::sources::dxf
