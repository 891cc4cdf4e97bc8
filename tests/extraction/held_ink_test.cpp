// The ink held by hysteresis: pieces at the low level that reach the high one keep all they hold.
#include "app/extraction/sheet/ink.h"
#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

// Grain is the clumps that hold no pixel at the high level, whatever their size and shape; a piece that holds one
// is ink all through, however faint the rest of it.
TEST(HeldInk, PiecesReachingTheHighLevelKeepAllTheyHold)
{
    struct Piece {
        std::string name;
        cv::Rect box;
        cv::Rect high;  // empty: none of it reaches the high level
        bool held;
    };
    const std::vector<Piece> pieces{
        {"dark dot", {60, 10, 1, 1}, {60, 10, 1, 1}, true},
        {"dash holding one dark pixel", {50, 20, 6, 2}, {53, 21, 1, 1}, true},
        {"faint line running on from a dark end", {10, 60, 120, 2}, {10, 60, 2, 2}, true},
        {"faint clump", {20, 2, 3, 3}, {}, false},
        {"faint stripe", {2, 30, 40, 1}, {}, false},
        {"broad faint patch", {100, 2, 40, 40}, {}, false},
    };
    cv::Mat low = cv::Mat::zeros(80, 160, CV_8UC1), high = cv::Mat::zeros(80, 160, CV_8UC1);
    for (const Piece& piece : pieces) {
        low(piece.box).setTo(255);
        if (!piece.high.empty())
            high(piece.high).setTo(255);
    }
    const cv::Mat held = held_ink(low, high);
    EXPECT_EQ(cv::countNonZero(held & ~low), 0);
    for (const Piece& piece : pieces)
        EXPECT_EQ(cv::countNonZero(held(piece.box)), piece.held ? piece.box.area() : 0) << piece.name;
}

TEST(HeldInk, MasksOfOtherTypesOrSizesAreRefused)
{
    const cv::Mat mask = cv::Mat::zeros(5, 5, CV_8UC1);
    EXPECT_THROW(held_ink(cv::Mat(5, 5, CV_8UC3), mask), ProgrammingError);
    EXPECT_THROW(held_ink(mask, cv::Mat::zeros(6, 5, CV_8UC1)), ProgrammingError);
}

}  // namespace
}  // namespace korvex::extraction
