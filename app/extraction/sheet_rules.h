// app/extraction/sheet_rules.h
// The thresholds of the rules that read a scanned or photographed drawing sheet, stage by stage in the order
// analyze_view (page_analysis.cpp) runs them; the predicates marked * are defined in sheet_rules.cpp.
// The page:
//   0. a photographed or scanned sheet's paper found on the desk and set upright: find_pages (sheet/page.cpp)
//      (a scan made in black-and-white mode read first as the grey page it stands for: bilevel_as_grey,
//      sheet/bilevel.cpp)
// Paper and ink, decided once: sheet_ink (sheet_ink.cpp):
//   1. the paper's shades: a scanned sheet's lid band along an edge lifted out: evened_edges (sheet_paper.cpp); a
//      fold's crease or a scanner's streak crossing the sheet divided out: paper_lines (paper_lines.cpp)
//   2. the sheet's paper, fitted on a grid over the page: fit_paper, grid_samples, clipped grain (background_model.cpp)
//   3. its strokes, clear of the grain's darkest specks: stroke_level, stroke_mask (background_model.cpp)
//   4. whether the page is a drawing at all: drawing_sheet, drawn_on_paper (sheet/decision.cpp); a sheet whose
//      paper is shaded (a lid's band, falling light, a desk, a tint) evened against its own light when only then it
//      reads as one: evened_sheet (sheet_paper.cpp)
//   5. stroke cores and the halo about them; faint lines the stroke level misses: faint_lines
//      (background_model.cpp); the halo level following a faint line's own depth: halo_ink (background_model.cpp)
//   6. ink held by what reaches a stroke or a faint line, the rest grain: held_ink (sheet/ink.cpp); seals by their
//      colour and punch holes by their solidity, dust by standing alone or lying at random, short letters of the
//      notes spared by standing in a line of letters: coloured_ink, solid_blots (sheet/ink.cpp), lone_specks
//      (sheet_marks.cpp)
// Furniture (page_analysis.cpp):
//   7. the frame's rules, field, title block, filing margin, margin shade and corner tables: frame_and_title
//      (frame_finder.cpp, with its own thresholds); what is left of a punch hole through a
//      rule: solid_blots beside the furniture
// Views:
//   8. grouping (grouping.cpp): the notes, corner symbols and figure labels (read_notes, figure_labels in
//      sheet/text.cpp), the sheet's frame (sheet_frame_field, corroborated_frame, frame_is_shell), suspects, specks,
//      what stands in the frame's margins (in_frame_margin),
//      pieces of one view broken apart (pieces_of_views), the dots ending its lines (with_line_ends), lone strokes
//   9. the regions grown over the halo again (analyze_view, page_analysis.cpp)
#pragma once

#include "app/model/strict_json.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <vector>

