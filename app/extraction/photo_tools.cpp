#include "app/extraction/photo_tools.h"

#include "app/extraction/extraction_plans.h"
#include "app/extraction/max_flow.h"
#include "app/extraction/raster_geometry.h"
#include "app/model/resample.h"
#include "app/model/text.h"
#include "app/model/view.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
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
// An iteration that moves fewer pixels of the coarse copy than this share between product and background ends
// the iterations: each of them stands for 16 or more work pixels. Pixels moved near the new outline do not count
// when there are passes back to the work size, which cut them again anyway.
constexpr double SETTLED_SHARE = 1e-3;
// GrabCut's graph cut costs seconds per iteration on a busy 1200 px photo, though after a first look most of its
// pixels are settled. So it runs on a copy halved until its longer side is at most COARSE_SIDE, and each
// doubling back to the work size cuts again only the pixels within BAND_RADIUS of the coarser outline.
constexpr int COARSE_SIDE = 320;
constexpr int BAND_RADIUS = 4;
// The quick separation cuts a narrower band again: its outline moves at most this far at each doubling.
constexpr int QUICK_BAND_RADIUS = 2;
// GrabCut's own smoothness weight (OpenCV's gamma), and the floor under a colour likelihood, so that a colour no
// component explains costs much but not infinitely much.
constexpr double SMOOTHNESS = 50.0;
constexpr double LEAST_LIKELIHOOD = 1e-300;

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
    // Clamped before the conversion: a frame starting beyond the right or bottom edge is an empty region at that
    // edge, not one outside the photo, and a far coordinate never overflows an int.
    const auto edge = [](double v, int limit) { return int(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, double(limit))); };
    const int x0 = edge(std::trunc(r[0] * factor), size.width), y0 = edge(std::trunc(r[1] * factor), size.height);
    const int x1 = edge(std::ceil(r[2] * factor), size.width), y1 = edge(std::ceil(r[3] * factor), size.height);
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

