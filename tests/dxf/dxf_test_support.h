// tests/dxf/dxf_test_support.h
// Small DXF drawings written tag by tag.
#pragma once

#include <cctype>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace korvex::testing {

using Tags = std::vector<std::pair<int, std::string>>;

// "0\nLINE\n8\n0\n..." from tags.
inline std::string dxf_tags(const Tags& tags)
{
    std::string out;
    for (const auto& [code, value] : tags)
        out += std::to_string(code) + "\n" + value + "\n";
    return out;
}

// A whole drawing: header variables, layers, blocks (each a name and its entity tags) and model-space entities.
inline std::string dxf_drawing(const Tags& entities, const Tags& header = {}, const Tags& blocks = {},
                               const std::vector<std::string>& layers = {"0"})
{
    Tags all = {{0, "SECTION"}, {2, "HEADER"}};
    all.insert(all.end(), header.begin(), header.end());
    all.insert(all.end(), {{0, "ENDSEC"}, {0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}});
    for (const std::string& layer : layers)
        all.insert(all.end(), {{0, "LAYER"}, {2, layer}, {70, "0"}, {62, "7"}, {6, "CONTINUOUS"}});
    all.insert(all.end(), {{0, "ENDTAB"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "BLOCKS"}});
    all.insert(all.end(), blocks.begin(), blocks.end());
    all.insert(all.end(), {{0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}});
    all.insert(all.end(), entities.begin(), entities.end());
    all.insert(all.end(), {{0, "ENDSEC"}, {0, "EOF"}});
    return dxf_tags(all);
}

inline Tags line_tags(double x1, double y1, double x2, double y2, const std::string& layer = "0")
{
    return {{0, "LINE"}, {8, layer}, {10, std::to_string(x1)}, {20, std::to_string(y1)}, {30, "0"},
            {11, std::to_string(x2)}, {21, std::to_string(y2)}, {31, "0"}};
}

inline Tags concat(std::initializer_list<Tags> parts)
{
    Tags all;
    for (const Tags& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// "A4_1-draw.dxf" -> "A4_1_draw_dxf", for test names.
inline std::string test_name(std::string text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

// `piece` written `count` times: the content of a crafted MTEXT.
inline std::string repeated(const std::string& piece, std::size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

}  // namespace korvex::testing
