// app/output/word_document.h
// The two Word documents of an export, made from the shipped template: the short description (the four
// clauses, the extra clauses and, when merged, the figure pages) and the figure layout (one picture per page).
#pragma once

#include "app/model/strict_json.h"
#include "app/output/word_template.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvex::output {

// One figure page, as the export driver lays it out. Lengths in points.
struct WordFigure {
    std::filesystem::path path;         // the image file, embedded byte for byte; its suffix names the media member
    std::string name;                   // caption and picture description; may hold line feeds
    std::array<double, 2> page{};       // width, height of the page `placement` refers to
    std::array<double, 4> placement{};  // x from the left edge, y from the bottom edge, w, h
};

// Where a figure lands on its A4 page, in points from the page's top-left corner.
struct FigureLayout {
    double x = 0;
    double top = 0;
    double w = 0;
    double h = 0;
    int caption_lines = 0;
    double caption = 0;        // height kept below the picture for the caption
    std::int64_t before = 0;   // caption paragraph's space before, in twentieths of a point
};

// A figure kept as placed when it fits A4 inside 24-pt margins with its caption, else shrunk and centred.
// A name too long to share the page with its picture throws
// UserError("视图名称过长，无法与图片排在同一页，请缩短名称。").
FigureLayout layout_figure(const WordFigure& figure);

struct WordOptions {
    std::vector<std::string> extra_clauses;    // complete clause texts, numbered from 5
    bool include_brief = true;                 // false: the figure pages alone
    std::optional<WordTemplate> word_template; // the shipped template when empty
};

// Writes the document to `path` (an existing file is replaced once the new one is complete). The brief is
// cleaned first; the template is checked on every call. Refusals are UserErrors with complete sentences
// (the brief's and the template check's, "简要说明模板应包含四个固定条目。", the figure name's); nothing is
// written then.
void write_word(const std::filesystem::path& path, const model::Json& brief, const std::vector<WordFigure>& figures,
                const WordOptions& options = {});

// The layout document: write_word with a default brief, no extra clauses and no brief pages.
void write_view_layout(const std::filesystem::path& path, const std::vector<WordFigure>& figures,
                       const std::optional<WordTemplate>& word_template = std::nullopt);

}  // namespace korvex::output