namespace {

// The model's map of `rgba` (within the working box of `rect`) laid on a canvas of `canvas` pixels that covers the
// whole photo: the photo's own size, or the smaller copy a separation works on, so that a large photo never needs
// a map of floats at its full size.
cv::Mat probability_on(const cv::Mat& rgba, const std::optional<PhotoRect>& rect, ModelLoader& loader,
                       cv::Size canvas)
{
    check_rgba(rgba, "photo_probability");
    const cv::Rect box = working_box(rgba.size(), rect);
    if (box.empty())
        throw UserError(NO_SUBJECT);
    const std::shared_ptr<ModelSession> session = loader.session();

    // Stored colours, not composited: all four channels alike, the alpha then dropped, which is what reducing the
    // colours alone gives without a copy of the box's colours at full size.
    cv::Mat small;
    cv::cvtColor(model::resample(rgba(box), {NET_SIDE, NET_SIDE}, model::Filter::lanczos,
                                 model::AlphaWeighting::straight),
                 small, cv::COLOR_RGBA2RGB);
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
    cv::Rect placed = box;
    if (canvas != rgba.size()) {
        const double sx = double(canvas.width) / rgba.cols, sy = double(canvas.height) / rgba.rows;
        const int left = std::min(canvas.width - 1, work_round(box.x * sx));
        const int top = std::min(canvas.height - 1, work_round(box.y * sy));
        placed = cv::Rect(cv::Point(left, top), cv::Point(std::max(left + 1, work_round(box.br().x * sx)),
                                                          std::max(top + 1, work_round(box.br().y * sy)))) &
                 cv::Rect({0, 0}, canvas);
    }
    // A float map: the toolbox resampler works on 8-bit pixels, and bilinear is what the seeds expect.
    cv::resize(p, p, placed.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat full = cv::Mat::zeros(canvas, CV_32F);
    p.copyTo(full(placed));
    cv::max(full, 0.0, full);
    cv::min(full, 1.0, full);
    return full;
}

}  // namespace

cv::Mat photo_probability(const cv::Mat& rgba, const std::optional<PhotoRect>& rect, ModelLoader& loader)
{
    check_rgba(rgba, "photo_probability");
    return probability_on(rgba, rect, loader, rgba.size());
}

// ---- strokes ----------------------------------------------------------------------------------------------

namespace {

// The strokes drawn on `target` (CV_8UC1) in their order: `keep` under "keep" strokes, `remove` under the others.
void draw_strokes(cv::Mat& target, const std::vector<PhotoStroke>& strokes, int keep, int remove)
{
    constexpr int SHIFT = 4;  // fixed-point drawing keeps fractional coordinates
    constexpr double ONE = 1 << SHIFT;
    auto fixed = [&](const cv::Point2d& p) {
        return cv::Point(int(std::lround(p.x * ONE)), int(std::lround(p.y * ONE)));
    };
    for (const PhotoStroke& stroke : strokes) {
        if (stroke.points.empty())
            continue;
        if (!std::isfinite(stroke.radius))
            throw ProgrammingError("stroke_labels: radius is not a number");
        const double r = std::clamp(stroke.radius, 1.0, double(MAX_STROKE_RADIUS));
        const cv::Scalar value(stroke.mode == "keep" ? keep : remove);
        const int width = std::max(1, work_round(2 * r));
        for (std::size_t i = 1; i < stroke.points.size(); ++i)
            cv::line(target, fixed(stroke.points[i - 1]), fixed(stroke.points[i]), value, width, cv::LINE_8, SHIFT);
        for (const cv::Point2d& p : stroke.points)
            cv::circle(target, fixed(p), int(std::lround(r * ONE)), value, -1, cv::LINE_8, SHIFT);
    }
}

}  // namespace

cv::Mat stroke_labels(cv::Size size, const std::vector<PhotoStroke>& strokes)
{
    cv::Mat labels = cv::Mat::zeros(size, CV_8UC1);
    draw_strokes(labels, strokes, 1, 2);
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

// The stroke labels at each size the separation works at, picked by nearest neighbour from stroke_labels at the
// photo's size, which is let go at once: at full size the labels cost as much as the mask.
class SeedLabels {
public:
    SeedLabels(cv::Size photo, const std::vector<PhotoStroke>& strokes, const std::vector<cv::Size>& sizes)
    {
        if (strokes.empty())
            return;
        const cv::Mat full = stroke_labels(photo, strokes);
        for (const cv::Size size : sizes) {
            cv::Mat labels;
            cv::resize(full, labels, size, 0, 0, cv::INTER_NEAREST);
            m_labels.emplace_back(size, labels);
        }
    }

    // A copy to draw on; all 0 without strokes.
    cv::Mat at(cv::Size size) const
    {
        for (const auto& [known, labels] : m_labels)
            if (known == size)
                return labels.clone();
        if (!m_labels.empty())
            throw ProgrammingError("SeedLabels::at: no labels of " + std::to_string(size.width) + " x " +
                                   std::to_string(size.height));
        return cv::Mat::zeros(size, CV_8UC1);
    }

private:
    std::vector<std::pair<cv::Size, cv::Mat>> m_labels;
};

// What the seeds are made of.
struct SeedSources {
    const std::optional<PhotoRect>& rect;
    const std::vector<PhotoStroke>& strokes;
    const cv::Mat& probability;  // of any size covering the photo; empty for none
    const SeedLabels& labels;
    const cv::Mat& rgba;         // the photo, for its alpha
};

// The seed map at `size`, the photo scaled by `factor`: the map's or the frame's classes, the rectangle, the
// strokes and the transparency; an all-product map gets a one-pixel background frame.
cv::Mat seed_map(const SeedSources& from, cv::Size size, double factor)
{
    cv::Mat labels = from.labels.at(size);
    redraw_strokes(labels, from.strokes, factor);

    cv::Mat gc(size, CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    if (!from.probability.empty()) {
        cv::Mat p;
        cv::resize(from.probability, p, size, 0, 0, cv::INTER_LINEAR);
        gc.setTo(cv::GC_PR_FGD, p > 0.45);
        gc.setTo(cv::GC_FGD, p > 0.98);
        gc.setTo(cv::GC_BGD, p < 0.015);
        relax_near(gc, labels, 2, cv::GC_FGD, cv::GC_PR_FGD);
        relax_near(gc, labels, 1, cv::GC_BGD, cv::GC_PR_BGD);
    } else {
        gc.setTo(cv::GC_PR_FGD);
        const int band = std::min(2, std::min(size.width, size.height));
        gc.rowRange(0, band).setTo(cv::GC_BGD);
        gc.rowRange(size.height - band, size.height).setTo(cv::GC_BGD);
        gc.colRange(0, band).setTo(cv::GC_BGD);
        gc.colRange(size.width - band, size.width).setTo(cv::GC_BGD);
    }
    if (from.rect) {
        const cv::Rect inside = seed_region(*from.rect, factor, size);
        cv::Mat outside(size, CV_8UC1, cv::Scalar(255));
        outside(inside).setTo(0);
        gc.setTo(cv::GC_BGD, outside);
    }
    gc.setTo(cv::GC_FGD, labels == 1);
    gc.setTo(cv::GC_BGD, labels == 2);
    cv::Mat picked;
    cv::resize(from.rgba, picked, size, 0, 0, cv::INTER_NEAREST);
    gc.setTo(cv::GC_BGD, alpha_of(picked) == 0);

    if (cv::countNonZero(gc & 1) == int(gc.total())) {
        gc.row(0).setTo(cv::GC_BGD);
        gc.row(gc.rows - 1).setTo(cv::GC_BGD);
        gc.col(0).setTo(cv::GC_BGD);
        gc.col(gc.cols - 1).setTo(cv::GC_BGD);
        gc.setTo(cv::GC_FGD, labels == 1);
    }
    return gc;
}

// Rows [0, rows) in about four stripes per thread, for work whose stripes add up independently.
std::vector<cv::Range> row_stripes(int rows)
{
    const int count = std::clamp(rows / 16, 1, 4 * std::max(cv::getNumThreads(), 1));
    std::vector<cv::Range> stripes;
    for (int i = 0; i < count; ++i)
        stripes.emplace_back(rows * i / count, rows * (i + 1) / count);
    return stripes;
}

// One of GrabCut's colour models (1 x 65 doubles: five weights, means and covariances) ready to evaluate, the
// way GrabCut itself weighs a colour: the weighted sum of each component's density without the constant factor.
class ColourModel {
public:
    explicit ColourModel(const cv::Mat& model)
    {
        const double* values = model.ptr<double>(0);
        for (int k = 0; k < COMPONENTS; ++k) {
            Component& c = m_components[std::size_t(k)];
            c.weight = values[k];
            const double* mean = values + COMPONENTS + 3 * k;
            const double* s = values + 4 * COMPONENTS + 9 * k;
            c.mean = {mean[0], mean[1], mean[2]};
            const double det = s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) +
                               s[2] * (s[3] * s[7] - s[4] * s[6]);
            if (!(c.weight > 0) || !(det > 0)) {
                c.weight = 0;
                continue;
            }
            c.inverse = {(s[4] * s[8] - s[5] * s[7]) / det, (s[2] * s[7] - s[1] * s[8]) / det,
                         (s[1] * s[5] - s[2] * s[4]) / det, (s[5] * s[6] - s[3] * s[8]) / det,
                         (s[0] * s[8] - s[2] * s[6]) / det, (s[2] * s[3] - s[0] * s[5]) / det,
                         (s[3] * s[7] - s[4] * s[6]) / det, (s[1] * s[6] - s[0] * s[7]) / det,
                         (s[0] * s[4] - s[1] * s[3]) / det};
            c.scale = 1.0 / std::sqrt(det);
            c.log_det = std::log(det);
        }
    }

    // The component most likely to have given `colour`, as GrabCut assigns its pixels: the largest density,
    // weight aside, which is the least sum of the squared distance and the log of the determinant.
    int component(const cv::Vec3b& colour) const
    {
        int best = 0;
        double least = std::numeric_limits<double>::infinity();
        for (int k = 0; k < COMPONENTS; ++k) {
            const Component& c = m_components[std::size_t(k)];
            if (c.weight <= 0)
                continue;
            const double q = distance(c, colour) + c.log_det;
            if (q < least) {
                least = q;
                best = k;
            }
        }
        return best;
    }

    // The likelihood of `colour`, never below LEAST_LIKELIHOOD.
    double likelihood(const cv::Vec3b& colour) const
    {
        double sum = 0;
        for (const Component& c : m_components) {
            if (c.weight <= 0)
                continue;
            sum += c.weight * c.scale * std::exp(-0.5 * distance(c, colour));
        }
        return std::max(sum, LEAST_LIKELIHOOD);
    }

    static constexpr int COMPONENTS = 5;

private:
    struct Component {
        double weight = 0;
        double scale = 0;    // 1 / sqrt(determinant)
        double log_det = 0;  // log(determinant)
        std::array<double, 3> mean{};
        std::array<double, 9> inverse{};
    };
    // The squared Mahalanobis distance of `colour` from the component's mean.
    static double distance(const Component& c, const cv::Vec3b& colour)
    {
        const double d0 = colour[0] - c.mean[0], d1 = colour[1] - c.mean[1], d2 = colour[2] - c.mean[2];
        const auto& v = c.inverse;
        return d0 * (d0 * v[0] + d1 * v[3] + d2 * v[6]) + d1 * (d0 * v[1] + d1 * v[4] + d2 * v[7]) +
               d2 * (d0 * v[2] + d1 * v[5] + d2 * v[8]);
    }
    std::array<Component, COMPONENTS> m_components{};
};

// GrabCut's update of both colour models to the present split of `gc`: each pixel joins the component of its
// side's model that most likely gave its colour, and each component is learned again from its pixels. OpenCV
// offers this only inside its own iterations; starting the models over by k-means each time instead costs as
// much as a cut, and models started afresh keep moving the outline, so the iterations rarely settle.
void relearn(const cv::Mat& rgb, const cv::Mat& gc, cv::Mat& background_model, cv::Mat& foreground_model)
{
    constexpr int K = ColourModel::COMPONENTS;
    struct Sums {
        std::array<double, K> count{};
        std::array<std::array<double, 3>, K> sum{};
        std::array<std::array<double, 9>, K> product{};
    };
    const std::array<ColourModel, 2> models{ColourModel(background_model), ColourModel(foreground_model)};
    // Every sum is of whole numbers far below 2^53, so stripes summed apart and then added give the same bits.
    const std::vector<cv::Range> stripes = row_stripes(rgb.rows);
    std::vector<std::array<Sums, 2>> parts(stripes.size());
    cv::parallel_for_(cv::Range(0, int(stripes.size())), [&](const cv::Range& range) {
        for (int stripe = range.start; stripe < range.end; ++stripe) {
            std::array<Sums, 2>& part = parts[std::size_t(stripe)];
            for (int y = stripes[std::size_t(stripe)].start; y < stripes[std::size_t(stripe)].end; ++y) {
                const cv::Vec3b* row = rgb.ptr<cv::Vec3b>(y);
                const uchar* label = gc.ptr<uchar>(y);
                for (int x = 0; x < rgb.cols; ++x) {
                    const int side = label[x] & 1;  // GC_FGD and GC_PR_FGD are the odd classes
                    const int k = models[std::size_t(side)].component(row[x]);
                    Sums& s = part[std::size_t(side)];
                    s.count[std::size_t(k)] += 1;
                    for (int i = 0; i < 3; ++i) {
                        s.sum[std::size_t(k)][std::size_t(i)] += row[x][i];
                        for (int j = i; j < 3; ++j)
                            s.product[std::size_t(k)][std::size_t(3 * i + j)] += double(row[x][i] * row[x][j]);
                    }
                }
            }
        }
    });
    std::array<Sums, 2> sums{};
    for (const std::array<Sums, 2>& part : parts)
        for (std::size_t side = 0; side < 2; ++side)
            for (std::size_t k = 0; k < std::size_t(K); ++k) {
                sums[side].count[k] += part[side].count[k];
                for (std::size_t i = 0; i < 3; ++i)
                    sums[side].sum[k][i] += part[side].sum[k][i];
                for (std::size_t i = 0; i < 9; ++i)
                    sums[side].product[k][i] += part[side].product[k][i];
            }
    for (int side = 0; side < 2; ++side) {
        const Sums& s = sums[std::size_t(side)];
        double* values = (side == 0 ? background_model : foreground_model).ptr<double>(0);
        double total = 0;
        for (const double n : s.count)
            total += n;
        for (std::size_t k = 0; k < std::size_t(K); ++k) {
            const double n = s.count[k];
            double* mean = values + K + 3 * k;
            double* c = values + 4 * K + 9 * k;
            values[k] = total > 0 ? n / total : 0;
            if (n == 0)
                continue;  // a weight of 0 leaves the component out
            for (std::size_t i = 0; i < 3; ++i)
                mean[i] = s.sum[k][i] / n;
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j)
                    c[3 * i + j] = s.product[k][3 * std::min(i, j) + std::max(i, j)] / n - mean[i] * mean[j];
            // GrabCut's guard against a component of one colour: a little white noise.
            const double det = c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6]) +
                               c[2] * (c[3] * c[7] - c[4] * c[6]);
            if (det <= 1e-6) {
                c[0] += 0.01;
                c[4] += 0.01;
                c[8] += 0.01;
            }
        }
    }
}

