#include "app/extraction/sheet_ink.h"

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/background_model.h"
#include "app/extraction/boxes.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/paper_lines.h"
#include "app/extraction/sheet_marks.h"
#include "app/extraction/sheet_paper.h"
#include "app/extraction/sheet_rules.h"
#include "app/extraction/sheet/decision.h"
#include "app/extraction/sheet/ink.h"
#include "app/extraction/sheet/paper.h"
#include "app/extraction/sheet/pattern.h"
#include "app/extraction/stage_images.h"
#include "app/model/statistics.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvex::extraction {
namespace {

using namespace sheet_rules;

// Deviations of a stretch's mean: a faint line stands out of its sides by this much of the grain along a stretch at
// least, as the paper's threshold stands out of a pixel's grain.
constexpr double STRETCH_DEVIATIONS = 2.5;

struct ReadPaper {
    cv::Mat rgb;
    model::Json paper;
    cv::Mat strokes;  // the ink at the stroke level, clear of the grain's darkest specks
};

// The paper as the page shows it: a lid's band along an edge, ruled or grid paper's lines, a fold's crease or a
// scanner's streak crossing the sheet is paper in shade, evened out before the paper is fitted, so it is no view and
// joins none. A photographed page may be a scan's print that kept its lid's band, so the band is looked for there
// too. The pattern is lifted first, as one, so no single shade is looked for among its lines.
cv::Mat shades_evened(const cv::Mat& rgb, const std::vector<LineFamily>& pattern)
{
    cv::Mat out = evened_edges(rgb);
    if (!pattern.empty()) {
        if (out.data == rgb.data)
            out = out.clone();
        lift_pattern(out, pattern);
    }
    const std::vector<PaperLine> lines = paper_lines(out);
    return lines.empty() ? out : without_paper_lines(out, lines);
}

// The page read as a drawing: its paper fitted over `rgb` (its shades evened), its strokes (the grain's specks
// judged by the page's `line_width`), judged a drawing on the picture as it came (`picture`); or, when that reads
// as none, the page evened against its own light (paper shaded by a lid, a desk or falling light, or tinted), when
// only then it reads as a drawing. None when neither reads as one.
std::optional<ReadPaper> drawing_paper(const cv::Mat& rgb, const cv::Mat& picture,
                                       const std::array<double, 4>& paper_rect, double line_width)
{
    const auto read = [&](const cv::Mat& page) {
        ReadPaper out{page, fit_paper(page, paper_rect), {}};
        out.strokes = stroke_mask(page, out.paper, line_width);
        return out;
    };
    const auto drawing = [](const cv::Mat& shown, const ReadPaper& read) {
        cv::Mat sample;
        cv::cvtColor(shown, sample, cv::COLOR_RGB2RGBA);
        return drawing_sheet(sample, read.strokes, read.paper);
    };
    ReadPaper plain = read(rgb);
    if (drawing(picture, plain))
        return plain;
    if (const std::optional<cv::Mat> evened = sharp_body(picture, plain.strokes) ? std::nullopt : evened_sheet(rgb)) {
        ReadPaper even = read(*evened);
        if (drawing(even.rgb, even))
            return even;
    }
    return std::nullopt;
}

// The deviation of the depth of `rgb` (CV_8UC3) below its paper's light, averaged along `length` pixels of a row,
// over the paper clear of `strokes` (CV_8UC1) by a stretch: a grain that noise reduction smeared into blots averages
// out along a stretch far more slowly than a scanner's grain does.
double stretch_noise(const cv::Mat& rgb, const model::Json& paper, const cv::Mat& strokes, int length)
{
    cv::Mat grey, light, depth, along, near;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::cvtColor(modelled_background(paper, rgb.size()), light, cv::COLOR_RGB2GRAY);
    cv::subtract(light, grey, depth, cv::noArray(), CV_32F);
    cv::blur(depth, along, {length, 1}, {-1, -1}, cv::BORDER_REPLICATE);
    cv::dilate(strokes, near, cv::Mat::ones(2 * length + 1, 2 * length + 1, CV_8U));
    // Quarter levels: a clean page's stretches vary by less than a level.
    constexpr int BINS = 4;
    std::vector<long long> levels(std::size_t(2 * 256 * BINS), 0);
    for (int y = 0; y < along.rows; ++y) {
        const float* a = along.ptr<float>(y);
        const unsigned char* n = near.ptr<unsigned char>(y);
        for (int x = 0; x < along.cols; ++x)
            if (n[x] == 0)
                ++levels[std::size_t(std::clamp(int(std::lround(a[x] * BINS)) + 256 * BINS, 0, 2 * 256 * BINS - 1))];
    }
    const int middle = model::histogram_median<long long>(levels);
    if (middle < 0)
        return 0.0;
    std::vector<long long> spread(levels.size(), 0);
    for (int v = 0; v < int(levels.size()); ++v)
        spread[std::size_t(std::abs(v - middle))] += levels[std::size_t(v)];
    return std::max(0, model::histogram_median<long long>(spread)) / double(BINS) / MAD_PER_SIGMA;
}

}  // namespace

