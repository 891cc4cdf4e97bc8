// The ink held by hysteresis: pieces at the low level that reach the high one, and faint lines that never do.
#include "app/extraction/sheet/ink.h"
#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

struct Piece {
    std::string name;
    cv::Rect box;  // where it lies on the page
    bool held;
};

// Low, high and faint masks for a page at `scale` whose strokes are 2 * scale wide: each piece drawn at the low and
// the faint level, a high pixel where the piece says so.
struct Fixture {
    cv::Mat low, high, faint;
    std::vector<Piece> pieces;
};

Fixture fixture(int scale)
{
    const int s = scale;
    Fixture f;
    f.low = cv::Mat::zeros(400 * s, 400 * s, CV_8UC1);
    f.high = cv::Mat::zeros(f.low.size(), CV_8UC1);
    f.faint = cv::Mat::zeros(f.low.size(), CV_8UC1);
    const auto r = [s](int x, int y, int w, int h) { return cv::Rect(x * s, y * s, w * s, h * s); };
    // Dark pieces: each holds a pixel at the high level, whatever its size or shape.
    for (const cv::Rect& dark : {r(10, 10, 2, 2), r(30, 10, 12, 2), r(60, 10, 30, 30)}) {
        f.low(dark).setTo(255);
        f.high(cv::Rect(dark.x, dark.y, 1, 1)).setTo(255);
        f.pieces.push_back({"dark piece", dark, true});
    }
    // Faint pieces, under the high level everywhere.
    const auto faint = [&](const std::string& name, const cv::Rect& box, bool held, auto&& draw) {
        cv::Mat piece = cv::Mat::zeros(f.low.size(), CV_8UC1);
        draw(piece);
        f.low |= piece;
        f.faint |= piece;
        f.pieces.push_back({name, box, held});
    };
    faint("faint outline of a circle", r(100, 100, 85, 85), true,
          [&](cv::Mat& m) { cv::circle(m, {142 * s, 142 * s}, 40 * s, cv::Scalar(255), s); });
    faint("faint outline of a square", r(200, 100, 80, 80), true, [&](cv::Mat& m) {
        m(r(200, 100, 80, 80)).setTo(255);
        m(r(202, 102, 76, 76)).setTo(0);
    });
    faint("grain clump", r(10, 60, 3, 3), false, [&](cv::Mat& m) { m(r(10, 60, 3, 3)).setTo(255); });
    faint("short faint stub", r(20, 80, 20, 2), false, [&](cv::Mat& m) { m(r(20, 80, 20, 2)).setTo(255); });
    faint("broad patch of shade", r(300, 250, 60, 60), false, [&](cv::Mat& m) { m(r(300, 250, 60, 60)).setTo(255); });
    // A faint line that the low level breaks into stubs: at the faint level it runs whole, so its stubs are ink.
    f.faint(r(20, 300, 200, 2)).setTo(255);
    for (int x = 20; x < 220; x += 20)
        f.low(r(x, 300, 12, 2)).setTo(255);
    f.pieces.push_back({"stub of a faint line broken up", r(20, 300, 12, 2), true});
    f.pieces.push_back({"last stub of a faint line broken up", r(200, 300, 12, 2), true});
    // Dust ringed into a faint trail that reaches a dark speck: the trail holds the speck's high pixel, so it is
    // held through it, and a clump the low level keeps apart from the speck stays grain.
    f.faint(r(20, 350, 150, 2)).setTo(255);
    f.low(r(20, 350, 3, 2)).setTo(255);
    f.high(r(20, 350, 1, 1)).setTo(255);
    f.low(r(120, 350, 4, 2)).setTo(255);
    f.pieces.push_back({"clump tied to a dark speck at the faint level only", r(120, 350, 4, 2), false});
    return f;
}

TEST(HeldInk, DarkPiecesAndFaintLinesAreInkGrainAndShadeAreNot)
{
    for (const int scale : {1, 2}) {
        const Fixture f = fixture(scale);
        const cv::Mat held = held_ink(f.low, f.high, f.faint, 2.0 * scale);
        EXPECT_EQ(cv::countNonZero(held & ~f.low), 0);
        for (const Piece& piece : f.pieces) {
            SCOPED_TRACE(piece.name + " at scale " + std::to_string(scale));
            const cv::Rect& box = piece.box;
            const int ink = cv::countNonZero(f.low(box));
            EXPECT_EQ(cv::countNonZero(held(box)), piece.held ? ink : 0);
        }
    }
}

TEST(HeldInk, MasksOfOtherTypesOrSizesAreRefused)
{
    const cv::Mat mask = cv::Mat::zeros(5, 5, CV_8UC1);
    EXPECT_THROW(held_ink(cv::Mat(5, 5, CV_8UC3), mask, mask, 1.0), ProgrammingError);
    EXPECT_THROW(held_ink(mask, cv::Mat::zeros(6, 5, CV_8UC1), mask, 1.0), ProgrammingError);
    EXPECT_THROW(held_ink(mask, mask, cv::Mat(5, 5, CV_32S), 1.0), ProgrammingError);
}

}  // namespace
}  // namespace korvex::extraction