// GrabCut's contrast term: the inverse of twice the mean squared colour step between neighbours.
double contrast(const cv::Mat& rgb)
{
    const int w = rgb.cols, h = rgb.rows;
    // Each neighbour direction as the photo against itself shifted: left, upper left, up and upper right; OpenCV's
    // vector code does the sums.
    const std::array<std::array<cv::Rect, 2>, 4> shifts{{
        {cv::Rect(1, 0, w - 1, h), cv::Rect(0, 0, w - 1, h)},
        {cv::Rect(1, 1, w - 1, h - 1), cv::Rect(0, 0, w - 1, h - 1)},
        {cv::Rect(0, 1, w, h - 1), cv::Rect(0, 0, w, h - 1)},
        {cv::Rect(0, 1, w - 1, h - 1), cv::Rect(1, 0, w - 1, h - 1)},
    }};
    // The squared steps are whole numbers, so the stripes' sums add up to the same bits in any order.
    const std::vector<cv::Range> stripes = row_stripes(h);
    std::vector<double> parts(stripes.size(), 0.0);
    cv::parallel_for_(cv::Range(0, int(stripes.size())), [&](const cv::Range& range) {
        cv::Mat step;
        for (int stripe = range.start; stripe < range.end; ++stripe)
            for (const auto& [a, b] : shifts) {
                // The pairs whose first pixel lies in this stripe's rows.
                const int top = std::max(a.y, stripes[std::size_t(stripe)].start);
                const int bottom = std::min(a.y + a.height, stripes[std::size_t(stripe)].end);
                if (a.empty() || bottom <= top)
                    continue;
                const cv::Rect rows_a(a.x, top, a.width, bottom - top), rows_b(b.x, top - a.y + b.y, b.width, bottom - top);
                cv::absdiff(rgb(rows_a), rgb(rows_b), step);
                parts[std::size_t(stripe)] += step.dot(step);
            }
    });
    double sum = 0;
    for (const double part : parts)
        sum += part;
    const double pairs = 4.0 * w * h - 3.0 * w - 3.0 * h + 2.0;
    return sum > 0 ? pairs / (2.0 * sum) : 0.0;
}

