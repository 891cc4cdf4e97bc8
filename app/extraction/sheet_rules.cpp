// app/extraction/sheet_rules.cpp
#include "app/extraction/sheet_rules.h"

#include <algorithm>

namespace korvex::extraction::sheet_rules {

double sheet_side(cv::Size size)
{
    // Sorting the sides makes orientation irrelevant: 1200 x 1000 and 1000 x 1200 both give about
    // 927, not 1000.
    const double shorter = std::min(size.width, size.height), longer = std::max(size.width, size.height);
    return std::min(shorter, longer / SHEET_ASPECT);
}

}  // namespace korvex::extraction::sheet_rules
