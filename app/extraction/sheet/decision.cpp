// app/extraction/sheet/decision.cpp
#include "app/extraction/sheet/decision.h"

#include "app/extraction/sheet/units.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

// Grey levels between the paper's channels: printing paper, white to cream, is less coloured than this; a tinted
// sheet is read again on its evened paper, which is neutral.
constexpr int PAPER_CHROMA = 30;
// Of the page: a drawing's ink covers at most this much of it, however dense its views.
constexpr double DRAWN_SHARE = 0.15;
// Pixels: a drawing's typical stroke is narrower than this at the analysis size (at most 1600 pixels along the
// longer side): 1 mm on an A5 sheet, where its lines are a third of that. Ink whose typical piece is wider holds
// bodies, not strokes.
constexpr double STROKE_MOST = 8.0;
// Stroke widths: the side of the opening that takes every drawn stroke away, the heaviest rule of a frame with its
// halo too, and the solid marks a sheet may carry (a punch hole of 6 mm, a seal, a toner blot: under 20 strokes of
// 0.35 mm); a photographed body is wider.
constexpr double SOLID_STROKES = 20.0;
// Of the ink: a drawing's ink that survives that opening (filled arrowheads, dots, a seal's ring) stays under this.
constexpr double SOLID_SHARE = 0.1;
// Stroke widths: the paper's margin outside any drawing (5 mm at least, against strokes of 0.35 mm), where punch
// holes and what is left of a lid's shade lie.
constexpr double MARGIN_STROKES = 14.0;

// Pixels: the width of the strokes that hold half of `ink`, twice the distance to the paper along their middles,
// each middle's pixel weighed by the ink it stands for: a drawing's strokes are of a few widths, a body's middle
// lies deep whatever its outline.
double body_weighted_width(const cv::Mat& ink)
{
    std::vector<float> ridge = ridge_depths(ink);
    const double total = std::accumulate(ridge.begin(), ridge.end(), 0.0);
    std::sort(ridge.begin(), ridge.end());
    double seen = 0.0;
    for (const float d : ridge)
        if ((seen += d) * 2 >= total)
            return std::max(1.0, 2.0 * d - 1.0);
    return 1.0;
}

}  // namespace

bool drawing_sheet(const cv::Mat& shown, const cv::Mat& strokes, const model::Json& paper)
{
    if (strokes.type() != CV_8UC1 || shown.type() != CV_8UC4 || shown.size() != strokes.size())
        throw ProgrammingError("drawing_sheet: shown type " + std::to_string(shown.type()) + ", strokes type " +
                               std::to_string(strokes.type()));
    const auto& edge = paper.at("edge_color");
    const int low = std::min({edge[0].get<int>(), edge[1].get<int>(), edge[2].get<int>()});
    const int high = std::max({edge[0].get<int>(), edge[1].get<int>(), edge[2].get<int>()});
    if (high - low > PAPER_CHROMA)
        return false;
    const bool drawing_look = model::classify(shown) == "line";
    const double ink = cv::countNonZero(strokes);
    if (ink == 0)
        return drawing_look;
    if (!drawing_look && ink > DRAWN_SHARE * double(strokes.total()))
        return false;
    const double width = body_weighted_width(strokes);
    if (width > STROKE_MOST)
        return false;
    const int side = 2 * int(SOLID_STROKES * width / 2) + 1;
    cv::Mat solid;
    cv::morphologyEx(strokes, solid, cv::MORPH_OPEN, cv::Mat::ones(side, side, CV_8U));
    const int rim = int(MARGIN_STROKES * width);
    cv::Rect inner(rim, rim, strokes.cols - 2 * rim, strokes.rows - 2 * rim);
    if (inner.width <= 0 || inner.height <= 0)
        inner = cv::Rect(0, 0, strokes.cols, strokes.rows);
    return cv::countNonZero(solid(inner)) < SOLID_SHARE * ink;
}

}  // namespace korvex::extraction
