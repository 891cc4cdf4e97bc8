/*
 * Checks how the native renderers treat unusual and invalid input: empty arrays, other element
 * types, wrong shapes, bad indices and unusable output images. Most tests take one valid triangle
 * or a small set of valid buffers, spoil a single input and compare the text that refusal returns
 * with the expected message. As the texts differ by kind of fault, they also show which check
 * refused the call. Where an image is drawn into, some tests fill it with a marker value first and
 * count changed bytes afterwards.
 */
#include "app/three_d/alpha_render.h"
#include "app/three_d/hiddenline_render.h"
#include "app/three_d/native_render.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace korvex::three_d {
namespace {

// The tests compare these texts literally, so a change of wording in the renderers has to be
// repeated here. Blending can answer with either of the last two.
const char* const RASTER_INVALID = "三维渲染数组或画布尺寸无效。";
const char* const BLEND_INVALID = "三维透明渲染数组无效。";
const char* const IMAGE_INVALID = "三维渲染输出缓冲区无效。";

// The smallest valid scene: corners (0, 0), (4, 0) and (0, 4) at depth 1, normals along +z, white,
// part id 4, half opaque. The initialisers run for every object, so each Triangle owns its
// matrices and a case may overwrite elements without touching the next one.
struct Triangle {
    cv::Mat points = (cv::Mat_<double>(3, 3) << 0, 0, 1, 4, 0, 1, 0, 4, 1);
    cv::Mat normals = (cv::Mat_<double>(3, 3) << 0, 0, 1, 0, 0, 1, 0, 0, 1);
    cv::Mat triangles = (cv::Mat_<int>(1, 3) << 0, 1, 2);
    cv::Mat colors = (cv::Mat_<double>(1, 3) << 1, 1, 1);
    cv::Mat part_ids = (cv::Mat_<int>(1, 1) << 4);
    cv::Mat opacity = (cv::Mat_<double>(1, 1) << 0.5);
};

// The message of the UserError that `call` throws, or "" when it throws none.
std::string refusal(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UserError& e) {
        // Only UserError is turned into text. Any other exception leaves the helper and fails the
        // test instead of passing for a refusal.
        return e.what();
    }
    return "";
}

TEST(NativeRender, RasterWithoutTrianglesSkipsTheIndexTest)
{
    const RenderBuffers r = raster(cv::Mat(0, 3, CV_64F), cv::Mat(0, 3, CV_64F), cv::Mat(0, 3, CV_32S),
                                   cv::Mat(0, 3, CV_64F), 3, 2, cv::Mat(0, 1, CV_32S), false);
    // cv::Size takes the width first: the call with 3, 2 gives three columns and two rows.
    EXPECT_EQ(r.rgba.size(), cv::Size(3, 2));
    EXPECT_EQ(r.rgba.type(), CV_8UC4);
    // -1e100 is the depth of a pixel on which nothing was drawn. The comparison marks pixels that
    // differ from it, so a count of 0 means that all are untouched.
    EXPECT_EQ(cv::countNonZero(r.zbuf != -1e100), 0);
    // The last argument was false, so no owner buffer comes back; the next test passes true and
    // reads one.
    EXPECT_TRUE(r.owners.empty());
}

TEST(NativeRender, RasterConvertsElementTypes)
{
    // Points as floats, indices as doubles, part ids as 16-bit: converted, then drawn as usual.
    Triangle t;
    cv::Mat points, triangles, ids;
    t.points.convertTo(points, CV_32F);
    t.triangles.convertTo(triangles, CV_64F);
    t.part_ids.convertTo(ids, CV_16S);
    const RenderBuffers r = raster(points, t.normals, triangles, t.colors, 5, 5, ids, true);
    EXPECT_EQ(r.owners.at<int>(0, 0), 4);
    // White comes back as 248 with full alpha, so this pins the shading result as well as the
    // coverage.
    EXPECT_EQ(r.rgba.at<cv::Vec4b>(0, 0), cv::Vec4b(248, 248, 248, 255));
}

