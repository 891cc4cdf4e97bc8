#include "app/extraction/photo_tools.h"

#include "app/extraction/extraction_plans.h"
#include "app/extraction/raster_geometry.h"
#include "app/model/resample.h"
#include "app/model/text.h"
#include "app/model/view.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string_view>

namespace korvex::extraction {
namespace {

constexpr int NET_SIDE = 320;
constexpr const char* DAMAGED_MODEL = "离线照片分离模型无法读取，请重新解压完整的澜绘通安装包。";
constexpr const char* MATTE_EMPTY = "当前结果为空，请调整产品范围或使用钢笔抠图。";
constexpr const char* NO_BACKGROUND = "未找到可靠的背景区域，请调整产品框选范围或改用“钢笔抠图”。";
constexpr const char* RESULT_EMPTY = "当前结果为空，请增加保留标记或调整产品范围。";
constexpr int GRABCUT_ITERATIONS = 4;
// An iteration that moves fewer work pixels than this share between product and background ends the refinement:
// past the first, iterations on a photo move a handful of pixels at most (no more than GrabCut's own random
// start varies), at near a second each on a busy backdrop.
constexpr double SETTLED_SHARE = 1e-4;
// After the half-size rough pass the first full-size iteration only settles the outline (about 3 in 10,000 work
// pixels on a textured photo); when it moves fewer than this share, the next moves next to nothing (0 to 8 work
// pixels, within GrabCut's own run-to-run difference) at the cost of a whole iteration, so the outline stands.
constexpr double OUTLINE_SHARE = 1e-3;

// The few protobuf fields needed to name the model's first input and output: ModelProto.graph (7),
// GraphProto.initializer (5), .input (11) and .output (12), ValueInfoProto.name and TensorProto.name (1 and 8). Older files list their weights among
// the inputs too, so inputs that are initializers are skipped.
class ProtoReader {
public:
    explicit ProtoReader(std::string_view bytes) : m_bytes(bytes) {}
    bool next(int& field, std::string_view& value)
    {
        while (m_at < m_bytes.size()) {
            const std::uint64_t key = varint();
            field = int(key >> 3);
            switch (key & 7) {
            case 0: varint(); break;
            case 1: skip(8); break;
            case 5: skip(4); break;
            case 2: {
                const std::uint64_t length = varint();
                if (length > m_bytes.size() - m_at)
                    throw UserError(DAMAGED_MODEL);
                value = m_bytes.substr(m_at, std::size_t(length));
                m_at += std::size_t(length);
                return true;
            }
            default: throw UserError(DAMAGED_MODEL);
            }
        }
        return false;
    }

private:
    std::uint64_t varint()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_at >= m_bytes.size())
                throw UserError(DAMAGED_MODEL);
            const auto byte = std::uint8_t(m_bytes[m_at++]);
            value |= std::uint64_t(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        throw UserError(DAMAGED_MODEL);
    }
    void skip(std::size_t n)
    {
        if (n > m_bytes.size() - m_at)
            throw UserError(DAMAGED_MODEL);
        m_at += n;
    }
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

std::string string_field(std::string_view message, int wanted)
{
    ProtoReader reader(message);
    int field = 0;
    std::string_view value;
    while (reader.next(field, value))
        if (field == wanted)
            return std::string(value);
    return {};
}

struct ModelNames {
    std::string input;   // the first graph input that is no weight
    std::string output;  // the first graph output
};

ModelNames model_names(std::string_view model)
{
    ProtoReader top(model);
    int field = 0;
    std::string_view graph;
    std::string_view value;
    while (top.next(field, value))
        if (field == 7)
            graph = value;
    std::set<std::string> weights;
    std::vector<std::string> inputs;
    ModelNames names;
    ProtoReader reader(graph);
    while (reader.next(field, value)) {
        if (field == 5)
            weights.insert(string_field(value, 8));
        else if (field == 11)
            inputs.push_back(string_field(value, 1));
        else if (field == 12 && names.output.empty())
            names.output = string_field(value, 1);
    }
    for (const std::string& name : inputs)
        if (!name.empty() && !weights.contains(name)) {
            names.input = name;
            break;
        }
    if (names.input.empty() || names.output.empty())
        throw UserError(DAMAGED_MODEL);
    return names;
}

cv::Mat alpha_of(const cv::Mat& rgba)
{
    cv::Mat alpha;
    cv::extractChannel(rgba, alpha, 3);
    return alpha;
}

void check_rgba(const cv::Mat& rgba, const char* function)
{
    if (rgba.type() != CV_8UC4 || rgba.empty())
        throw ProgrammingError(std::string(function) + ": expected a non-empty CV_8UC4 image, got type " +
                               std::to_string(rgba.type()));
}

int work_round(double value) { return int(model::round_half_even(value)); }

// Rows and columns [trunc(lo), ceil(hi)) of a rectangle scaled by `factor`, clamped to `size`; may be empty.
cv::Rect seed_region(const PhotoRect& r, double factor, cv::Size size)
{
    const int x0 = std::max(0, int(std::trunc(r[0] * factor))), y0 = std::max(0, int(std::trunc(r[1] * factor)));
    const int x1 = std::min(size.width, int(std::ceil(r[2] * factor)));
    const int y1 = std::min(size.height, int(std::ceil(r[3] * factor)));
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// The strokes again at the work scale, at least 2 work pixels wide, so thin strokes survive the reduction.
void redraw_strokes(cv::Mat& labels, const std::vector<PhotoStroke>& strokes, double factor)
{
    for (const PhotoStroke& stroke : strokes) {
        std::vector<cv::Point> points;
        for (const cv::Point2d& p : stroke.points)
            points.emplace_back(work_round(p.x * factor), work_round(p.y * factor));
        const cv::Scalar value(stroke.mode == "keep" ? 1 : 2);
        const int thick = work_round(std::clamp(stroke.radius * 2 * factor, 2.0, 2.0 * MAX_STROKE_RADIUS));
        if (points.size() >= 2)
            cv::polylines(labels, points, false, value, thick);
        for (const cv::Point& p : points)
            cv::circle(labels, p, std::max(1, thick / 2), value, -1);
    }
}

// Near a stroke of `label` the model's certainty `from` becomes only probable (`to`).
void relax_near(cv::Mat& gc, const cv::Mat& labels, int label, int from, int to)
{
    const cv::Mat marked = labels == label;
    if (cv::countNonZero(marked) == 0)
        return;
    cv::Mat distance;
    cv::distanceTransform(~marked / 255, distance, cv::DIST_L2, 3);
    const float limit = float(0.2 * std::min(gc.cols, gc.rows));
    gc.setTo(to, (distance < limit) & (gc == from));
}

}  // namespace

// ---- model ------------------------------------------------------------------------------------------------

struct ModelSession::Network {
    cv::dnn::Net net;
};

ModelSession::ModelSession(const std::filesystem::path& file) : m_net(std::make_unique<Network>())
{
    const std::string bytes = platform::read_file(file);
    const ModelNames names = model_names(bytes);
    m_input = names.input;
    m_output = names.output;
    try {
        m_net->net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    } catch (const cv::Exception& error) {
        throw_with_cause(UserError(DAMAGED_MODEL), error.what());
    }
    if (m_net->net.empty())
        throw UserError(DAMAGED_MODEL);
    m_net->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    m_net->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

ModelSession::~ModelSession() = default;

cv::Mat ModelSession::run(const cv::Mat& blob)
{
    const std::lock_guard lock(m_mutex);
    cv::Mat out;
    try {
        m_net->net.setInput(blob, m_input);
        out = m_net->net.forward(m_output);
    } catch (const cv::Exception& error) {
        throw_with_cause(UserError(DAMAGED_MODEL), error.what());
    }
    if (out.dims != 4 || out.size[2] != NET_SIDE || out.size[3] != NET_SIDE)
        throw UserError(DAMAGED_MODEL);
    return cv::Mat(NET_SIDE, NET_SIDE, CV_32F, out.ptr<float>(0, 0)).clone();
}

std::shared_ptr<ModelSession> ModelLoader::session()
{
    const std::lock_guard lock(m_mutex);
    if (m_session)
        return m_session;
    std::error_code error;
    if (!std::filesystem::exists(m_file, error))
        throw MissingFile(m_file, MISSING_MODEL);
    m_session = std::make_shared<ModelSession>(m_file);  // on a throw nothing is kept
    return m_session;
}

const std::filesystem::path& MODEL_DIR()
{
    static const std::filesystem::path dir = model::ROOT() / "assets" / "models";
    return dir;
}

ModelLoader& model_loader()
{
    static ModelLoader loader(MODEL_DIR() / "u2netp.onnx");
    return loader;
}

cv::Rect working_box(cv::Size size, const std::optional<PhotoRect>& rect)
{
    if (!rect)
        return {0, 0, size.width, size.height};
    const PhotoRect& r = *rect;
    const double m = 0.06 * std::max(r[2] - r[0], r[3] - r[1]);
    const int left = std::max(0, int(std::trunc(r[0] - m))), top = std::max(0, int(std::trunc(r[1] - m)));
    const int right = std::min(size.width, int(std::ceil(r[2] + m)));
    const int bottom = std::min(size.height, int(std::ceil(r[3] + m)));
    if (r[2] <= r[0] || r[3] <= r[1] || right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

cv::Mat photo_probability(const cv::Mat& rgba, const std::optional<PhotoRect>& rect, ModelLoader& loader)
{
    check_rgba(rgba, "photo_probability");
    const cv::Rect box = working_box(rgba.size(), rect);
    if (box.empty())
        throw UserError(NO_SUBJECT);
    const std::shared_ptr<ModelSession> session = loader.session();

    cv::Mat rgb;
    cv::cvtColor(rgba(box), rgb, cv::COLOR_RGBA2RGB);  // stored colours, not composited
    const cv::Mat small = model::resample(rgb, {NET_SIDE, NET_SIDE}, model::Filter::lanczos);
    double brightest = 0;
    cv::minMaxLoc(small.reshape(1), nullptr, &brightest);
    cv::Mat scaled;
    small.convertTo(scaled, CV_32FC3, 1.0 / std::max(brightest, 1.0));
    static constexpr std::array<float, 3> MEAN{0.485f, 0.456f, 0.406f}, DEVIATION{0.229f, 0.224f, 0.225f};
    const int sizes[] = {1, 3, NET_SIDE, NET_SIDE};
    cv::Mat blob(4, sizes, CV_32F);
    std::vector<cv::Mat> planes;
    for (int c = 0; c < 3; ++c)
        planes.emplace_back(NET_SIDE, NET_SIDE, CV_32F, blob.ptr<float>(0, c));
    cv::split(scaled, planes);  // writes straight into the blob's planes
    for (int c = 0; c < 3; ++c) {
        planes[std::size_t(c)] -= MEAN[std::size_t(c)];
        planes[std::size_t(c)] /= DEVIATION[std::size_t(c)];
    }

    cv::Mat p = session->run(blob);
    double lo = 0, hi = 0;
    cv::minMaxLoc(p, &lo, &hi);
    p = (p - lo) / std::max(hi - lo, 1e-6);
    // A float map: the toolbox resampler works on 8-bit pixels, and bilinear is what the seeds expect.
    cv::resize(p, p, box.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat full = cv::Mat::zeros(rgba.size(), CV_32F);
    p.copyTo(full(box));
    cv::max(full, 0.0, full);
    cv::min(full, 1.0, full);
    return full;
}

// ---- strokes ----------------------------------------------------------------------------------------------

cv::Mat stroke_labels(cv::Size size, const std::vector<PhotoStroke>& strokes)
{
    constexpr int SHIFT = 4;  // fixed-point drawing keeps fractional coordinates
    constexpr double ONE = 1 << SHIFT;
    cv::Mat labels = cv::Mat::zeros(size, CV_8UC1);
    auto fixed = [&](const cv::Point2d& p) {
        return cv::Point(int(std::lround(p.x * ONE)), int(std::lround(p.y * ONE)));
    };
    for (const PhotoStroke& stroke : strokes) {
        if (stroke.points.empty())
            continue;
        if (!std::isfinite(stroke.radius))
            throw ProgrammingError("stroke_labels: radius is not a number");
        const double r = std::clamp(stroke.radius, 1.0, double(MAX_STROKE_RADIUS));
        const cv::Scalar value(stroke.mode == "keep" ? 1 : 2);
        const int width = std::max(1, work_round(2 * r));
        for (std::size_t i = 1; i < stroke.points.size(); ++i)
            cv::line(labels, fixed(stroke.points[i - 1]), fixed(stroke.points[i]), value, width, cv::LINE_8, SHIFT);
        for (const cv::Point2d& p : stroke.points)
            cv::circle(labels, fixed(p), int(std::lround(r * ONE)), value, -1, cv::LINE_8, SHIFT);
    }
    return labels;
}

// ---- segmentation -----------------------------------------------------------------------------------------

namespace {

// Enough pixels on each side for GrabCut's five-component colour models.
bool has_both_sides(const cv::Mat& gc)
{
    constexpr int ENOUGH = 64;
    const int product = cv::countNonZero(gc & 1);
    return product >= ENOUGH && int(gc.total()) - product >= ENOUGH;
}

// Seeds of the frame alone say nothing about where in it the product lies, and GrabCut's first full-size pass
// then carves the whole backdrop away at great cost on a busy one. One pass on a half-size copy finds the rough
// outline first; its answer replaces the probable classes and its colour models start the full-size passes, so
// those only settle the edges. True when it did.
bool rough_out(const cv::Mat& work_rgb, cv::Mat& gc, cv::Mat& background_model, cv::Mat& foreground_model)
{
    const cv::Size half(work_rgb.cols / 2, work_rgb.rows / 2);
    if (std::min(half.width, half.height) < 64)
        return false;
    const cv::Mat small_rgb = model::resample(work_rgb, half, model::Filter::box);
    cv::Mat small_gc;
    cv::resize(gc, small_gc, half, 0, 0, cv::INTER_NEAREST);
    if (!has_both_sides(small_gc))
        return false;
    cv::grabCut(small_rgb, small_gc, cv::Rect(), background_model, foreground_model, 1, cv::GC_INIT_WITH_MASK);
    cv::Mat guess;
    cv::resize(small_gc & 1, guess, gc.size(), 0, 0, cv::INTER_NEAREST);
    cv::Mat refined = gc.clone();
    const cv::Mat probable = (gc == cv::GC_PR_FGD) | (gc == cv::GC_PR_BGD);
    refined.setTo(cv::GC_PR_BGD, probable & (guess == 0));
    refined.setTo(cv::GC_PR_FGD, probable & (guess != 0));
    if (!has_both_sides(refined))
        return false;
    gc = refined;
    return true;
}

}  // namespace

Segmentation segment_photo(const cv::Mat& rgba, const SegmentOptions& options, ModelLoader& loader)
{
    check_rgba(rgba, "segment_photo");
    const int w = rgba.cols, h = rgba.rows;
    const cv::Mat alpha = alpha_of(rgba);
    const std::optional<PhotoRect>& rect = options.rect;
    const std::vector<PhotoStroke>& strokes = options.strokes;
    const bool keeps = std::any_of(strokes.begin(), strokes.end(), [](const PhotoStroke& s) {
        return s.mode == "keep" && !s.points.empty();
    });
    // A frame that is empty, inverted or off the photo holds no product: say so instead of a library error.
    const bool empty_frame = rect && seed_region(*rect, 1.0, rgba.size()).empty();
    if (empty_frame && !keeps)
        throw UserError(NO_SUBJECT);

    if (strokes.empty()) {
        if (std::optional<cv::Mat> matte = simple_photo_mask(rgba)) {
            if (rect) {
                const cv::Rect keep = seed_region(*rect, 1.0, rgba.size());
                cv::Mat limited = cv::Mat::zeros(matte->size(), CV_8UC1);
                (*matte)(keep).copyTo(limited(keep));
                *matte = limited;
            }
            cv::min(*matte, alpha, *matte);
            if (cv::countNonZero(*matte) == 0)
                throw UserError(MATTE_EMPTY);
            return {*matte, options.probability};
        }
    }

    cv::Mat probability = options.probability;
    if (options.mode == "photo" && probability.empty() && !empty_frame)
        probability = photo_probability(rgba, rect, loader);

    const double factor = std::min(1.0, 1200.0 / std::max(w, h));
    const cv::Size work(std::max(8, work_round(w * factor)), std::max(8, work_round(h * factor)));
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    const cv::Mat work_rgb = model::resample(rgb, work, model::Filter::box);
    cv::Mat labels;
    cv::resize(stroke_labels(rgba.size(), strokes), labels, work, 0, 0, cv::INTER_NEAREST);
    redraw_strokes(labels, strokes, factor);

    cv::Mat gc(work, CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    if (!probability.empty()) {
        cv::Mat p;
        cv::resize(probability, p, work, 0, 0, cv::INTER_LINEAR);
        gc.setTo(cv::GC_PR_FGD, p > 0.45);
        gc.setTo(cv::GC_FGD, p > 0.98);
        gc.setTo(cv::GC_BGD, p < 0.015);
        relax_near(gc, labels, 2, cv::GC_FGD, cv::GC_PR_FGD);
        relax_near(gc, labels, 1, cv::GC_BGD, cv::GC_PR_BGD);
    } else {
        gc.setTo(cv::GC_PR_FGD);
        const int band = std::min(2, std::min(work.width, work.height));
        gc.rowRange(0, band).setTo(cv::GC_BGD);
        gc.rowRange(work.height - band, work.height).setTo(cv::GC_BGD);
        gc.colRange(0, band).setTo(cv::GC_BGD);
        gc.colRange(work.width - band, work.width).setTo(cv::GC_BGD);
    }
    if (rect) {
        const cv::Rect inside = seed_region(*rect, factor, work);
        cv::Mat outside(work, CV_8UC1, cv::Scalar(255));
        outside(inside).setTo(0);
        gc.setTo(cv::GC_BGD, outside);
    }
    gc.setTo(cv::GC_FGD, labels == 1);
    gc.setTo(cv::GC_BGD, labels == 2);
    cv::Mat work_alpha;
    cv::resize(alpha, work_alpha, work, 0, 0, cv::INTER_NEAREST);
    gc.setTo(cv::GC_BGD, work_alpha == 0);

    const cv::Mat foreground = (gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD);
    const int fg = cv::countNonZero(foreground);
    if (fg == 0)
        throw UserError(NO_SUBJECT);
    if (fg == int(gc.total())) {
        gc.row(0).setTo(cv::GC_BGD);
        gc.row(gc.rows - 1).setTo(cv::GC_BGD);
        gc.col(0).setTo(cv::GC_BGD);
        gc.col(gc.cols - 1).setTo(cv::GC_BGD);
        gc.setTo(cv::GC_FGD, labels == 1);
    }
    if (cv::countNonZero((gc == cv::GC_BGD) | (gc == cv::GC_PR_BGD)) == 0)
        throw UserError(NO_BACKGROUND);

    cv::Mat background_model = cv::Mat::zeros(1, 65, CV_64F), foreground_model = cv::Mat::zeros(1, 65, CV_64F);
    const bool modelled = probability.empty() && rough_out(work_rgb, gc, background_model, foreground_model);
    if (!modelled) {
        background_model.setTo(0);  // a declined rough pass may have left models behind
        foreground_model.setTo(0);
    }
    cv::Mat before = (gc & 1);  // GC_FGD and GC_PR_FGD are the odd classes
    const double settled = SETTLED_SHARE * double(gc.total());
    const double outlined = OUTLINE_SHARE * double(gc.total());
    for (int iteration = 0; iteration < GRABCUT_ITERATIONS; ++iteration) {
        cv::grabCut(work_rgb, gc, cv::Rect(), background_model, foreground_model, 1,
                    iteration == 0 && !modelled ? cv::GC_INIT_WITH_MASK : cv::GC_EVAL);
        cv::Mat after = (gc & 1);
        const int moved = cv::countNonZero(after != before);
        if (iteration > 0 ? moved < settled : modelled && moved < outlined)
            break;
        before = after;
    }

    cv::Mat mask = (gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD);
    if (mask.size() != rgba.size())
        mask = model::resample(mask, rgba.size(), model::Filter::bilinear);
    if (!strokes.empty()) {
        const cv::Mat full_labels = stroke_labels(rgba.size(), strokes);
        mask.setTo(255, full_labels == 1);
        mask.setTo(0, full_labels == 2);
    }
    cv::min(mask, alpha, mask);
    if (cv::countNonZero(mask) == 0)
        throw UserError(RESULT_EMPTY);
    return {mask, probability};
}

}  // namespace korvex::extraction
