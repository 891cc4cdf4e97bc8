// app/extraction/sheet_rules.cpp
#include "app/extraction/sheet_rules.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::extraction::sheet_rules {

// Whether `own`, turned so that its table's corner is top-left, reaches no further into the field away from the
// corner: its lowest ink per column never falls and its rightmost per row never moves right by more than `jut`.
bool steps_back_to_corner(const cv::Mat& own, int jut)
{
    auto steps_back = [jut](const cv::Mat& m) {
        int nearest = m.rows;
        for (int x = 0; x < m.cols; ++x) {
            int lowest = -1;
            for (int y = m.rows - 1; y >= 0 && lowest < 0; --y)
                if (m.at<unsigned char>(y, x) != 0)
                    lowest = y;
            if (lowest < 0)
                continue;
            if (lowest > nearest + jut)
                return false;
            nearest = std::min(nearest, lowest);
        }
        return true;
    };
    return steps_back(own) && steps_back(own.t());
}

double sheet_side(cv::Size size)
{
    const double shorter = std::min(size.width, size.height), longer = std::max(size.width, size.height);
    return std::min(shorter, longer / SHEET_ASPECT);
}

int halo_reach(cv::Size size)
{
    return std::max(HALO_REACH_MIN, int(std::lround(HALO_REACH * sheet_side(size))));
}

}  // namespace korvex::extraction::sheet_rules