// The Z-order code of a tile: its column's and row's bits interleaved.
std::uint64_t z_order(int x, int y)
{
    std::uint64_t code = 0;
    for (int bit = 0; bit < 31; ++bit)
        code |= ((std::uint64_t(x) >> bit & 1u) << (2 * bit)) | ((std::uint64_t(y) >> bit & 1u) << (2 * bit + 1));
    return code;
}

// Tiles' node ranges (in Z order, with their codes) merged into ever larger aligned squares: the first round is
// each tile, every later one the squares that join more than one part of the round before, the last the whole.
std::vector<std::vector<cv::Range>> merge_rounds(const std::vector<std::pair<std::uint64_t, cv::Range>>& tiles)
{
    std::vector<std::vector<cv::Range>> rounds;
    for (int shift = 0;; shift += 2) {
        std::vector<cv::Range> round;
        std::size_t groups = 0;
        for (std::size_t i = 0, j = 0; i < tiles.size(); i = j) {
            const std::uint64_t key = tiles[i].first >> shift;
            int parts = 1;
            for (j = i + 1; j < tiles.size() && tiles[j].first >> shift == key; ++j)
                if (shift > 0 && tiles[j].first >> (shift - 2) != tiles[j - 1].first >> (shift - 2))
                    ++parts;
            ++groups;
            if (shift == 0 || parts > 1)
                round.emplace_back(tiles[i].second.start, tiles[j - 1].second.end);
        }
        if (!round.empty())
            rounds.push_back(std::move(round));
        if (groups <= 1)
            return rounds;
    }
}

// A weight of the band cut's graph on a grid of 2^-20. The cut's sums then stay exact (a graph's flows stay far
// below 2^32), and a change in a colour term below a millionth, which is rounding noise (two colour models of a
// photo of one flat colour differ by 2e-16 at every pixel), changes nothing: added to every node of a graph
// whose other weights are tens, such noise made each node a terminal of its own to be drained one by one.
double on_grid(double weight)
{
    constexpr double STEPS = 1 << 20;
    return double(model::round_half_even(weight * STEPS)) / STEPS;
}

// One cancel asked by the solves on several threads: one question at a time, a yes kept for all of them.
class SharedCancel {
public:
    explicit SharedCancel(const Cancel& cancel) : m_cancel(cancel) {}
    bool operator()()
    {
        if (answered())
            return true;
        const std::lock_guard lock(m_mutex);
        if (!m_yes.load() && m_cancel())
            m_yes = true;
        return m_yes.load();
    }
    bool answered() const { return m_yes.load(); }

private:
    const Cancel& m_cancel;
    std::mutex m_mutex;
    std::atomic<bool> m_yes{false};
};

