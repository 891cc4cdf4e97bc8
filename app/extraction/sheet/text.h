// app/extraction/sheet/text.h
// The lettering of a framed drawing sheet, read once for the grouping: the words of its notes in rows and blocks,
// the symbols standing alone in the frame's corners, and the labels written beside its views. Every size is read in
// the page's own glyph and text heights, which turn and scale with it.
#pragma once

#include "app/extraction/boxes.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace korvex::extraction {

// Pieces of ink the grouping placed together: a view, a word, a mark.
struct Cluster {
    Box box;
    long long area = 0;
    bool frame_shell = false;
    Component anchor;  // the founding component; every attachment test reads it, never the grown box
    std::vector<int> members;
};

// The glyph height of `glyphs` read as a word of the notes, 0 when they are none; `solidity` is the share of its
// convex hull a single glyph's ink covers, `tallest` the tallest glyph of a line of notes in pixels.
int glyph_word_height(std::vector<int> glyphs, int width, double solidity, double tallest);

// A component written as a word of lettering of text height `text`: two glyphs or more, none taller than two lines.
bool written_word(const Component& item, const cv::Mat& labels, const cv::Mat& clean, double text);

// Which of `items` (pieces of `labels`, CV_32S, over the unhealed ink `clean`) stand in a line of text of height
// `text`, or a heading's, up to GLYPH_STROKES lines `line` wide: words or single glyphs, three or more side by side
// as the notes' rows are read, across the page or down it.
std::vector<bool> text_line_pieces(const std::vector<Component>& items, const cv::Mat& labels, const cv::Mat& clean,
                                   double text, double line);

// What the notes of a framed sheet hold, per cluster: their words and the corner symbols; and the labels of the
// letters taken out of views.
struct Notes {
    std::vector<bool> words, corner;
    std::vector<int> taken;
};

// The notes among `clusters` (pieces of `labels`, CV_32S, over the unhealed ink `clean`), read along the rows and
// down the columns, so a sheet turned on its side reads the same. `inners` are the frames' inner rules, `text` the
// page's text height (text_height), `view_ink` the least ink of a view. A view a line of notes cuts shrinks to
// its own ink; the letters it gives up are in `taken`.
Notes read_notes(std::vector<Cluster>& clusters, const cv::Mat& labels, const cv::Mat& clean,
                 const std::vector<Component>& items, const std::vector<Box>& inners, double text,
                 double view_ink);

// The labels written beside views ("图1", "FIG. 1"): lettering of text height `text` standing in one line, of two
// glyphs or more, or of one close beside a view's box. `candidate` marks the clusters that may be lettering,
// `views` the boxes of the views.
std::vector<bool> figure_labels(const std::vector<Cluster>& clusters, const std::vector<bool>& candidate,
                                const std::vector<Box>& views, const cv::Mat& labels, const cv::Mat& clean,
                                double text);

// A table of text ruled on the sheet (a parts list, a revision table) founded by `grid`, its rules: between its
// straight rules lie TABLE_CELLS cells or more of one height, each a rectangle along the page's axes a row or a few
// of `text` high, and half of them hold lettering across their middles. A view's outline encloses faces of every
// shape and height, and a grid drawn in a view (a grille, a tiled face) holds no lettering.
bool ruled_table(const Component& grid, const cv::Mat& labels, const cv::Mat& clean, double text);

}  // namespace korvex::extraction