std::optional<SheetInk> sheet_ink(const cv::Mat& rgb, const std::array<double, 4>& paper_rect, const Cancel& check)
{
    // The paper's light as the picture shows it, its ruled or grid pattern part of it: the cut-out paints kept paper
    // with it and reads ink on it.
    // Each step of this stage takes a tenth of a second or more on a large page: a cancel is answered between them.
    Paper paper = paper_of(rgb);
    cancelled(check);
    const std::vector<LineFamily> pattern = paper_pattern(paper.divided, paper.units.noise);
    cancelled(check);
    if (!pattern.empty()) {
        darken_by_pattern(paper.light, pattern);
        stage_image("pattern", paper.light);
        cancelled(check);
    }
    cv::Mat divided_grey;
    cv::cvtColor(paper.divided, divided_grey, cv::COLOR_RGB2GRAY);
    const double line = confident_line_width(divided_grey, PAPER_WHITE, paper.units.noise);
    std::optional<ReadPaper> read = drawing_paper(shades_evened(rgb, pattern), rgb, paper_rect, line);
    if (!read)
        return std::nullopt;
    cancelled(check);
    SheetInk sheet;
    sheet.rgb = read->rgb;
    sheet.light = std::move(paper.light);
    const cv::Size size = sheet.rgb.size();
    const double stroke = stroke_level(read->paper);
    // The clipped grain's darkest reach served the stroke mask; nothing after this stage reads it.
    sheet.paper = std::move(read->paper);
    sheet.paper.erase("clipped_grain");
    sheet.paper["grain_level"] = stroke;
    const cv::Mat& strokes = read->strokes;

    // The halo that blur and JPEG leave about a stroke reaches the paper's threshold and joins a symbol's glyphs,
    // or a view and the notes beside it, into one blot; the strokes themselves lie far darker. The halo stays in
    // the ink the cut-out keeps, which bounds its strokes. Only ink darker than the paper counts: the white beyond
    // a dim page's edge would tie the frame to it.
    const double halo = std::max(sheet.paper.at("threshold").get<double>(), STROKE_CORE * stroke);
    const cv::Mat faint = background_mask(sheet.rgb, sheet.paper);
    // A faint view's thin lines, blurred and reduced, never reach the stroke level: their runs hold ink too.
    // A faint line stands out of its sides by more than the grain along a stretch does: on a page whose grain was
    // smeared into blots, their runs stand out as far as a faint line's.
    const int stretch =
        int(std::lround(std::max(double(LINE_PROBE_MIN), LINE_PROBE * std::min(size.width, size.height))));
    const double grain = STRETCH_DEVIATIONS * stretch_noise(sheet.rgb, sheet.paper, strokes, stretch);
    const cv::Mat lines = faint_lines(sheet.rgb, sheet.paper, std::max(FAINT_LINE_DEPTH * halo, grain), strokes);
    // Ink is held by hysteresis: a piece at the paper's threshold (and at the halo level below) that reaches a
    // stroke or a faint line somewhere; the rest is grain, whatever its shape.
    const cv::Mat drawn = strokes | lines;
    sheet.ink = held_ink(faint, drawn);
    // The halo level is set for strokes that reach the stroke level. A line smeared or printed faint lies shallower
    // all along (across the smear, a fraction of its depth) and cut there falls apart into stubs: about each faint
    // line the level follows its own depth, for what carries on ink that reaches the halo.
    const cv::Mat low = halo_ink(sheet.rgb, sheet.paper, halo, lines, STROKE_CORE, HALO_REACH);
    sheet.foreground = held_ink(low, drawn);
    sheet.grain = low & ~sheet.foreground;
    cancelled(check);

    // Marks told apart from the drawing's ink: a seal by its colour, punch holes and toner blots by being solid
    // where every drawn piece is strokes.
    const double width = stroke_width(sheet.foreground);
    const cv::Mat divided = divided_by(sheet.rgb, modelled_background(sheet.paper, size));
    const ColouredInk colour = coloured_ink(divided, sheet.foreground, width);
    const cv::Mat& coloured = colour.marks;
    sheet.marks = coloured | solid_blots(sheet.foreground & ~coloured, width);
    // Shade lying on the sheet rises from the paper far more slowly than any drawn line; its tail at the paper's
    // threshold goes with it unless it reaches drawn ink.
    {
        const cv::Mat soft = soft_pieces(divided, sheet.foreground & ~sheet.marks, strokes);
        sheet.marks |= soft | (held_ink(sheet.ink, soft) & ~held_ink(sheet.ink, sheet.foreground & ~sheet.marks & ~soft));
    }
    // A piece apart from the drawing in another ink than the page's (a signature faded by a copy) is a mark too;
    // on paper printed with a pattern or a form printed in colour (its frame and title block) the page holds two
    // inks, and its own is not one colour.
    if (pattern.empty() && !colour.in_colour)
        sheet.marks |= off_hue_pieces(divided, sheet.foreground & ~sheet.marks, strokes);
    sheet.foreground.setTo(0, sheet.marks);
    cancelled(check);
    // Dust and toner dots stand alone, or lie at random, dark-cored, where a dotted line's dots stand in rows.
    sheet.dust = lone_specks(sheet.foreground, strokes);
    sheet.foreground.setTo(0, sheet.dust);
    sheet.ink.setTo(0, sheet.marks | sheet.dust);
    stage_image("marks", sheet.marks);
    cancelled(check);
    stage_image("dust", sheet.dust);
    cancelled(check);
    return sheet;
}

}  // namespace korvex::extraction
