/*
 * Recovers the image embedded in a PDF behind a page region, at its stored pixel ratio, and
 * refuses wherever the match cannot be shown. Two readings of the page are paired by index: the
 * placements MuPDF reports and the `Do` operators found by tokenising the content stream, which
 * add clipping and effect flags. recover_region runs the recovery in the remote that opened the
 * document or in this process, and turns a refusal into the record's reason. restore_view first
 * renders the stored region again and requires the view's exact pixels, then appends the recovered
 * image as an edit and rewrites the view's scale data. Refusals travel as exceptions up to
 * failure_of, while a cancelled run leaves as Interrupted.
 */
#include "app/sources/pdf_restore.h"

#include "app/model/edit_history.h"
#include "app/model/ids.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/resample.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

// PDF white space, which isspace does not match: NUL counts here and vertical tab (0x0B) does not.
bool is_white(unsigned char c) { return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// Ends an ordinary token without being consumed, so `/A/B` reads as two names although no space
// parts them.
bool is_delimiter(unsigned char c)
{
    return is_white(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}'
           || c == '/' || c == '%';
}

constexpr const char* UNAVAILABLE = "未找到可靠的独立内嵌图像";
constexpr const char* RECOVERY_BASIS = "独立内嵌图像的可见像素比例；不证明产品真实几何或视图共同尺度";

model::Json rect_json(const PdfRect& r) { return model::Json::array({r.x0, r.y0, r.x1, r.y1}); }

// A refusal of the recovery: its sentence becomes the record's reason.
[[noreturn]] void refuse(const char* sentence) { throw UserError(sentence); }

// The turned and cropped image with its record; refusals throw.
Recovery recover(const PdfPage& page, PdfRect rect, model::Json record, const PageStop& stop)
{
    // Placements and painted items come in the unrotated space, while `rect`, the page bounds and
    // the annotations are in displayed space; each box is mapped through this matrix before it is
    // compared.
    const PdfMatrix& rotation = page.rotation_matrix();
    rect = intersect(rect, page.bounds());
    const PageContent content = page.content(stop);
    const std::vector<ImageOccurrence> flags = occurrence_flags(page);
    // The index found below is used in both lists, so a differing count means that entry i of one
    // need not be entry i of the other.
    if (flags.size() != content.placements.size())
        refuse("图像出现次数无法核对");

    int index = -1;
    int choices = 0;
    // Exactly one placement may share more than 0.01 square points with the region. A neighbour
    // that merely touches its edge does not count, but the same image painted twice inside it
    // makes two choices.
    for (std::size_t i = 0; i < content.placements.size(); ++i) {
        if (overlap(transform_rect(content.placements[i].bbox, rotation), rect) > 0.01) {
            index = int(i);
            ++choices;
        }
    }
    if (choices != 1)
        refuse("选区包含多幅图像或没有独立原图");
    const ImagePlacement& info = content.placements[std::size_t(index)];
    const int xref = info.xref;
    const PdfRect box = transform_rect(info.bbox, rotation);
    // Both readings must name the same object; 0 marks a placement whose pairing was never proven,
    // so it cannot count as agreement.
    if (xref == 0 || flags[std::size_t(index)].xref != xref)
        refuse("图像资源与位置无法对应");
    if (flags[std::size_t(index)].clipped)
        refuse("图像存在内部裁剪，保留页面可见效果");
    if (flags[std::size_t(index)].effects)
        refuse("图像有混合或图层效果，保留页面可见效果");
    // On a page of 595 by 842 points the limit is about 300,594 square points, so an image shown
    // at 500 by 650 (325,000) is refused.
    if (box.area() >= 0.6 * page.bounds().area())
        refuse("疑似整页扫描，不能确定独立产品原图");
    // "fill-image" is left out because the loop over placements has already counted the images;
    // the chosen one would otherwise refuse itself. Other kinds count by their bounds, image masks
    // and shadings included.
    for (const PaintedItem& item : content.painted)
        if (item.kind != "fill-image" && overlap(transform_rect(item.bounds, rotation), rect) > 0.01)
            refuse("选区含文字或矢量内容，保留页面可见效果");
    for (const PdfRect& annot : page.annotation_rects())
        if (overlap(annot, rect) > 0.01)
            refuse("选区含批注遮挡，保留页面可见效果");

    // Unit square to displayed page. The tolerance grows with the largest coefficient and never
    // falls below 0.000001: with a = 500 it is 0.0005, so float noise in b or c does not read as a
    // shear.
    const PdfMatrix m = concat(info.transform, rotation);
    const double eps = 0.000001 * std::max({std::abs(m.a), std::abs(m.b), std::abs(m.c), std::abs(m.d), 1.0});
    const bool straight =
        std::abs(m.b) < eps && std::abs(m.c) < eps && std::min(std::abs(m.a), std::abs(m.d)) > eps;
    // A quarter turn: displayed x depends on the image's rows alone (c) and displayed y on its
    // columns alone (b).
    const bool quarter =
        std::abs(m.a) < eps && std::abs(m.d) < eps && std::min(std::abs(m.b), std::abs(m.c)) > eps;
    if (!straight && !quarter)
        refuse("旋转或剪切映射不明确，不能安全恢复");

    const PdfDocument& doc = page.document();
    for (const char* key : {"Mask", "OC", "Alternates"})
        if (doc.object_has(xref, key))
            refuse("图像含未支持的遮罩或图层");
    // Multiplied in 64 bits, since two int sides can overflow an int, and checked before any pixel
    // is decoded.
    if (std::int64_t(info.width) * info.height > RECOVERY_PIXEL_LIMIT)
        refuse("原图过大，保留页面提取");
    int smask = 0;
    for (const PageImage& image : page.images()) {
        if (image.xref == xref) {
            smask = image.smask;
            break;
        }
    }
    if (smask != 0 && doc.object_has(smask, "Matte"))
        refuse("图像有预混合蒙版，保留页面可见效果");
    cv::Mat image = doc.decode_image(xref, smask, RECOVERY_PIXEL_LIMIT);
    if (collage(image))
        refuse("原图可能包含多个独立对象，不能自动恢复");

    // Columns along displayed x and rows along displayed y, in the same directions.
    if (quarter)
        cv::transpose(image, image);
    // After the transpose the columns follow c instead of a. A negative coefficient means that the
    // axis runs backwards: with d = -100 and f = 300 the first row lies at y = 300 and the last
    // near 200, so the rows are flipped.
    if ((straight ? m.a : m.c) < 0)
        cv::flip(image, image, 1);
    if ((straight ? m.d : m.b) < 0)
        cv::flip(image, image, 0);

    // Maps the region into pixels of the turned image. For a box from x = 100 to 300 over 1000
    // columns, a region starting at 150.03 gives s0 = 250.15, so column 251 is the first one
    // wholly inside; an end at 250 gives s1 = 750, the exclusive right edge.
    const PdfRect visible = intersect(rect, box);
    const double W = image.cols, H = image.rows;
    const double s0 = (visible.x0 - box.x0) / box.width() * W, t0 = (visible.y0 - box.y0) / box.height() * H;
    const double s1 = (visible.x1 - box.x0) / box.width() * W, t1 = (visible.y1 - box.y0) / box.height() * H;
    // Only whole pixels inside the region, within a ten-thousandth of a pixel.
    const int left = std::max(0, int(std::ceil(s0 - 0.0001))), top = std::max(0, int(std::ceil(t0 - 0.0001)));
    const int right = std::min(image.cols, int(std::floor(s1 + 0.0001)));
    const int bottom = std::min(image.rows, int(std::floor(t1 + 0.0001)));
    if (right <= left || bottom <= top)
        refuse("可见原图区域不足");
    // Points per stored pixel along the image's own columns and rows, whichever way it is turned.
    // 1000 by 1000 pixels shown at 200 by 100 points give 0.2 and 0.1, a ratio of 2: the page
    // squeezed the image. Above 1.02 the record says "restored".
    const double sx = std::hypot(m.a, m.b) / info.width, sy = std::hypot(m.c, m.d) / info.height;
    const double ratio = std::max(sx, sy) / std::min(sx, sy);
    // The whole pixels mapped back to the page, so this can be slightly smaller than the region:
    // column 251 in the example above starts at x = 150.2.
    const PdfRect visible_page{box.x0 + left / W * box.width(), box.y0 + top / H * box.height(),
                               box.x0 + right / W * box.width(), box.y0 + bottom / H * box.height()};
    // The copy lets the full decoded image be freed; a plain sub-rectangle would keep its whole
    // buffer alive.
    cv::Mat kept = image(cv::Rect(left, top, right - left, bottom - top)).clone();

    record["status"] = ratio > 1.02 ? "restored" : "native_ratio";
    record["reason"] = "";
    record["xref"] = xref;
    record["occurrence"] = index;
    record["original_pixels"] = {info.width, info.height};
    record["placement"] = {info.transform.a, info.transform.b, info.transform.c,
                           info.transform.d, info.transform.e, info.transform.f};
    record["page_rotation"] = page.rotation();
    record["page_bbox"] = rect_json(box);
    record["region"] = rect_json(rect);
    // Counted in the turned and flipped image, with right and bottom exclusive, whereas
    // original_pixels holds the stored width and height before any turn.
    record["visible_pixels"] = {left, top, right, bottom};
    record["visible_page_rect"] = rect_json(visible_page);
    record["axis_ratio"] = ratio;
    record["basis"] = RECOVERY_BASIS;
    return {std::move(kept), std::move(record)};
}

// Runs `body`; the ordinary failures (refusals, MuPDF, files, decoding, bad records) come back as their text.
template <class Body>
std::optional<std::string> failure_of(Body&& body)
{
    try {
        body();
    } catch (const Interrupted&) {
        // Listed first and thrown on, so that a cancellation is never recorded as a reason for
        // refusal.
        throw;
    } catch (const UserError& error) {
        return error.what();
    } catch (const model::Json::exception& error) {
        return error.what();
    } catch (const cv::Exception& error) {
        // cv::Exception derives from std::exception directly, so the std::runtime_error clause
        // would miss it. Types not listed, such as std::bad_alloc, pass through to the caller.
        return error.what();
    } catch (const std::runtime_error& error) {
        return error.what();
    } catch (const std::out_of_range& error) {
        return error.what();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return std::nullopt;
}

// A stored value counts as set unless it is null, false, zero or an empty text, list or record.
bool is_set(const model::Json& value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    return !value.empty();
}

// A missing key, a null value and a record that is no object all read as null. The reference
// points into `record`, so it must not be used after that entry is changed or erased.
const model::Json& entry(const model::Json& record, const char* key)
{
    static const model::Json none;
    // The contains() test has to come first: operator[] on a const object requires the key to
    // exist.
    return record.is_object() && record.contains(key) ? record[key] : none;
}

model::Json result(bool changed, std::string message)
{
    return model::Json{{"changed", changed}, {"message", std::move(message)}};
}

// An element that is not a number throws a Json exception, which failure_of in restore_view turns
// into the message.
PdfRect region_of(const model::Json& value)
{
    if (!value.is_array() || value.size() != 4)
        throw UserError("选区记录无效");
    return {value.at(0).get<double>(), value.at(1).get<double>(), value.at(2).get<double>(),
            value.at(3).get<double>()};
}

}  // namespace

// Strings come back as fixed placeholders so that their text cannot pass for operators: `(Q Do)
// Tj` gives `(string)` and `Tj`. Other tokens are views into the scanned bytes, which must outlive
// them. nullopt marks the end.
std::optional<std::string_view> ContentTokens::next()
{
    const std::string_view d = m_data;
    const std::size_t n = d.size();
    std::size_t& i = m_pos;
    if (m_second_angle) {
        m_second_angle = false;
        return "<";
    }
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(d[i]);
        if (is_white(c)) {
            ++i;
        } else if (c == '%') {
            while (i < n && d[i] != '\n' && d[i] != '\r')
                ++i;
        } else if (c == '(') {
            ++i;
            int depth = 1;
            while (i < n && depth != 0) {
                if (d[i] == '\\') {
                    // Skips the escaped byte too, so `\)` does not close the string. This can step
                    // past the end after a trailing backslash; the depth is then still above zero
                    // and the string is refused.
                    i += 2;
                    continue;
                }
                if (d[i] == '(')
                    ++depth;
                else if (d[i] == ')')
                    --depth;
                ++i;
            }
            if (depth != 0)
                throw UserError("PDF文本结构无法核对");
            i = std::min(i, n);
            return "(string)";
        } else if (c == '<' && i + 1 < n && d[i + 1] == '<') {
            // A dictionary's << comes as two < tokens; the second is handed out on the next call.
            i += 2;
            m_second_angle = true;
            return "<";
        } else if (c == '<') {
            const std::size_t end = d.find('>', i + 1);
            if (end == std::string_view::npos)
                throw UserError("PDF文本结构无法核对");
            i = end + 1;
            return "<string>";
        } else if (c == '[' || c == ']' || c == '>') {
            // Each bracket is a token by itself, so a closing `>>` comes as two `>`, matching the
            // two `<` of its opening.
            ++i;
            return d.substr(i - 1, 1);
        } else {
            // The first byte is taken without a test, so a name keeps its slash and even a stray
            // delimiter moves the scan forward.
            const std::size_t start = i++;
            while (i < n && !is_delimiter(static_cast<unsigned char>(d[i])))
                ++i;
            return d.substr(start, i - start);
        }
    }
    return std::nullopt;
}

