// app/extraction/frame_finder.h
// The printed drawing frame of a sheet: long border rules near all four edges, accepted as page furniture only
// when a title-block grid and a sizeable part of the drawing inside confirm it. Parts of the drawing that reach
// into the frame keep the rule pixels they touch.
#pragma once

#include "app/extraction/boxes.h"
#include "app/extraction/native_hints.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvex::extraction {

inline constexpr const char* FRAME_REASON = "外围图框（局部标题网格／双框分区刻度共同确认）";
inline constexpr const char* TITLE_REASON = "连接图框的局部标题栏网格";

struct FrameResult {
    cv::Mat aux;                     // 255 on confirmed furniture: rules, title blocks, margin marks
    std::vector<AuxiliaryBox> boxes; // the frame record first, then one per title block; empty unless confirmed
    std::vector<Box> uncertain;      // the frame's box when found by its rules alone, for review
};

// Removes hints.confirmed_frame and hints.frame_inner first, and writes both again only for a confirmed frame.
// `mask` (8-bit, one channel, any nonzero is ink) is not changed. `picture` (the same size, nonzero where the
// picture lies; empty: all of it) is where a picture turned onto the page ends, which cuts a frame as its edge does.
FrameResult frame_and_title(const cv::Mat& mask, Hints& hints, const cv::Mat& picture = {});

// Half the band kept about a frame's rule with its halo, in pixels, on a page of `page`: 0.003 of its shorter side,
// rounded half to even, at least 1. No floor of more pixels: the same sheet scanned coarser has its rules, and the
// boxes hung from them, that much narrower.
int frame_rule_radius(cv::Size page);

// The opening of a 0/255 mask by a line of ones, `width` x 1 or 1 x `height`, exactly as cv::morphologyEx gives it
// with its default anchor and border, in time independent of the line's length (a frame's rule runs half the page).
cv::Mat line_opening(const cv::Mat& mask, int width, int height);

// One position per maximal run of true flags, the middle ⌊(first + last) / 2⌋: {0,1,1,1,0,1} -> {2, 5}.
std::vector<int> frame_rule_runs(const std::vector<bool>& values);

}  // namespace korvex::extraction
