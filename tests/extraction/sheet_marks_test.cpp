// Whether a piece of ink closes about paper: a ring or an outline does, an open stroke or a blot does not.
#include "app/extraction/sheet_marks.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <vector>

namespace korvex::extraction {
namespace {

TEST(EnclosesPaper, ClosedPiecesHoldPaperLargerThanTheSpeck)
{
    struct Case {
        const char* name;
        std::function<void(cv::Mat&)> draw;
        double speck;
        bool encloses;
    };
    const std::vector<Case> cases{
        {"ring", [](cv::Mat& m) { cv::circle(m, {30, 30}, 20, 255, 3); }, 0.0, true},
        {"ring larger than the speck", [](cv::Mat& m) { cv::circle(m, {30, 30}, 20, 255, 3); }, 12.0, true},
        {"ring within the speck", [](cv::Mat& m) { cv::circle(m, {30, 30}, 5, 255, 2); }, 12.0, false},
        {"outline touching every side", [](cv::Mat& m) { cv::rectangle(m, {0, 0}, {59, 59}, 255, 2); }, 0.0, true},
        {"pinhole in a blot", [](cv::Mat& m) { cv::circle(m, {30, 30}, 12, 255, -1); m.at<unsigned char>(30, 30) = 0; },
         0.0, true},
        {"open arc", [](cv::Mat& m) { cv::ellipse(m, {30, 30}, {20, 20}, 0, 0, 300, 255, 3); }, 0.0, false},
        // Paper touching only at a corner is the outside's: the ink joins by its diagonals, the paper by its sides.
        {"diagonal ring", [](cv::Mat& m) { for (int k = 0; k < 3; ++k) {
             m.at<unsigned char>(10 + k, 13 + k) = m.at<unsigned char>(13 + k, 16 - k) = 255;
             m.at<unsigned char>(16 - k, 13 - k) = m.at<unsigned char>(13 - k, 10 + k) = 255; } }, 0.0, true},
        {"solid blot", [](cv::Mat& m) { cv::circle(m, {30, 30}, 12, 255, -1); }, 0.0, false},
        {"empty", [](cv::Mat&) {}, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat piece = cv::Mat::zeros(60, 60, CV_8UC1);
        c.draw(piece);
        EXPECT_EQ(encloses_paper(piece, c.speck), c.encloses);
    }
}

}  // namespace
}  // namespace korvex::extraction