// GrabCut's graph cut limited to the pixels of `band`: every other pixel keeps its class, and its links to band
// pixels weigh on their side of the cut. The links between pixels stay the same from one cut to the next, and
// only the colour models change; so a later cut changes just the colour terms of the graph the earlier one left,
// and the flow that one found stands. The minimal cut is the same as on a new graph, found far sooner.
class BandCut {
public:
    BandCut(const cv::Mat& rgb, const cv::Mat& gc, const cv::Mat& band, double smoothness) : m_rgb(rgb)
    {
        // Nodes numbered tile by tile, each tile's row by row, the tiles in Z order: then every tile, and every
        // aligned square of 4, 16, ... tiles, is a range of nodes.
        const int across = (gc.cols + TILE - 1) / TILE, down = (gc.rows + TILE - 1) / TILE;
        std::vector<int> count(std::size_t(across * down), 0);
        cv::parallel_for_(cv::Range(0, down), [&](const cv::Range& range) {
            for (int ty = range.start; ty < range.end; ++ty)
                for (int tx = 0; tx < across; ++tx) {
                    const cv::Rect tile = cv::Rect(tx * TILE, ty * TILE, TILE, TILE) & cv::Rect({0, 0}, gc.size());
                    count[std::size_t(ty * across + tx)] = cv::countNonZero(band(tile));
                }
        });
        std::vector<std::pair<std::uint64_t, int>> order;  // Z-order code and tile
        for (int t = 0; t < across * down; ++t)
            if (count[std::size_t(t)] > 0)
                order.emplace_back(z_order(t % across, t / across), t);
        std::sort(order.begin(), order.end());
        std::vector<int> first(count.size(), 0);
        std::vector<std::pair<std::uint64_t, cv::Range>> tiles;
        for (const auto& [code, t] : order) {
            first[std::size_t(t)] = m_nodes;
            tiles.emplace_back(code, cv::Range(m_nodes, m_nodes + count[std::size_t(t)]));
            m_nodes += count[std::size_t(t)];
        }
        if (m_nodes == 0)
            return;
        m_rounds = merge_rounds(tiles);
        cv::Mat index(gc.size(), CV_32S, cv::Scalar(-1));
        m_pixels.resize(std::size_t(m_nodes));
        cv::parallel_for_(cv::Range(0, down), [&](const cv::Range& range) {
            for (int ty = range.start; ty < range.end; ++ty) {
                std::vector<int> next(first.begin() + ty * across, first.begin() + (ty + 1) * across);
                for (int y = ty * TILE; y < std::min(gc.rows, (ty + 1) * TILE); ++y) {
                    const uchar* in = band.ptr<uchar>(y);
                    int* id = index.ptr<int>(y);
                    for (int x = 0; x < gc.cols; ++x)
                        if (in[x] != 0) {
                            const int node = next[std::size_t(x / TILE)]++;
                            id[x] = node;
                            m_pixels[std::size_t(node)] = {x, y};
                        }
                }
            }
        });

        // Each node's links, weighed on every core; the graph is then built in node order, as one thread would.
        struct Links {
            std::array<int, 4> other{-1, -1, -1, -1};  // band neighbours of the first four directions
            std::array<double, 4> weight{};
            double source = 0;  // links to product pixels outside the band
            double sink = 0;    // and to background ones
        };
        std::vector<Links> links(static_cast<std::size_t>(m_nodes));
        const double beta = contrast(rgb);
        // The eight neighbours; the first four are the ones GrabCut links from each pixel.
        static constexpr int DX[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, DY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
        const double diagonal = smoothness / std::sqrt(2.0);
        // exp(-beta * (d0² + d1² + d2²)) as the product of one factor per channel step, read from a table.
        std::array<double, 256> falloff{};
        for (std::size_t d = 0; d < falloff.size(); ++d)
            falloff[d] = std::exp(-beta * double(d * d));
        cv::parallel_for_(cv::Range(0, m_nodes), [&](const cv::Range& range) {
            for (int node = range.start; node < range.end; ++node) {
                const cv::Point p = m_pixels[std::size_t(node)];
                const cv::Vec3b colour = rgb.at<cv::Vec3b>(p);
                Links& out = links[std::size_t(node)];
                for (int k = 0; k < 8; ++k) {
                    const int nx = p.x + DX[k], ny = p.y + DY[k];
                    if (nx < 0 || ny < 0 || nx >= gc.cols || ny >= gc.rows)
                        continue;
                    const int other = index.at<int>(ny, nx);
                    if (other >= 0 && k >= 4)
                        continue;  // linked from the other side
                    const cv::Vec3b near = rgb.at<cv::Vec3b>(ny, nx);
                    const double weight = on_grid((k % 2 == 1 ? diagonal : smoothness) *
                                                  falloff[std::size_t(std::abs(colour[0] - near[0]))] *
                                                  falloff[std::size_t(std::abs(colour[1] - near[1]))] *
                                                  falloff[std::size_t(std::abs(colour[2] - near[2]))]);
                    if (other >= 0) {
                        out.other[std::size_t(k)] = other;
                        out.weight[std::size_t(k)] = weight;
                    } else if ((gc.at<uchar>(ny, nx) & 1) != 0)
                        out.source += weight;  // a product neighbour: cutting this pixel away costs the link
                    else
                        out.sink += weight;
                }
            }
        });
        std::vector<FlowGraph::Link> between;
        between.reserve(4 * std::size_t(m_nodes));
        for (int node = 0; node < m_nodes; ++node)
            for (std::size_t k = 0; k < 4; ++k)
                if (const int other = links[std::size_t(node)].other[k]; other >= 0)
                    between.push_back({node, other, links[std::size_t(node)].weight[k]});
        m_graph = FlowGraph(m_nodes, between);
        m_colour.assign(std::size_t(m_nodes), 0.0);
        m_neighbours.resize(std::size_t(m_nodes));
        for (int node = 0; node < m_nodes; ++node) {
            const Links& l = links[std::size_t(node)];
            m_graph.add_terminal(node, l.source, l.sink);
            m_neighbours[std::size_t(node)] = l.source - l.sink;
        }
    }
    BandCut(const BandCut&) = delete;
    BandCut& operator=(const BandCut&) = delete;

    // Cuts with these colour models and writes the band's classes into `gc`. `cancel` is asked within the cut
    // too; Interrupted leaves `gc` as it was.
    void cut(cv::Mat& gc, const cv::Mat& background_model, const cv::Mat& foreground_model,
             const Cancel& cancel = NEVER_CANCEL)
    {
        if (m_nodes == 0)
            return;
        const ColourModel background(background_model), foreground(foreground_model);
        // Background cost - product cost: -log(background) + log(product), one logarithm of their ratio.
        std::vector<double> colour(static_cast<std::size_t>(m_nodes));
        cv::parallel_for_(cv::Range(0, m_nodes), [&](const cv::Range& range) {
            for (int node = range.start; node < range.end; ++node) {
                const cv::Vec3b c = m_rgb.at<cv::Vec3b>(m_pixels[std::size_t(node)]);
                colour[std::size_t(node)] = on_grid(std::log(foreground.likelihood(c) / background.likelihood(c)));
            }
        });
        // Only the difference of a pixel's two terminal links counts; it moves by what the models changed.
        for (int node = 0; node < m_nodes; ++node) {
            double& before = m_colour[std::size_t(node)];
            m_graph.add_terminal(node, colour[std::size_t(node)] - before, 0.0);
            before = colour[std::size_t(node)];
        }
        // The flow within each tile first, all tiles at once; then within squares of 4 tiles, of 16, and so on,
        // each adding only the flow that crosses between its parts, up to the whole graph. Lone pixels go where
        // their own links pull harder.
        const bool linked = m_graph.has_links();
        SharedCancel stop(cancel);
        const Cancel asked = [&stop] { return stop(); };
        if (linked)
            for (const std::vector<cv::Range>& round : m_rounds) {
                cv::parallel_for_(
                    cv::Range(0, int(round.size())),
                    [&](const cv::Range& range) {
                        for (int r = range.start; r < range.end && !stop.answered(); ++r)
                            m_graph.solve(round[std::size_t(r)].start, round[std::size_t(r)].end, asked);
                    },
                    double(round.size()));
                if (stop())  // asked at least once a round, however small its pieces
                    throw Interrupted();
            }
        for (int node = 0; node < m_nodes; ++node) {
            const std::size_t i = std::size_t(node);
            const bool product = linked ? m_graph.source_side(node) : m_neighbours[i] + m_colour[i] >= 0;
            gc.at<uchar>(m_pixels[i]) = product ? cv::GC_PR_FGD : cv::GC_PR_BGD;
        }
    }

private:
    const cv::Mat& m_rgb;
    // Pixels per side of the tiles whose cuts are found apart first: a few dozen tiles along an outline.
    static constexpr int TILE = 32;
    std::vector<cv::Point> m_pixels;  // each node's pixel
    std::vector<std::vector<cv::Range>> m_rounds;  // node ranges solved apart, round by round; the last is all
    int m_nodes = 0;
    FlowGraph m_graph{0, {}};
    std::vector<double> m_colour;      // each node's colour term in the graph: background cost - product cost
    std::vector<double> m_neighbours;  // each node's links to pixels outside the band: product side - background
};

// The undecided pixels of `gc` take the coarser answer `coarse` (1 product, 0 background); those within
// `radius` of where product meets background, seeds included, are cut again at this size.
void refine(const cv::Mat& rgb, cv::Mat& gc, const cv::Mat& coarse, const cv::Mat& background_model,
            const cv::Mat& foreground_model, double smoothness, int radius, const Cancel& cancel)
{
    cv::Mat product;
    cv::resize(coarse * 255, product, gc.size(), 0, 0, cv::INTER_LINEAR);
    product = product > 127;
    const cv::Mat undecided = (gc & 2) != 0;  // GC_PR_BGD and GC_PR_FGD
    gc.setTo(cv::GC_PR_FGD, undecided & product);
    gc.setTo(cv::GC_PR_BGD, undecided & ~product);
    const cv::Mat answer = (gc & 1) * 255;
    const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * radius + 1, 2 * radius + 1});
    cv::Mat inner, outer;
    cv::erode(answer, inner, disc, {-1, -1}, 1, cv::BORDER_REPLICATE);
    cv::dilate(answer, outer, disc, {-1, -1}, 1, cv::BORDER_REPLICATE);
    BandCut(rgb, gc, undecided & (outer != inner), smoothness).cut(gc, background_model, foreground_model, cancel);
}