TEST(NativeRender, RasterRefusals)
{
    // The sizes are passed as signed numbers by reference so that a case can make them zero or
    // negative.
    struct Case {
        const char* name;
        std::function<void(Triangle&, std::int64_t&, std::int64_t&)> spoil;
    };
    // With three points the valid indices are 0 to 2, which makes 3 the first one out of range.
    // The "three_dims" case keeps 3 x 3 elements but gives each two channels. Matrices made
    // without a fill value have undefined content, so their shape alone must get them refused.
    const Case cases[] = {
        {"width_zero", [](Triangle&, std::int64_t& w, std::int64_t&) { w = 0; }},
        {"height_negative", [](Triangle&, std::int64_t&, std::int64_t& h) { h = -1; }},
        {"index_equal_to_n", [](Triangle& t, std::int64_t&, std::int64_t&) { t.triangles.at<int>(0, 2) = 3; }},
        {"index_negative", [](Triangle& t, std::int64_t&, std::int64_t&) { t.triangles.at<int>(0, 0) = -1; }},
        {"colors_m_by_4", [](Triangle& t, std::int64_t&, std::int64_t&) { t.colors = cv::Mat(1, 4, CV_64F); }},
        {"points_two_columns", [](Triangle& t, std::int64_t&, std::int64_t&) { t.points = t.points.colRange(0, 2); }},
        {"points_three_dims", [](Triangle& t, std::int64_t&, std::int64_t&) { t.points = cv::Mat(3, 3, CV_64FC2); }},
        {"normals_other_shape", [](Triangle& t, std::int64_t&, std::int64_t&) { t.normals = t.normals.rowRange(0, 2); }},
        {"triangles_four_columns", [](Triangle& t, std::int64_t&, std::int64_t&) { t.triangles = cv::Mat(1, 4, CV_32S, cv::Scalar(0)); }},
        {"part_ids_too_many", [](Triangle& t, std::int64_t&, std::int64_t&) { t.part_ids = cv::Mat(2, 1, CV_32S, cv::Scalar(0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new triangle and new sizes in each round keep one case's damage out of the next.
        Triangle t;
        std::int64_t width = 5, height = 5;
        c.spoil(t, width, height);
        EXPECT_EQ(refusal([&] { raster(t.points, t.normals, t.triangles, t.colors, width, height, t.part_ids, true); }),
                  RASTER_INVALID);
    }
}

TEST(NativeRender, BlendRefusalsLeaveTheImageAlone)
{
    struct Case {
        const char* name;
        std::function<void(Triangle&, cv::Mat&)> spoil;
        const char* message;
    };
    // NaN makes every ordered comparison false, so a test such as v < 0 || v > 1 would let it
    // through; this case demands a check that catches it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1.0000001 shows that the upper limit has no tolerance. A depth buffer with two channels
    // counts as a bad array, while one with a single channel but 4 rows instead of 5 counts as not
    // fitting the image.
    const Case cases[] = {
        {"opacity_above_one", [](Triangle& t, cv::Mat&) { t.opacity.at<double>(0) = 1.0000001; }, BLEND_INVALID},
        {"opacity_negative", [](Triangle& t, cv::Mat&) { t.opacity.at<double>(0) = -0.1; }, BLEND_INVALID},
        {"opacity_nan", [&](Triangle& t, cv::Mat&) { t.opacity.at<double>(0) = nan; }, BLEND_INVALID},
        {"opacity_missing", [](Triangle& t, cv::Mat&) { t.opacity = cv::Mat(0, 1, CV_64F); }, BLEND_INVALID},
        {"index_out", [](Triangle& t, cv::Mat&) { t.triangles.at<int>(0, 1) = 9; }, BLEND_INVALID},
        {"zbuf_three_dims", [](Triangle&, cv::Mat& z) { z = cv::Mat(5, 5, CV_64FC2, cv::Scalar::all(-1e100)); },
         BLEND_INVALID},
        {"zbuf_other_size", [](Triangle&, cv::Mat& z) { z = cv::Mat(4, 5, CV_64F, cv::Scalar(-1e100)); }, IMAGE_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Triangle t;
        cv::Mat zbuf(5, 5, CV_64F, cv::Scalar(-1e100));
        c.spoil(t, zbuf);
        cv::Mat rgba(5, 5, CV_8UC4, cv::Scalar::all(7));
        EXPECT_EQ(refusal([&] {
                      alpha_render::blend_alpha(t.points, t.normals, t.triangles, t.colors, t.opacity, rgba, zbuf);
                  }),
                  c.message);
        // countNonZero accepts one channel only, so the 5 x 5 image of four channels is viewed as
        // 5 x 20 bytes. All must still hold the fill value 7.
        EXPECT_EQ(cv::countNonZero(rgba.reshape(1) != 7), 0);
    }
}

TEST(NativeRender, BadOutputImagesAreRefusedByEveryFunction)
{
    // Columns 1 to 5 of this image form a 5 x 5 view of the right type, but its rows start 28
    // bytes apart instead of 20, so its memory is not continuous.
    cv::Mat big(5, 7, CV_8UC4, cv::Scalar::all(0));
    struct Case {
        const char* name;
        cv::Mat rgba;
    };
    const Case cases[] = {
        {"strided_view", big.colRange(1, 6)},
        {"sixteen_bit", cv::Mat(5, 5, CV_16UC4)},
        {"three_channels", cv::Mat(5, 5, CV_8UC3)},
        {"other_size", cv::Mat(5, 4, CV_8UC4)},
        {"no_array", cv::Mat()},
    };
    Triangle t;
    // These inputs all fit a 5 x 5 image, which leaves the output image as the only reason for a
    // refusal.
    const cv::Mat zbuf(5, 5, CV_64F, cv::Scalar(-1e100));
    const cv::Mat owners(5, 5, CV_32S, cv::Scalar(1));
    const cv::Mat segments(1, 2, CV_64FC3, cv::Scalar(1, 1, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the header only. A clone would be continuous and the strided case would be lost.
        cv::Mat rgba = c.rgba;
        EXPECT_EQ(refusal([&] { blend_alpha(t.points, t.normals, t.triangles, t.colors, t.opacity, rgba, zbuf); }),
                  IMAGE_INVALID);
        EXPECT_EQ(refusal([&] { draw_edges(rgba, zbuf, segments, 1, 0); }), IMAGE_INVALID);
        EXPECT_EQ(refusal([&] { hiddenline_render::draw_coverage_edges(rgba, zbuf, segments, 1, 0); }), IMAGE_INVALID);
        EXPECT_EQ(refusal([&] { draw_visible_part_boundaries(rgba, owners); }), IMAGE_INVALID);
    }
}

TEST(NativeRender, EdgeAndOwnerRefusals)
{
    cv::Mat rgba(5, 5, CV_8UC4, cv::Scalar::all(255));
    const cv::Mat zbuf(5, 5, CV_64F, cv::Scalar(-1e100));
    // A segment is one row with two end points of three channels. This array has three points per
    // row; the next has the right six numbers, but flat in one channel.
    const cv::Mat three_by_three(1, 3, CV_64FC3, cv::Scalar::all(0));
    const cv::Mat flat(1, 6, CV_64F, cv::Scalar(0));
    EXPECT_EQ(refusal([&] { draw_edges(rgba, zbuf, three_by_three, 1, 0); }), "三维边线缓冲区无效。");
    EXPECT_EQ(refusal([&] { draw_edges(rgba, zbuf, flat, 1, 0); }), "三维边线缓冲区无效。");
    EXPECT_EQ(refusal([&] { draw_coverage_edges(rgba, zbuf, flat, 1, 0); }), "三维抗锯齿边线缓冲区无效。");
    EXPECT_EQ(refusal([&] { draw_visible_part_boundaries(rgba, cv::Mat(5, 5, CV_32SC2)); }), "零件归属缓冲区无效。");
    // One image went through all the refused calls above, so this covers each of them.
    EXPECT_EQ(cv::countNonZero(rgba.reshape(1) != 255), 0);
}

TEST(NativeRender, DrawEdgesAcceptsOtherDepthTypesAndDefaultsToSlate)
{
    // A horizontal line at y = 1.5 from x = 0.5 to 4.5; it passes through the pixel at row 1,
    // column 2 that is read below.
    const cv::Mat segment = (cv::Mat_<cv::Vec3d>(1, 2) << cv::Vec3d(0.5, 1.5, 0), cv::Vec3d(4.5, 1.5, 0));
    for (const int depth_type : {CV_32F, CV_32S}) {
        cv::Mat rgba(4, 6, CV_8UC4, cv::Scalar::all(255));
        // -1e100 fits neither of these types, so -1000 stands for a far background. It is well
        // below the segment's depth 0 and hides nothing. No colour is passed, so the default one
        // is drawn.
        draw_edges(rgba, cv::Mat(4, 6, depth_type, cv::Scalar(-1000)), segment, 0.5, 0.0);
        EXPECT_EQ(rgba.at<cv::Vec4b>(1, 2), cv::Vec4b(24, 29, 33, 255));
    }
}

}  // namespace
}  // namespace korvex::three_d
