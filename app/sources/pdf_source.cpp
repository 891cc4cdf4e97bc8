/*
 * Judges how bitmaps sit on a PDF page from their JSON records alone, without opening the PDF.
 * placement_evidence keeps the records that matter for a region, passes each to image_evidence,
 * and merges the risk codes into one record. image_evidence takes its ratios from measure, which
 * gives nothing when the numbers cannot be used. evidence_text later turns the merged record into
 * a sentence through RISK_LABELS, so a new risk code needs an entry there to be shown.
 */
#include "app/sources/pdf_source.h"

#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::sources {
namespace {

constexpr std::string_view BASIS = "与选区有实质重叠的大幅位图；不保证已识别产品，未检出不代表形状正常";

constexpr std::pair<std::string_view, std::string_view> RISK_LABELS[] = {
    {"anisotropic", "非等比放置"},
    {"shear", "剪切放置"},
    {"invalid_transform", "异常或缺失变换"},
};

// A JSON number as a real; booleans and everything else are not numbers here.
std::optional<double> number(const model::Json& value)
{
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

std::optional<double> entry_number(const model::Json& info, const char* key)
{
    if (!info.is_object() || !info.contains(key))
        return std::nullopt;
    return number(info[key]);
}

// The four bbox numbers, when the entry is a list of exactly four numbers.
std::optional<std::array<double, 4>> box_of(const model::Json& info)
{
    if (!info.is_object() || !info.contains("bbox") || !info["bbox"].is_array() || info["bbox"].size() != 4)
        return std::nullopt;
    std::array<double, 4> box{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<double> v = number(info["bbox"][i]);
        if (!v)
            return std::nullopt;
        box[i] = *v;
    }
    return box;
}

struct Measures {
    double axis_ratio, singular_ratio, shear;
    bool reflected;
};

// None when the placement's numbers cannot be used.
std::optional<Measures> measure(const model::Json& info)
{
    const std::optional<double> w = entry_number(info, "width"), h = entry_number(info, "height");
    if (!w || !h || !info.contains("transform") || info["transform"].size() != 6)
        return std::nullopt;
    double t[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const std::optional<double> v = number(info["transform"][i]);
        if (!v || !std::isfinite(*v))
            return std::nullopt;
        t[i] = *v;
    }
    if (!std::isfinite(*w) || !std::isfinite(*h) || std::min(*w, *h) <= 0)
        return std::nullopt;
    // The transform spans the whole image, so dividing by the pixel size gives the page step of
    // one pixel. A 200×100 image with transform {100, 0, 0, 60} steps 0.5 in x and 0.6 in y, an
    // axis ratio of 1.2.
    const double ux = t[0] / *w, uy = t[1] / *w;  // one source pixel along the image's x axis, on the page
    const double vx = t[2] / *h, vy = t[3] / *h;  // and along its y axis
    const double sx = std::hypot(ux, uy), sy = std::hypot(vx, vy);
    const double det = ux * vy - vx * uy;
    // The determinant test is relative to the axis lengths, so it finds axes that fall on one line
    // at any scale. Passing both tests also keeps zero out of the divisors below.
    if (std::min(sx, sy) <= 1e-12 || std::abs(det) <= sx * sy * 1e-9)
        return std::nullopt;
    // Singular values of the 2×2 matrix with columns u and v, in closed form.
    const double e = (ux + vy) / 2, f = (ux - vy) / 2, g = (uy + vx) / 2, k = (uy - vx) / 2;
    const double q = std::hypot(e, k), r = std::hypot(f, g);
    const double s1 = q + r, s2 = std::abs(q - r);
    // Written as a negated comparison so that a NaN is refused along with zero.
    if (!(s2 > 0))
        return std::nullopt;
    // Shear is the absolute cosine of the angle between the axes, 0 when they are perpendicular.
    // For u = (1, 0) and v = (0.5, 1) it is about 0.45; the axis ratio is only 1.12 while the
    // singular ratio is 1.64, because the latter also counts the slant.
    return Measures{std::max(sx, sy) / std::min(sx, sy), s1 / s2, std::abs(ux * vx + uy * vy) / (sx * sy), det < 0};
}

}  // namespace

model::Json image_evidence(const model::Json& info)
{
    model::Json out = model::Json::object();
    for (const char* key : {"width", "height"})
        if (info.is_object() && info.contains(key))
            out[key] = info[key];
    for (const char* key : {"bbox", "transform"}) {
        if (!info.is_object() || !info.contains(key))
            continue;
        if (!info[key].is_array())
            throw ProgrammingError(std::string("image_evidence: ") + key + " is no list");
        out[key] = model::Json(info[key]);
    }
    out["risks"] = model::Json::array();
    const std::optional<Measures> m = measure(info);
    if (!m) {
        // The four measures are absent from such a record, so a reader has to check for them
        // first.
        out["risks"].push_back("invalid_transform");
        return out;
    }
    out["axis_ratio"] = m->axis_ratio;
    out["singular_ratio"] = m->singular_ratio;
    out["shear"] = m->shear;
    out["reflected"] = m->reflected;
    // Both limits are strict: a 2 % difference passes, as do axes within about 0.57° of
    // perpendicular. singular_ratio is recorded but raises no risk.
    if (m->axis_ratio > 1.02)
        out["risks"].push_back("anisotropic");
    if (m->shear > 0.01)
        out["risks"].push_back("shear");
    return out;
}

model::Json placement_evidence(const model::Json& infos, const std::array<double, 4>& region)
{
    const auto [x0, y0, x1, y1] = region;
    const double area = std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0);
    // The pointers refer to elements of infos, which must stay unchanged until the second loop is
    // done.
    std::vector<std::pair<const model::Json*, double>> candidates;
    if (infos.is_array()) {
        for (const model::Json& info : infos) {
            const std::optional<std::array<double, 4>> box = box_of(info);
            const std::optional<double> w = entry_number(info, "width"), h = entry_number(info, "height");
            if (!box || !w || !h)
                continue;
            const auto [a, b, c, d] = *box;
            const double overlap = std::max(0.0, std::min(x1, c) - std::max(x0, a))
                                   * std::max(0.0, std::min(y1, d) - std::max(y0, b));
            // For a 600×800 region the overlap must reach 24000, 5 % of its area. For a 20×20
            // region 5 % is only 20, so the floor of 25 applies. A reversed region has no overlap
            // and selects nothing.
            if (std::min(*w, *h) >= 32 && overlap >= std::max(25.0, 0.05 * area))
                candidates.emplace_back(&info, overlap);
        }
    }
    double dominant = 0;
    for (const auto& [info, overlap] : candidates)
        dominant = std::max(dominant, overlap);
    model::Json images = model::Json::array();
    std::set<std::string> risks;
    for (const auto& [info, overlap] : candidates) {
        // The second filter compares images with each other: beside one overlapping by 200000,
        // another with 24000 falls below 30000 and is dropped.
        if (overlap < 0.15 * dominant)
            continue;
        model::Json evidence = image_evidence(*info);
        for (const model::Json& risk : evidence["risks"])
            risks.insert(risk.get<std::string>());
        images.push_back(std::move(evidence));
    }
    model::Json record = model::Json::object();
    record["schema"] = 1;
    record["status"] = images.empty() ? "no_relevant_image" : "checked";
    record["images"] = std::move(images);
    record["risks"] = model::Json::array();
    // The set yields each code once and in sorted order, whatever the order of the images.
    for (const std::string& risk : risks)
        record["risks"].push_back(risk);
    record["basis"] = BASIS;
    return record;
}

std::string evidence_text(const model::Json& evidence)
{
    if (evidence.is_null() || (evidence.is_object() && evidence.empty()))
        return "PDF 来源尚未检查（旧项目或缺少记录）";
    const model::Json risks =
        evidence.is_object() && evidence.contains("risks") ? evidence["risks"] : model::Json::array();
    // A record with status "no_relevant_image" ends here too, since its risks are empty.
    if (!risks.is_array() || risks.empty())
        return "未检出相关位图放置风险；不代表产品比例已验证";
    std::string labels;
    for (const model::Json& risk : risks) {
        for (const auto& [code, label] : RISK_LABELS) {
            if (risk.is_string() && risk.get<std::string>() == code) {
                if (!labels.empty())
                    labels += "、";
                labels += label;
            }
        }
    }
    return "PDF 来源风险：" + labels + "；不代表产品一定错误";
}

}  // namespace korvex::sources