// The pixels that changed sides from `before` to `after` (1 product, 0 background) farther than `radius` from
// the outline of `after`.
int moved_away(const cv::Mat& before, const cv::Mat& after, int radius)
{
    cv::Mat moved = before != after;
    if (radius > 0) {
        const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * radius + 1, 2 * radius + 1});
        cv::Mat inner, outer;
        cv::erode(after, inner, disc, {-1, -1}, 1, cv::BORDER_REPLICATE);
        cv::dilate(after, outer, disc, {-1, -1}, 1, cv::BORDER_REPLICATE);
        moved.setTo(0, inner != outer);
    }
    return cv::countNonZero(moved);
}

// The sizes GrabCut works at, the work size first and the coarsest last: halved while the longer side is above
// COARSE_SIDE and the shorter keeps enough pixels for a cut.
std::vector<cv::Size> pyramid(cv::Size work)
{
    std::vector<cv::Size> sizes{work};
    while (std::max(sizes.back().width, sizes.back().height) > COARSE_SIDE &&
           std::min(sizes.back().width, sizes.back().height) >= 64)
        sizes.push_back({(sizes.back().width + 1) / 2, (sizes.back().height + 1) / 2});
    return sizes;
}

// GrabCut's smoothness for a copy halved `level` times: a pixel there stands for 4^level work pixels and an
// outline step for 2^level, so the cut weighs colour against outline as it would on the work copy.
double smoothness(std::size_t level) { return SMOOTHNESS / double(1 << level); }