// Walks the page's content stream as a small graphics state machine and returns one entry per
// `Do`, in stream order, which is what recover matches with the placements. Forms are refused up
// front because the images they paint come from streams not scanned here.
std::vector<ImageOccurrence> occurrence_flags(const PdfPage& page)
{
    if (page.has_forms())
        throw UserError("含嵌套图形，不能确认可见裁剪");
    std::map<std::string, int, std::less<>> resources;
    // Keys carry the slash because name tokens do; the transparent comparator lets a string_view
    // be looked up without building a string.
    for (const PageImage& image : page.images())
        resources["/" + image.name] = image.xref;
    const std::optional<std::string> data = page.content_bytes(CONTENT_SCAN_LIMIT);
    if (!data)
        throw UserError("页面内容过于复杂");

    std::vector<ImageOccurrence> result;
    // What `q` saved: the clipped and effects flags, restored by the matching `Q`. In `q 0 0 9 9
    // re W n /A Do Q /B Do`, A is clipped and B is not.
    std::vector<std::pair<bool, bool>> stack;
    bool clipped = false, effects = false;
    std::optional<std::string_view> last;
    ContentTokens tokens(*data);
    while (const std::optional<std::string_view> token = tokens.next()) {
        const std::string_view t = *token;
        if (t == "q") {
            stack.emplace_back(clipped, effects);
        } else if (t == "Q") {
            if (stack.empty())
                throw UserError("PDF图形状态无法核对");
            std::tie(clipped, effects) = stack.back();
            stack.pop_back();
        } else if (t == "W" || t == "W*") {
            // The clip's shape is not examined: even one larger than the image marks each image up
            // to the enclosing `Q`.
            clipped = true;
        } else if (t == "gs" || t == "BDC" || t == "BMC") {
            // Set by any graphics state dictionary or marked content, whatever it holds. `EMC`
            // does not clear it, only `Q` does, so doubt ends in a refusal.
            effects = true;
        } else if (t == "BI") {
            // Raw image data would follow and be read as tokens, which could fake operators.
            throw UserError("内联图像无法可靠定位");
        } else if (t == "Do") {
            // The operand of `Do` is the token just before it. A name the resources do not list as
            // an image is refused, since leaving it out would shift the later indexes.
            const auto found = last ? resources.find(*last) : resources.end();
            if (found == resources.end())
                throw UserError("图像资源无法核对");
            result.push_back({found->second, clipped, effects});
        }
        last = t;
    }
    if (!stack.empty())
        throw UserError("PDF图形状态未闭合");
    return result;
}

