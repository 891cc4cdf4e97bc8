// app/raster/repair.h
// Local repair of a view's pixels: colour and clone brushes, patch copy, automatic repair and their history.
// Every operation changes only R, G and B of visible (alpha > 0), allowed pixels; size and alpha never change.
// Images are CV_8UC4 RGBA; masks are CV_8UC1 of the image's size, non-zero meaning set; an empty mask is absent.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace korvex::raster {

// One round dab of `color` (R, G, B) with an antialiased edge one pixel wide; radius max(0.5, diameter / 2).
// Distances count from a pixel's integer index, so a diameter-1 dab at (3, 4) paints exactly pixel (3, 4).
void color_dab(cv::Mat& target, cv::Point2d point, const std::array<int, 3>& color, double diameter,
               const cv::Mat& allowed = {});

// One soft round dab copying snapshot pixel (X + ox, Y + oy) onto target pixel (X, Y); radius max(1, diameter / 2),
// full weight up to three quarters of it. Source and destination must both be visible and allowed.
void clone_dab(cv::Mat& target, const cv::Mat& snapshot, cv::Point2d point, cv::Point offset, double diameter,
               const cv::Mat& allowed = {});

// Dabs per pointer move so that neighbouring centres lie at most max(1, 0.15 * diameter) apart; at least 1.
// A 10-pixel move with diameter 30 -> 3.
int stroke_steps(cv::Point2d last, cv::Point2d p, double diameter);
// The dab centres from `last` (excluded) to `p` (included): t / steps of the way for t = 1..steps.
std::vector<cv::Point2d> stroke_points(cv::Point2d last, cv::Point2d p, int steps);

// A copy of `image` with `patch`'s colours over the overlapped pixels visible in both and allowed; the patch's
// top-left corner lies at `position` rounded half to even. No resampling; a patch off the image changes nothing.
cv::Mat copy_patch(const cv::Mat& image, const cv::Mat& patch, cv::Point2d position, const cv::Mat& allowed = {});

// A copy of `image` whose selected, visible, allowed pixels are inpainted (Telea, radius 3) from a work box of
// 40 pixels around the selection. Refuses with a UserError sentence when the selection is of another size, empty,
// too large, leaves too little surroundings, or has no usable reference pixel around it.
cv::Mat auto_repair(const cv::Mat& image, const cv::Mat& selection, const cv::Mat& allowed = {});

// Whether any R, G or B value differs between two RGBA images; images of another size or type always differ.
bool rgb_differs(const cv::Mat& a, const cv::Mat& b);

// The restore layer after a repair: `repaired`'s colours over `restore`'s, weighted by `current`'s alpha (the
// repaired colour where the view is opaque, the old one where it is transparent), on `restore`'s own alpha.
// All three RGBA of one size; otherwise the UserError "编辑结果与恢复图层坐标不一致".
cv::Mat repaired_restore(const cv::Mat& current, const cv::Mat& repaired, const cv::Mat& restore);

// The size a picture is displayed at: at most `limit` pixels on the longer side, never below 1 x 1, rounded
// half to even. 3,200 x 1,001 at 1,600 -> 1,600 x 500.
cv::Size repair_display_size(cv::Size size, int limit);
// The repair canvas's display picture, opaque RGB of repair_display_size: `source` (RGBA) and `allowed` shrunk with
// Lanczos, locked pixels transparent over a checkerboard of 12-pixel squares (250 and 232, light at the top left),
// and, unless `selection` is empty, its set pixels tinted (0, 122, 255) at 70/255.
cv::Mat repair_display(const cv::Mat& source, const cv::Mat& allowed, const cv::Mat& selection, int limit);

// Undo and redo of repair edits, stored as the changed rectangle before and after. At most 20 steps and 64 MiB
// (8 bytes per box pixel) are kept, except that the newest step always stays.
class RepairHistory {
public:
    static constexpr std::size_t MAX_ENTRIES = 20;
    static constexpr std::int64_t MAX_BYTES = 67'108'864;

    struct Entry {
        cv::Rect box;
        cv::Mat before;
        cv::Mat after;
        std::int64_t cost() const { return std::int64_t(box.width) * box.height * 8; }
    };

    // Records the change from `before` to `after` (same size) and drops the redo list; false, and nothing
    // touched, when no R, G or B value differs.
    bool push(const cv::Mat& before, const cv::Mat& after);
    void undo(cv::Mat& image);
    void redo(cv::Mat& image);

    std::vector<Entry> past;
    std::vector<Entry> future;
};

}  // namespace korvex::raster