// GrabCut starts its colour models from k-means on OpenCV's random generator of the calling thread; a fixed
// start for the call's length makes one photo give one result, and the thread's own sequence goes on after it.
class FixedRandomStart {
public:
    FixedRandomStart() : m_saved(cv::theRNG().state) { cv::theRNG().state = 0x5eed; }
    ~FixedRandomStart() { cv::theRNG().state = m_saved; }
    FixedRandomStart(const FixedRandomStart&) = delete;
    FixedRandomStart& operator=(const FixedRandomStart&) = delete;

private:
    std::uint64_t m_saved;
};

// `mask` kept only inside `keep`, in place.
void keep_only(cv::Mat& mask, const cv::Rect& keep)
{
    const cv::Rect inside = keep & cv::Rect({0, 0}, mask.size());
    if (inside.empty()) {
        mask.setTo(0);
        return;
    }
    mask.rowRange(0, inside.y).setTo(0);
    mask.rowRange(inside.br().y, mask.rows).setTo(0);
    mask(cv::Rect(0, inside.y, inside.x, inside.height)).setTo(0);
    mask(cv::Rect(inside.br().x, inside.y, mask.cols - inside.br().x, inside.height)).setTo(0);
}

// `mask` held under the alpha of `rgba` in place, a band of rows at a time with `cancel` asked before each
// (a large photo's whole alpha would be another image of its size); true when anything is left.
bool under_alpha(cv::Mat& mask, const cv::Mat& rgba, const Cancel& cancel)
{
    constexpr int BAND = 256;
    bool any = false;
    for (int top = 0; top < mask.rows; top += BAND) {
        if (cancel())
            throw Interrupted();
        for (int y = top; y < std::min(mask.rows, top + BAND); ++y) {
            const cv::Vec4b* pixel = rgba.ptr<cv::Vec4b>(y);
            uchar* m = mask.ptr<uchar>(y);
            uchar seen = 0;
            for (int x = 0; x < mask.cols; ++x) {
                m[x] = std::min(m[x], pixel[x][3]);
                seen |= m[x];
            }
            any = any || seen != 0;
        }
    }
    return any;
}

// Progress through the separation's steps; every step first answers a cancel.
class Steps {
public:
    Steps(const SegmentOptions& options, int total) : m_options(options), m_total(total) {}
    void next(const char* text)
    {
        if (m_options.cancel())
            throw Interrupted();
        m_options.progress(std::min(m_done++, m_total), m_total, text);
    }
    void skip(int count) { m_done += count; }
    void finish() { m_options.progress(m_total, m_total, "完成"); }

private:
    const SegmentOptions& m_options;
    int m_total;
    int m_done = 0;
};

}  // namespace

std::vector<cv::Mat> detail::successive_cuts(const cv::Mat& rgb, const cv::Mat& gc,
                                             const std::vector<std::array<cv::Mat, 2>>& models, double smoothness,
                                             const Cancel& cancel)
{
    cv::Mat classes = gc.clone();
    BandCut cut(rgb, classes, (classes & 2) != 0, smoothness);
    std::vector<cv::Mat> answers;
    for (const auto& [background, foreground] : models) {
        cut.cut(classes, background, foreground, cancel);
        answers.push_back(classes.clone());
    }
    return answers;
}

