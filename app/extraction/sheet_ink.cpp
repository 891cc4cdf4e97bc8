#include "app/extraction/sheet_ink.h"

#include "app/extraction/background_model.h"
#include "app/extraction/boxes.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/paper_lines.h"
#include "app/extraction/sheet_paper.h"
#include "app/extraction/sheet_rules.h"
#include "app/extraction/sheet/ink.h"
#include "app/extraction/sheet/paper.h"


#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace korvex::extraction {
namespace {

using namespace sheet_rules;

struct ReadPaper {
    cv::Mat rgb;
    model::Json paper;
    cv::Mat strokes;  // the ink at the stroke level, clear of the grain's darkest specks
};

// The paper as the page shows it: a lid's band along an edge, a fold's crease or a scanner's streak crossing the
// sheet is paper in shade, evened out before the paper is fitted, so it is no view and joins none. A photographed
// page may be a scan's print that kept its lid's band, so the band is looked for there too. `shades` receives the
// band each crossing shade darkened.
cv::Mat shades_evened(const cv::Mat& rgb, cv::Mat& shades)
{
    cv::Mat out = evened_edges(rgb);
    const std::vector<PaperLine> lines = paper_lines(out);
    shades = paper_line_bands(rgb.size(), lines);
    return lines.empty() ? out : without_paper_lines(out, lines);
}

// The page read as a drawing: its paper fitted over `rgb` (its shades evened), its strokes, judged a drawing on
// the picture as it came (`picture`); or, when that reads as none, the page evened against its own light (paper
// shaded by a lid, a desk or falling light, or tinted), when only then it reads as a drawing. `photographed` when
// `rgb` is a photo's paper set upright. None when neither reads as one.
std::optional<ReadPaper> drawing_paper(const cv::Mat& rgb, const cv::Mat& picture,
                                       const std::array<double, 4>& paper_rect, bool photographed)
{
    const auto read = [&](const cv::Mat& page) {
        ReadPaper out{page, fit_paper(page, paper_rect), {}};
        out.strokes = stroke_mask(page, out.paper);
        return out;
    };
    const auto drawing = [](const cv::Mat& shown, const ReadPaper& read) {
        cv::Mat sample;
        cv::cvtColor(shown, sample, cv::COLOR_RGB2RGBA);
        return line_drawing(sample, read.strokes, read.paper);
    };
    ReadPaper plain = read(rgb);
    if (drawing(picture, plain))
        return plain;
    if (const std::optional<cv::Mat> evened = evened_sheet(rgb, photographed)) {
        ReadPaper even = read(*evened);
        if (drawing(even.rgb, even))
            return even;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SheetInk> sheet_ink(const cv::Mat& rgb, const std::array<double, 4>& paper_rect, bool photographed)
{
    cv::Mat shades;
    std::optional<ReadPaper> read =
        drawing_paper(shades_evened(rgb, shades), rgb, paper_rect, photographed);
    if (!read)
        return std::nullopt;
    SheetInk sheet;
    sheet.rgb = read->rgb;
    // The paper's light as the picture shows it, for the cut-out: what it paints kept paper with and reads ink on.
    sheet.light = paper_of(rgb).light;
    sheet.paper = std::move(read->paper);
    sheet.paper.erase("clipped_grain");
    sheet.paper["grain_level"] = stroke_level(sheet.paper);

    // The ink decided once, on the page as read over its paper's light.
    Ink ink = decided_ink(sheet.rgb, modelled_background(sheet.paper, sheet.rgb.size()));
    sheet.foreground = ink.drawn;
    sheet.ink = ink.drawn.clone();
    sheet.grain = std::move(ink.grain);
    sheet.marks = std::move(ink.marks);
    sheet.dust = std::move(ink.dust);
    return sheet;
}

}  // namespace korvex::extraction