namespace korvex::extraction::sheet_rules {

// --- Whether a page is a drawing ---------------------------------------------------------------------------------

// Of the shorter side: the band along the picture's edge where a lid's shade, a desk or punch holes lie.
inline constexpr double EDGE_SHADE_DEPTH = 0.06;

// Longer side over shorter of the squarest drawing sheet in use (letter, 11 x 8.5 in; the A series is 1.41): a page
// squarer than that holds paper beyond its sheet, and is measured by the shorter side of the largest such sheet it
// holds (sheet_side*): paper added along a sheet's shorter side, as when it lies on a larger sheet, then moves the
// measure a fraction as much as it moves the page's own shorter side.
inline constexpr double SHEET_ASPECT = 11.0 / 8.5;

// --- Marks that are no drawing: coloured stamps, solid blots (sheet_marks.cpp) -----------------------------------

// Stroke widths: pieces no larger than the smallest glyph either way (GLYPH_MIN, text_height.h: dust, a toner dot)
// stand this near each other in one group (the dots of a dotted line, closer).
inline constexpr double SPECK_CLEARANCE = 10.0;
// Dots: a dotted line holds at least this many in a row, evenly spaced; dust, however dense, lies at random.
inline constexpr int SPECK_ROW = 5;
// Of a dense group's dots: dust is dark-cored in at least this share of them; the pieces of a faint line broken by
// the grain are only by chance.
inline constexpr double SPECK_DEEP = 0.5;
// Of a step along a row: how far the next dot may stray from where the step leads (an arc's bend),
inline constexpr double ROW_SLACK = 0.1;
// and pixels more: the centres of dots drawn on whole pixels stray by a pixel or so each.
inline constexpr double ROW_JITTER = 2.0;
// The largest dot of a row against the smallest, by ink, at most.
inline constexpr double ROW_ALIKE = 2.0;
// Stroke widths: small pieces this near each other are one dot (a compressed speck's clump).
inline constexpr double ROW_GATHER = 1.5;
// Stroke widths: a letter of the notes is no taller than this and no shorter than LETTER_LEAST; no wider than
// LETTER_ASPECT times its height (letters run together by the blur make short words; a view's stroke runs on). The
// clump a JPEG's blocks ring about specks a few pixels apart is no larger either way; it is dust where it stands
// clear of all other ink but specks.
inline constexpr double LETTER_STROKES = 8.0;
inline constexpr double LETTER_LEAST = 2.0;
inline constexpr double LETTER_ASPECT = 4.0;
// Letter heights: the gap to a letter beside a dot in its line, at most.
inline constexpr double LETTER_REACH = 2.0;
// The taller of two letters of one line against the shorter, at most; the same between a dot and its letters.
inline constexpr double LETTER_ALIKE = 1.5;

// --- The paper's own light (sheet_paper.cpp) ----------------------------------------------------------------------

// Cells along the longer side of the copy the paper's light is estimated on (a cell spans many stroke widths).
inline constexpr double PAPER_LIGHT_CELLS = 100.0;
// Cells: the reach of the closing that puts paper over strokes, small marks and text.
inline constexpr int PAPER_LIGHT_REACH = 1;
// Of the cells, by level: the paper's own level is this rank of its light.
inline constexpr double PAPER_LEVEL_RANK = 0.9;
// Grey levels under that: a shade of the paper.
inline constexpr int PAPER_SHADE_DEPTH = 25;
// Of the picture: a shade standing apart from its edge this large is a photographed product's (a seal, a punch
// hole, a dense title block are smaller).
inline constexpr double SHADE_APART_SHARE = 0.02;
// Grey levels between the channels of the paper's light: at most this. Cream, yellow and canary copy paper (about
// 90-100, the deepest tint sold) stay under it; a photograph's coloured sweep is more saturated, and any backdrop
// evened to white still shows its product's solid body to the drawing test.
inline constexpr double EVEN_CHROMA_LIMIT = 110.0;
// Of the paper's level: a shade along the picture's edge (a lid's band) this deep, at least, is lifted out.
inline constexpr double EDGE_SHADE_MIN = 0.1;
// Band depths: a band's shade is read and lifted over stretches of about this length along its side, the light
// falling off along a photographed page.
inline constexpr double EDGE_SHADE_PIECE = 4.0;

// --- Shades crossing the sheet: a fold, a scanner's streak (paper_lines.cpp) --------------------------------------

// Degrees: the step of that search.
inline constexpr double PAPER_LINE_STEP = 0.2;
// Of the sheet's side: where the paper beside a shade is read, across it; a fold's crease is this wide at most.
inline constexpr double PAPER_LINE_SIDE = 0.007;
// Pixels: that reach, at the least.
inline constexpr int PAPER_LINE_SIDE_MIN = 6;
// Grey levels: a pixel of a shade lies this much darker than the paper on both sides of it, at least,
inline constexpr int PAPER_LINE_DIP = 4;
// averaged over this many pixels along the line.
inline constexpr int PAPER_LINE_ALONG = 5;
// Candidates: of the turns and places found for one shade, this many of the fullest are measured across.
inline constexpr int PAPER_LINE_TRIES = 16;
// Of the page's length along it: a shade darkens at least this share of it.
inline constexpr double PAPER_LINE_COVER = 0.85;
// Of that length: the stretch at each end of the picture where a line reaching the picture's edge is looked for,
inline constexpr double PAPER_LINE_END = 0.03;
// and the share of it the line darkens there: a title block's rules and text or a lid's band there hide a shade in
// places, while a printed line stopping at its frame darkens none of it.
inline constexpr double PAPER_LINE_END_COVER = 0.5;
// Of the page's width across it: a shade lies this far from the picture's edge, at least (a lid's band, the frame's
// border and the filing strip lie nearer).
inline constexpr double PAPER_LINE_CLEAR = 0.05;
// Of the paper's light: a shade takes at most this much of it; a printed line is darker.
inline constexpr double PAPER_LINE_SHADE = 0.32;
// Of the paper's light: a shade this faint may stop short of the picture's edge (a turned sheet's corner).
inline constexpr double PAPER_LINE_FAINT = 0.12;
// Of the page's length along it: a shade's light is read over this stretch on either side of each place,
inline constexpr double PAPER_LINE_STRETCH = 0.03;
// and taken at most this much darker than over its whole run there or a pixel aside (a stroke lying along the
// shade keeps its ink).
inline constexpr double PAPER_LINE_DRIFT = 0.05;

// --- Paper, ink and grain ----------------------------------------------------------------------------------------

// Patches: the paper is fitted on a grid of this many patches each way over the whole page.
inline constexpr int PAPER_GRID = 24;
// Of the grain's dark tail: a light tail shorter than this is cut off, the paper lying at white.
inline constexpr double CLIPPED_TAIL = 0.5;
// Noise deviations: a stroke stands this far beyond the grain's 80th percentile.
inline constexpr double STROKE_OVER_NOISE = 4.5;
// Grey levels: ink departs from its paper by at least this, an eighth of the scale.
inline constexpr double INK_CONTRAST = 32.0;
// Of the light a pixel lost (its luma's drop): how much darker any one channel counts, at most. Grey ink darkens
// each channel by the light it loses, red or blue ink its darkest by less than twice it; the colour a JPEG keeps at
// half resolution rings beside a black rule into a channel a dozen levels off on paper of unchanged light.
inline constexpr double DARK_OVER_LIGHT = 2.0;
// Of the clipped grain's tail: the darkest grain pixel of a page lies within this many of it.
inline constexpr double STROKE_OVER_TAIL = 3.5;
// Line widths (the confident ink's): a stroke's core no larger than this either way is a single dark speck of
// grain; the least line's core is longer than it is wide.
inline constexpr double SPECK_CORE = 1.5;
// Of the stroke level: a drawing's ink this dark is a stroke's core, lighter is the halo about it; of a faint
// line's own depth, the same.
inline constexpr double STROKE_CORE = 0.4;
// Pixels: how far the halo about a stroke's core reaches on the analysis image. Blur and a JPEG's ringing spread
// a stroke's edge over a pixel or two of the scan, and the image analysed, at most ANALYSIS_LIMIT pixels along its
// longer side, is no finer than the scan.
inline constexpr int HALO_REACH = 2;
// Of the halo's level: a faint line's depth above the paper beside it, at least.
inline constexpr double FAINT_LINE_DEPTH = 0.5;
// Of the page's shorter side: the stretch along which a faint stroke's depth is averaged. It stands for the
// drawing's scale, as the faint lines and dust are as long on a heavily inked page as on a finely inked one: in
// stroke widths the probe grew too long on thick strokes (short faint lines lost) and too short on fine ones
// (grain and dust runs read as lines), and the noise alone leaves it at its floor on most pages.
inline constexpr double LINE_PROBE = 0.008;
// Pixels: that stretch, at the least.
inline constexpr int LINE_PROBE_MIN = 5;
// Of that stretch: how far to either side of a faint line the paper beside it is read; a line smeared across its run
// (7-9 pixels wide) stands on its own flank half a stretch off, and on the paper a whole stretch off.
inline constexpr std::array<double, 2> LINE_SIDES = {0.5, 1.0};
// Of that stretch: a faint line runs at least this many of them (three and an eighth); the grain lines up in no
// longer run.
inline constexpr double FAINT_LINE_PROBES = 3.125;

// --- The frame and its furniture ---------------------------------------------------------------------------------

// Of the page's side across it: a frame's rule stands this near its side of the page (frame_finder.cpp, and the
// frame found by its shape).
inline constexpr double RULE_SIDE = 0.13;
// Of the frame box's side: the band along each side that holds its rule.
inline constexpr double RULE_BAND = 0.1;
// Pixels: that band, at the least.
inline constexpr int RULE_BAND_MIN = 3;
// Of the side: covered by the rule, at least.
inline constexpr double RULE_LENGTH = 0.7;
// Of the page: inside the frame's opening, at least.
inline constexpr double FIELD_SHARE = 0.15;
// Of a component's pixels: on the drawing field, at least, or it is furniture.
inline constexpr double FIELD_HELD = 0.5;
// Of each side: the field inside a frame's rules spans at least this much (frame_finder.cpp), and so does a vector
// page's plain border.
inline constexpr double SHELL_SPAN = 0.72;
// Of the frame's shell's pixels: at most this many lie inside the frame's inner rules.
inline constexpr double SHELL_INSIDE = 0.05;

// --- Views, suspects and specks ----------------------------------------------------------------------------------

// Of the page's area: the ink of a view, at the least (and of the drawing inside a frame, frame_finder.cpp).
inline constexpr double VIEW_SHARE = 0.0015;
// Of the reach beside a broken piece (twice its gap, and a stroke's halo, HALO_REACH, when pieces nearly touch): how
// far each stretch of the ink of the piece reaching the other runs within it, at most (its strokes' ends); views
// standing that near face each other along whole sides.
inline constexpr double BREAK_SPAN = 2.0;

// --- The small predicates of these rules, in the order they apply ------------------------------------------------

// The measure of a page of `size` that the thresholds "of the sheet's side" are shares of: its shorter side, or its
// longer over SHEET_ASPECT when that is less. 1000 x 1414 gives 1000, 1414 x 1414 about 1093.
double sheet_side(cv::Size size);

}  // namespace korvex::extraction::sheet_rules