Segmentation segment_photo(const cv::Mat& rgba, const SegmentOptions& options, ModelLoader& loader)
{
    check_rgba(rgba, "segment_photo");
    const int w = rgba.cols, h = rgba.rows;
    const std::optional<PhotoRect>& rect = options.rect;
    const std::vector<PhotoStroke>& strokes = options.strokes;
    const bool keeps = std::any_of(strokes.begin(), strokes.end(), [](const PhotoStroke& s) {
        return s.mode == "keep" && !s.points.empty();
    });
    // A frame that is empty, inverted or off the photo holds no product: say so instead of a library error.
    const bool empty_frame = rect && seed_region(*rect, 1.0, rgba.size()).empty();
    if (empty_frame && !keeps)
        throw UserError(NO_SUBJECT);

    const double factor = std::min(1.0, 1200.0 / std::max(w, h));
    const cv::Size work(std::max(8, work_round(w * factor)), std::max(8, work_round(h * factor)));
    const std::vector<cv::Size> sizes = pyramid(work);
    const bool runs_model = options.mode == "photo" && options.probability.empty() && !empty_frame;
    const int band_radius = options.mode == "simple" ? QUICK_BAND_RADIUS : BAND_RADIUS;
    // The matte check, the model, GrabCut's iterations on the coarsest copy and one step per larger copy.
    Steps steps(options, 1 + int(runs_model) + GRABCUT_ITERATIONS + int(sizes.size()) - 1);

    if (strokes.empty()) {
        steps.next("检查背景");
        if (std::optional<cv::Mat> matte = simple_photo_mask(rgba, options.cancel)) {
            if (rect)
                keep_only(*matte, seed_region(*rect, 1.0, rgba.size()));
            if (cv::countNonZero(*matte) == 0)
                throw UserError(MATTE_EMPTY);
            steps.finish();
            return {*matte, options.probability};
        }
    } else {
        steps.skip(1);
    }

    // Nothing of the photo's size is kept from here until the mask: the model's map lies on the work copy, and
    // the strokes' labels are kept at the sizes GrabCut works at.
    cv::Mat probability = options.probability;
    if (runs_model) {
        steps.next("识别产品");
        probability = probability_on(rgba, rect, loader, work);
    }

    // The colours alone reduced: all four channels alike, the alpha dropped after.
    cv::Mat work_rgb;
    cv::cvtColor(model::resample(rgba, work, model::Filter::box, model::AlphaWeighting::straight), work_rgb,
                 cv::COLOR_RGBA2RGB);
    std::vector<cv::Size> label_sizes;
    for (const cv::Size size : sizes) {
        label_sizes.push_back(size);
        label_sizes.push_back({(size.width + 1) / 2, (size.height + 1) / 2});
    }
    const SeedLabels labels(rgba.size(), strokes, label_sizes);
    const SeedSources sources{rect, strokes, probability, labels, rgba};
    cv::Mat gc = seed_map(sources, work, factor);
    if (cv::countNonZero(gc & 1) == 0)
        throw UserError(NO_SUBJECT);
    if (cv::countNonZero(gc & 1) == int(gc.total()))
        throw UserError(NO_BACKGROUND);  // keep strokes over the whole frame

    // The coarsest copy GrabCut runs on whole; a copy too coarse to hold both sides is skipped, and so are the
    // larger copies between it and the work size.
    std::size_t coarsest = sizes.size() - 1;
    cv::Mat coarse_gc = gc, coarse_rgb = work_rgb;
    for (; coarsest > 0; --coarsest) {
        const cv::Size size = sizes[coarsest];
        coarse_gc = seed_map(sources, size, factor * size.width / work.width);
        if (has_both_sides(coarse_gc)) {
            coarse_rgb = model::resample(work_rgb, size, model::Filter::box);
            break;
        }
        steps.skip(1);
    }
    if (coarsest == 0)
        coarse_gc = gc;  // the same pixels: the cut below decides the work map itself

    const FixedRandomStart fixed_start;
    cv::Mat background_model = cv::Mat::zeros(1, 65, CV_64F), foreground_model = cv::Mat::zeros(1, 65, CV_64F);
    // Each iteration: GrabCut's colour models of the present split, then its cut of the undecided pixels at this
    // scale. The first one starts the models by k-means; later ones carry them on.
    bool started = false;
    auto learn = [&](const cv::Mat& rgb, const cv::Mat& seeds) {
        if (started)
            relearn(rgb, seeds, background_model, foreground_model);
        else
            cv::grabCut(rgb, seeds, cv::Rect(), background_model, foreground_model, 0, cv::GC_INIT_WITH_MASK);
        started = true;
    };
    int iteration = 0;
    // Seeds of the frame alone say nothing of where in it the product lies, and the first cut, which carves the
    // whole backdrop away, then costs as much as all later ones. It runs on a copy half as large again, and its
    // answer, when it leaves both sides, replaces the probable classes.
    const cv::Size rough((coarse_gc.cols + 1) / 2, (coarse_gc.rows + 1) / 2);
    if (probability.empty() && std::min(rough.width, rough.height) >= 32) {
        cv::Mat rough_gc = seed_map(sources, rough, factor * rough.width / work.width);
        if (has_both_sides(rough_gc)) {
            steps.next("分离产品与背景");
            const cv::Mat rough_rgb = model::resample(coarse_rgb, rough, model::Filter::box);
            learn(rough_rgb, rough_gc);
            BandCut(rough_rgb, rough_gc, (rough_gc & 2) != 0, smoothness(coarsest + 1))
                .cut(rough_gc, background_model, foreground_model, options.cancel);
            cv::Mat product;
            cv::resize((rough_gc & 1) * 255, product, coarse_gc.size(), 0, 0, cv::INTER_LINEAR);
            cv::Mat refined = coarse_gc.clone();
            const cv::Mat undecided = (coarse_gc & 2) != 0;
            refined.setTo(cv::GC_PR_FGD, undecided & (product > 127));
            refined.setTo(cv::GC_PR_BGD, undecided & (product <= 127));
            if (has_both_sides(refined))
                refined.copyTo(coarse_gc);
            ++iteration;
        }
    }
    cv::Mat before = (coarse_gc & 1);  // GC_FGD and GC_PR_FGD are the odd classes
    const double settled = SETTLED_SHARE * double(coarse_gc.total());
    BandCut coarse_cut(coarse_rgb, coarse_gc, (coarse_gc & 2) != 0, smoothness(coarsest));
    for (; iteration < GRABCUT_ITERATIONS; ++iteration) {
        steps.next("分离产品与背景");
        learn(coarse_rgb, coarse_gc);
        coarse_cut.cut(coarse_gc, background_model, foreground_model, options.cancel);
        cv::Mat after = (coarse_gc & 1);
        // Half the band at this size is the band the next size up cuts again; the quick separation's narrower
        // band counts the same moves, so that it iterates as long.
        const int moved = moved_away(before, after, coarsest > 0 ? BAND_RADIUS / 2 : 0);
        if ((iteration > 0 && moved < settled) || !has_both_sides(coarse_gc)) {
            steps.skip(GRABCUT_ITERATIONS - 1 - iteration);
            break;
        }
        before = after;
    }
    cv::Mat answer = coarse_gc & 1;
    for (std::size_t level = coarsest; level-- > 0;) {
        steps.next("细化边缘");
        const cv::Size size = sizes[level];
        cv::Mat level_gc = level == 0 ? gc : seed_map(sources, size, factor * size.width / work.width);
        const cv::Mat level_rgb = level == 0 ? work_rgb : model::resample(work_rgb, size, model::Filter::box);
        refine(level_rgb, level_gc, answer, background_model, foreground_model, smoothness(level), band_radius,
               options.cancel);
        answer = level_gc & 1;
        if (level == 0)
            gc = level_gc;
    }

    // The mask is the one image of the photo's size: enlarged, the strokes drawn on it as their labels would
    // set it (the later stroke wins), then held under the alpha a band of rows at a time.
    cv::Mat mask = (gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD);
    if (mask.size() != rgba.size())
        mask = model::resample(mask, rgba.size(), model::Filter::bilinear);
    draw_strokes(mask, strokes, 255, 0);
    if (!under_alpha(mask, rgba, options.cancel))
        throw UserError(RESULT_EMPTY);
    steps.finish();
    return {mask, probability};
}

}  // namespace korvex::extraction
