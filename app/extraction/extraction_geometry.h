// app/extraction/extraction_geometry.h
// Shape evidence for view grouping; object bounds are hints, never view counts.
#pragma once

#include "app/extraction/boxes.h"
#include "app/extraction/native_hints.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvex::extraction {

// The components of the final grown mask, as labelled_components returns them.
struct Labels {
    int count = 0;  // background included
    cv::Mat labels;  // CV_32S
    cv::Mat stats;   // count x 5: left, top, width, height, area
};

// Heal subpixel stroke breaks without bridging a visible white separator: the ink grown 5 x 5 and labelled
// (8-connected), then cut again along blank bands of columns or rows that the growth bridged between two
// substantial drawings. With `separation` (strong ink of a photograph), faint ink crossing a narrow band blank
// in it is cut along one line, and the line is appended to `weak_splits` when given. Inputs are not changed.
Labels component_labels(const cv::Mat& clean, const cv::Mat* separation = nullptr,
                        std::vector<Box>* weak_splits = nullptr);

// For each of `count` labels (CV_32S, as connected components give them), how many of its pixels are set in
// `mask` (CV_8UC1 of the same size).
std::vector<int> pixels_per_label(const cv::Mat& labels, int count, const cv::Mat& mask);

// The share of `other`'s own pixels (within its box) on or inside the outer outline of `item`; 0 unless the
// box of `other` lies within the box of `item` (shared edges count). A closed ring scores its hole, the open bay
// of an L or U does not. Works on `item`'s box window only.
double enclosed_fraction(const cv::Mat& labels, const Component& item, const Component& other);

// `item` is small enough against `anchor` to attach by nearness alone: part-sized by pixels, box or slenderness,
// at most 22 % of the anchor's box area, and no longer than 65 % of the anchor's longer side unless slender.
bool is_satellite(const Component& anchor, const Component& item);

// One vector path box of at most twice the anchor's box area covers the anchor (within 4 pixels) and the item
// (within 2 pixels).
bool native_part_bound(const Component& anchor, const Component& item, const Hints& hints);

// Whether a ring found by its shape (a component whose opening `field`, CV_8UC1 of the page's size, 255 inside,
// is a sizeable part of the page) holds a view, and so is a plain border: some other component of `labels` with ink
// on the field is no hole, i.e. not a single closed curve round one opening. A ring holding nothing, or only holes,
// is the outline of a product, and stays a view with what it holds.
bool holds_a_view(const Component& ring, const cv::Mat& labels, const cv::Mat& field);

// Every box grown by `padding`, within the image, each margin stopping in the middle of a gap shorter than two
// margins towards a neighbour sharing rows (or columns). Neighbours are measured by their own boxes, so the
// order of `boxes` changes nothing.
std::vector<Box> padded_regions(const std::vector<Box>& boxes, cv::Size page, int padding = 2);

// The native mask of a region kept to the strokes that touch the reviewed geometry: every 8-connected component
// of `mask` with a pixel on or inside an outer outline of `support` is kept whole with its own values, every
// other one is dropped. Returns a new CV_8UC1 array; neither argument is changed.
cv::Mat refine_native_support(const cv::Mat& mask, const cv::Mat& support);

}  // namespace korvex::extraction