// Shared area in square units. Each side is clamped at zero separately; otherwise two boxes lying
// apart in both directions would multiply two negative extents into a positive area.
double overlap(const PdfRect& a, const PdfRect& b)
{
    return std::max(0.0, std::min(a.x1, b.x1) - std::max(a.x0, b.x0))
           * std::max(0.0, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
}

// Tells whether the picture shows at least two sizeable objects set clearly apart. It works on a
// copy of at most 512 pixels a side: 2000 by 1000 becomes 512 by 256.
bool collage(const cv::Mat& image)
{
    if (image.empty())
        return false;
    cv::Mat small = model::to_rgba(image);
    const int longer = std::max(small.cols, small.rows);
    if (longer > 512) {
        const double f = 512.0 / longer;
        const cv::Size size(small.cols >= small.rows ? 512 : std::max(1, int(std::lround(small.cols * f))),
                            small.rows > small.cols ? 512 : std::max(1, int(std::lround(small.rows * f))));
        small = model::resample(small, size, model::Filter::bicubic);
    }
    cv::Mat mask(small.rows, small.cols, CV_8UC1);
    for (int y = 0; y < small.rows; ++y) {
        const cv::Vec4b* in = small.ptr<cv::Vec4b>(y);
        unsigned char* out = mask.ptr<unsigned char>(y);
        // An object pixel has at least one colour channel below 240 and alpha above 16, so
        // near-white and nearly transparent pixels are background.
        for (int x = 0; x < small.cols; ++x)
            out[x] = std::min({in[x][0], in[x][1], in[x][2]}) < 240 && in[x][3] > 16 ? 1 : 0;
    }
    const int W = small.cols, H = small.rows;
    const int mx = std::max(1, int(std::lround(0.08 * W))), my = std::max(1, int(std::lround(0.08 * H)));
    // The second look cuts 8% off each side, because a frame or border would join everything into
    // one component in the first. 500 by 400 leaves 420 by 336; a very small image leaves nothing
    // and is skipped.
    const cv::Rect regions[] = {{0, 0, W, H}, {mx, my, W - 2 * mx, H - 2 * my}};
    // Grows each object by three pixels a side, so parts up to six background pixels apart count
    // as one.
    const cv::Mat kernel = cv::Mat::ones(7, 7, CV_8UC1);
    for (const cv::Rect& r : regions) {
        if (r.width <= 0 || r.height <= 0)
            continue;
        // A copy, so that the dilation sees background, not the mask's own pixels, beyond the region.
        cv::Mat joined;
        cv::dilate(mask(r).clone(), joined, kernel);
        cv::Mat labels, stats, centroids;
        const int count = cv::connectedComponentsWithStats(joined, labels, stats, centroids);
        std::vector<int> boxes;
        // Label 0 is the background. A component must cover more than 3.5% of the region after
        // dilation, about 4,588 pixels of 512 by 256, so specks and small captions are not
        // objects.
        for (int label = 1; label < count; ++label)
            if (stats.at<int>(label, cv::CC_STAT_AREA) > 0.035 * double(r.width) * r.height)
                boxes.push_back(label);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                const int* a = stats.ptr<int>(boxes[i]);
                const int* b = stats.ptr<int>(boxes[j]);
                // The later left edge minus the earlier right edge, negative when the two overlap.
                // Boxes spanning 0 to 200 and 260 to 400 give 60, above the limit of 40.96 for a
                // width of 512. A gap along one axis is enough.
                const int gapx = std::max(a[cv::CC_STAT_LEFT], b[cv::CC_STAT_LEFT])
                                 - std::min(a[cv::CC_STAT_LEFT] + a[cv::CC_STAT_WIDTH],
                                            b[cv::CC_STAT_LEFT] + b[cv::CC_STAT_WIDTH]);
                const int gapy = std::max(a[cv::CC_STAT_TOP], b[cv::CC_STAT_TOP])
                                 - std::min(a[cv::CC_STAT_TOP] + a[cv::CC_STAT_HEIGHT],
                                            b[cv::CC_STAT_TOP] + b[cv::CC_STAT_HEIGHT]);
                if (gapx > 0.08 * r.width || gapy > 0.08 * r.height)
                    return true;
            }
        }
    }
    return false;
}

Recovery recover_region(const PdfPage& page, const PdfRect& rect, const PageStop& stop)
{
    model::Json record = {{"schema", 1}, {"status", "unavailable"}, {"reason", UNAVAILABLE}};
    Recovery recovered;
    const std::optional<std::string> failure = failure_of([&] {
        // The cast gives null both without a remote and for one that offers no recovery; the page
        // is then read here. `record` is passed by value, so after a refusal it still holds the
        // "unavailable" status to return.
        if (auto* remote = dynamic_cast<RemoteRecovery*>(page.document().remote()))
            recovered = remote->recover(page.index(), rect, stop);
        else
            recovered = recover(page, rect, record, stop);
    });
    if (failure) {
        record["reason"] = *failure;
        return {std::nullopt, std::move(record)};
    }
    return recovered;
}

// The checks run from stored facts to the file itself, and each refusal returns changed = false
// with a sentence. The scale fields are rewritten only after the new image has been appended.
model::Json restore_view(const model::Project& project, model::View& view, const Cancel& cancel)
{
    const model::Json& meta = view.meta;
    constexpr const char* EDITED = "此图已有裁剪、旋转或图像编辑；为保留编辑，未自动替换。";
    bool user_steps = false;
    // Steps made by this recovery itself do not count as the user's; any other step, or one
    // without a readable "op", does.
    for (const model::Json& step : model::steps(view))
        if (!step.is_object() || !step.contains("op") || step["op"] != OP)
            user_steps = true;
    if (view.angle != 0 || view.crop || view.repair || is_set(entry(meta, "perspective")) || user_steps)
        return result(false, EDITED);
    const model::Json& recovery = entry(meta, "pdf_recovery");
    if (!recovery.is_null() && !recovery.is_object())
        throw ProgrammingError("restore_view: pdf_recovery is no record");
    // A record with another status, such as "unavailable", does not stop here, so a refused view
    // can be tried again.
    const model::Json& status = entry(recovery, "status");
    if (status == "restored" || status == "native_ratio")
        return result(false, "此视图已保留内嵌原图比例，无需重复修复。");
    if (view.kind != "pdf" || !is_set(entry(meta, "region_pdf")))
        return result(false, "缺少可靠的 PDF 原图对应信息，无法自动恢复。");
    if (model::has_edits(view))
        return result(false, EDITED);
    const model::Json& native = entry(meta, "native");
    if (!native.is_string() || native.get<std::string>().empty() || !fs::is_regular_file(native.get<std::string>()))
        return result(false, "原 PDF 无法读取，无法自动恢复。");

    Recovery recovered;
    std::string source_hash;
    const std::optional<std::string> failure = failure_of([&] {
        const fs::path file = native.get<std::string>();
        source_hash = model::fingerprint(file);
        // A view without a stored fingerprint is not refused here; the pixel comparison below
        // still has to succeed.
        const model::Json& stored = entry(meta, "pdf_source_sha256");
        if (!stored.is_null() && stored != source_hash)
            throw UserError("原 PDF 已变化，不能确认对应关系");
        const PdfDocument doc(file);
        const model::Json& page_index = entry(meta, "page");
        if (!page_index.is_number_integer())
            throw UserError("视图缺少PDF页码记录");
        const PdfPage page = doc.page(page_index.get<int>());
        const PdfRect rect = region_of(meta["region_pdf"]);
        // A missing or unreadable scale becomes 0 and falls into the refusal below.
        const double scale = model::json_real(entry(meta, "render_scale")).value_or(0.0);
        if (!std::isfinite(scale) || scale <= 0)
            throw UserError("缺少原始提取比例");
        const PageStop stop{.cancel = cancel, .cancelled = "已取消恢复原图"};
        const cv::Mat rendered = page.render(scale, rect, stop).rgba;
        const cv::Mat old = model::read_rgba(view.image);
        // Proves that file, page, region and scale are those the view came from: one channel
        // differing by 1 is enough to refuse. The sizes are compared first because cv::norm throws
        // on unequal ones.
        if (old.size() != rendered.size() || cv::norm(old, rendered, cv::NORM_INF) != 0)
            throw UserError("现有图像与原 PDF 提取结果不一致，保留当前图像");
        recovered = recover_region(page, rect, stop);
        // recover_region reports a refusal through an empty image, not an exception, so the body
        // ends normally here and the reason is read from the record afterwards.
        if (!recovered.image)
            return;
        const model::Json details = {{"source_sha256", source_hash}, {"recovery", recovered.record}};
        model::append_edit(project, view, *recovered.image, *recovered.image, std::string(OP), details);
    });
    if (failure)
        return result(false, *failure + "；未修复。");
    if (!recovered.image)
        return result(false, recovered.record["reason"].get<std::string>() + "；未修复。");

    view.meta["pdf_recovery"] = recovered.record;
    view.meta["pdf_source_sha256"] = source_hash;
    view.meta["raster_scale_limit"] = 1.0;
    view.meta["render_scale"] = 1.0;
    // Scales measured on the replaced picture do not fit the new pixels, so they are dropped along
    // with px_per_unit and its key.
    for (const char* key : {"scale_before", "scale_review", "scale_ui_state"})
        view.meta.erase(key);
    view.px_per_unit.reset();
    view.scale_key.clear();
    view.scale_basis = "已恢复内嵌原图比例；共同尺度仍需等比校正";
    return result(true, "已按 PDF 内嵌原图恢复“" + view.name + "”比例；共同尺度仍需核对，未验证真实几何。");
}

}  // namespace korvex::sources
