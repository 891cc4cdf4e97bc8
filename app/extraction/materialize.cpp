/*
 * Turns enabled regions of extraction plans into separate views, then puts those views into a
 * project. materialize_plans takes the regions one at a time through make_view, which gets pixels
 * from an earlier edit, a fresh render or a crop of the page, masks them and records where they
 * came from. Regions are measured in analysis pixels and cuts in source pixels, with source_box
 * leading from one to the other. All regions share one WrittenFiles, so a failure or cancellation
 * at any region undoes the files of the earlier ones too. The project's view list stays untouched
 * until commit_extraction is called with the finished result.
 */
#include "app/extraction/materialize.h"

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/region_masks.h"
#include "app/model/design_state.h"
#include "app/model/edit_history.h"
#include "app/model/ids.h"
#include "app/model/image_backgrounds.h"
#include "app/model/image_codec.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/sources/cad_lines.h"
#include "app/sources/readers.h"
#include "platform/errors.h"
#include "platform/path_text.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <span>

namespace korvex::extraction {

namespace fs = std::filesystem;

namespace {

inline constexpr const char* NO_RANGE = "请至少保留一个提取范围";
inline constexpr const char* TOO_SMALL = "提取范围过小，请重新框选";
inline constexpr const char* NOTHING_KEPT = "提取范围中没有保留的产品像素，请调整范围或使用恢复画笔";
// Also serves as a marker: apply_naming falls back to the page's name only while the view still
// carries this text.
inline constexpr const char* UNCHECKED_NAME = "待核对视图";

// True when a region can be rendered afresh from the PDF or DXF. A mask, repair, perspective or
// earlier region_pdf changes what the page shows or covers, and a fresh render of the plain page
// would lose that, so such pages are cropped as pixels instead.
bool native_page(const model::View& page)
{
    return (page.kind == "pdf" || page.kind == "dxf") && !model::is_true(model::record_entry(page.meta, "region_pdf")) && !page.mask &&
           !page.repair && !model::is_true(model::record_entry(page.meta, "perspective"));
}

std::array<double, 4> as_double(const Box& box)
{
    return {double(box[0]), double(box[1]), double(box[2]), double(box[3])};
}

// The files one call wrote, removed again when the call fails: a failed extraction leaves the work folder as
// it found it.
class WrittenFiles {
public:
    explicit WrittenFiles(const model::Project& project) : m_project(project) {}
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    // Runs on normal return and on exceptions alike; without keep() the noted files go. Paths
    // whose parent is not exactly the work folder are left alone, and the error_code overload
    // keeps a failed removal from throwing out of the destructor.
    ~WrittenFiles()
    {
        if (m_kept)
            return;
        for (const std::string& path : m_paths) {
            std::error_code ec;
            if (fs::path(path).parent_path() == m_project.work)
                fs::remove(path, ec);
        }
    }

    std::string png(const cv::Mat& image)
    {
        std::string path = m_project.png(image);
        m_paths.push_back(path);
        return path;
    }
    // Registers a file some other function wrote. Null, non-string and empty values are ignored,
    // so optional metadata entries can be passed straight in.
    void note(const model::Json& path)
    {
        if (path.is_string() && !path.get_ref<const std::string&>().empty())
            m_paths.push_back(path.get<std::string>());
    }
    void keep() { m_kept = true; }

private:
    const model::Project& m_project;
    std::vector<std::string> m_paths;
    bool m_kept = false;
};

// Returns a deep copy, so later alpha changes do not reach the page's pixels. A box that loses
// width or height when fitted to the image counts as a programming error, because the callers have
// already clamped it to the size they expect.
cv::Mat cut(const cv::Mat& image, const Box& box, const char* what)
{
    const cv::Rect rect = box_region(box, image.size());
    if (rect.width != box[2] - box[0] || rect.height != box[3] - box[1])
        throw ProgrammingError(std::string("materialize_plans: source box outside the ") + what);
    return image(rect).clone();
}

// Overwrites channel 3 in place; the mask needs one channel and the same size and depth as the
// picture.
void set_alpha(cv::Mat& rgba, const cv::Mat& mask)
{
    cv::insertChannel(mask, rgba, 3);
}

// A view cut from a page with one region only is named after the standard name its file carries.
void apply_naming(model::View& view, const model::View& page)
{
    const std::string stem = platform::readable_name(fs::path(page.source).stem().native());
    std::vector<std::string_view> names(model::STANDARD.begin(), model::STANDARD.end());
    // Longest first, so a standard name contained in a longer one cannot win over it; the stable
    // sort keeps the STANDARD order among equal lengths.
    std::stable_sort(names.begin(), names.end(), [](auto a, auto b) { return a.size() > b.size(); });
    for (std::string_view name : names)
        if (stem.find(name) != std::string::npos) {
            // This one name is too general to tell views apart, so the whole file stem is used
            // instead.
            view.name = name == "立体图" ? stem : std::string(name);
            return;
        }
    if (view.name == UNCHECKED_NAME &&
        std::find(model::STANDARD.begin(), model::STANDARD.end(), page.name) != model::STANDARD.end())
        view.name = page.name;
}

// Joins the view's own warnings, the plan's and the fixed reminder, keeping the first of any
// repeated text and the order of appearance.
void merge_warnings(model::View& view, const std::vector<std::string>& more)
{
    std::vector<std::string> all = view.warnings;
    all.insert(all.end(), more.begin(), more.end());
    all.emplace_back(EXTRACTION_REMINDER);
    std::vector<std::string> unique;
    for (std::string& text : all)
        if (std::find(unique.begin(), unique.end(), text) == unique.end())
            unique.push_back(std::move(text));
    view.warnings = std::move(unique);
}

// The analysis-pixel box of the page rectangle an embedded picture covers, when the re-render took it.
std::optional<Box> recovered_box(const model::View& made, const model::View& page, cv::Size sample)
{
    // Other statuses give no box, and the caller then keeps the region's own. The page size scales
    // the rectangle: on a page 600 wide sampled at 1200 pixels, an edge at 150 lands at 150 / 600
    // * 1200 = 300.
    const model::Json& recovery = model::record_entry(made.meta, "pdf_recovery");
    const model::Json& status = model::record_entry(recovery, "status");
    if (!status.is_string() || (status != "restored" && status != "native_ratio"))
        return std::nullopt;
    const model::Json& rect = recovery.at("visible_page_rect");
    const model::Json& size = page.meta.at("page_size");
    const double pw = size.at(0).get<double>(), ph = size.at(1).get<double>();
    return clamp_box({rect.at(0).get<double>() / pw * sample.width, rect.at(1).get<double>() / ph * sample.height,
                      rect.at(2).get<double>() / pw * sample.width, rect.at(3).get<double>() / ph * sample.height},
                     sample);
}

struct Made {
    model::View view;
    cv::Mat image;  // RGBA region pixels; alpha becomes the region mask
};

Made make_view(const model::Project& project, const ExtractionPlan& plan, const Region& region, WrittenFiles& files,
               const Cancel& check)
{
    const cv::Size sample = plan.sample.size();
    const Box abox = clamp_box(as_double(region.box), sample);
    // Measured after clamping, so a region hanging over the page edge counts by what remains
    // inside; 2 pixels across is refused, 3 is accepted.
    if (abox[2] - abox[0] < 3 || abox[3] - abox[1] < 3)
        throw UserError(TOO_SMALL);
    const Box sbox = source_box(abox, sample, plan.original_size);
    const model::View& page = plan.view;
    const double straighten = plan.straightening();
    // Must describe the area made.image really covers, in analysis pixels. It differs from the
    // region's box when the render took a whole embedded picture.
    Box mask_box = abox;
    Made made;
    cv::Mat restore;
    const bool edit = plan.edit_parent.has_value();
    if (edit) {
        made.view = *plan.edit_parent;
        made.view.uid = model::token();
        made.image = cut(model::to_rgba(plan.edit_current), sbox, "edited image");
        restore = cut(model::to_rgba(plan.edit_restore), sbox, "restore image");
    } else if (native_page(page)) {
        made.view = sources::pdf_region(project, page, as_double(sbox), check, ANALYSIS_CANCELLED);
        files.note(made.view.image);
        // A base image shared with the page must survive a failure, so it is noted for removal
        // only when the render brought a different one.
        if (made.view.meta.contains("cad_base_image") &&
            made.view.meta["cad_base_image"] != model::record_entry(page.meta, "cad_base_image"))
            files.note(made.view.meta["cad_base_image"]);
        made.image = model::read_rgba(made.view.image);
        if (const std::optional<Box> recovered = recovered_box(made.view, page, sample))
            mask_box = *recovered;
    } else {
        made.image = cut(model::source_image(page), sbox, "page image");
        made.view = page;
        made.view.uid = model::token();
        if (page.kind == "dxf" && model::is_true(model::record_entry(page.meta, "native_dxf"))) {
            // These entries describe the whole page's base image and would not fit the crop. If no
            // cropped recipe can be made, the page's recipe goes too and the view lives on its
            // pixels alone.
            for (const char* key : {"cad_base_image", "cad_base_native", "cad_base_width"})
                made.view.meta.erase(key);
            try {
                made.view.meta["cad_raster"] = sources::cropped_recipe(page, as_double(sbox), project);
            } catch (const UserError&) {
                made.view.meta.erase("cad_raster");
            }
        }
        // The view began as a copy of the page, so its image, repair, crop and mask are all
        // replaced here; left alone they would still refer to the full page.
        made.view.image = files.png(cut(model::source_image(page, false), sbox, "page image"));
        made.view.repair = page.repair ? std::optional(files.png(made.image)) : std::nullopt;
        made.view.crop = std::nullopt;
        made.view.mask = std::nullopt;
        const model::Json& region_pdf = model::record_entry(page.meta, "region_pdf");
        if (region_pdf.is_array() && region_pdf.size() == 4) {
            const double ow = plan.original_size.width, oh = plan.original_size.height;
            const double rx0 = region_pdf[0].get<double>(), ry0 = region_pdf[1].get<double>();
            const double rx1 = region_pdf[2].get<double>(), ry1 = region_pdf[3].get<double>();
            // Narrows the page's PDF rectangle in proportion to the cut. With x from 100 to 500
            // and a picture 2000 pixels wide, a cut starting at pixel 500 begins at 100 + 500 /
            // 2000 * 400 = 200.
            made.view.meta["region_pdf"] = {rx0 + sbox[0] / ow * (rx1 - rx0), ry0 + sbox[1] / oh * (ry1 - ry0),
                                            rx0 + sbox[2] / ow * (rx1 - rx0), ry0 + sbox[3] / oh * (ry1 - ry0)};
        }
        if (page.mask) {
            const cv::Mat old = model::read_grey(*page.mask);
            if (old.size() != model::image_file_size(page.image))
                throw UserError("背景处理与当前图片尺寸不一致");
            cv::Mat alpha;
            cv::extractChannel(made.image, alpha, 3);
            // The smaller value wins, so a pixel already cleared by either the picture's alpha or
            // the page's mask stays cleared when the region mask is worked out.
            set_alpha(made.image, cv::min(alpha, cut(old, sbox, "page mask")));
        }
    }

    cv::Mat mask = mask_for_region(plan, made.image, as_double(mask_box));
    // The call comes before the edit test because it must run for edits as well, whose pixels are
    // stored further down. Other views need a new repair file, since their image file was written
    // earlier.
    if (settle_paper_colors(plan, made.image, mask, as_double(mask_box)) && !edit)
        made.view.repair = files.png(made.image);
    // A view that keeps its paper shows it into the corners any turn uncovers, now or later.
    const std::optional<model::Rgb> paper = plan.paper_color(abox);
    // The copied metadata may hold a colour from the page or parent edit, hence the erase when
    // this region has none.
    if (paper)
        made.view.meta["paper_color"] = {paper->r, paper->g, paper->b};
    else
        made.view.meta.erase("paper_color");
    if (edit) {
        set_alpha(made.image, mask);
        // An edit gets its turn baked into both stored pictures, which keeps them aligned; the
        // other branch leaves the pixels unturned and adds the turn to the view's angle.
        const model::Json step = model::append_edit(project, made.view, model::rotate(made.image, straighten, paper),
                                                    model::rotate(restore, straighten, paper), "自动提取视图",
                                                    model::Json{{"box", sbox}});
        files.note(step["image"]);
        files.note(step["restore"]);
    } else {
        made.view.mask = files.png(mask);
        made.view.crop = std::nullopt;
        made.view.angle = page.angle + straighten;
        const model::Json& perspective = model::record_entry(page.meta, "perspective");
        if (perspective.is_object() && !perspective.empty()) {
            model::Json moved = perspective;
            if (moved.contains("points") && moved["points"].is_array())
                for (model::Json& point : moved["points"])
                    point = {point.at(0).get<double>() - sbox[0], point.at(1).get<double>() - sbox[1]};
            made.view.meta["perspective"] = moved;
        }
    }
    made.view.selected = true;
    made.view.confirmed = false;
    made.view.direction_confirmed = false;
    made.view.name = UNCHECKED_NAME;
    // With several enabled regions the file's name cannot say which view is which, so they keep
    // the unchecked name.
    if (std::count_if(plan.regions.begin(), plan.regions.end(), [](const Region& r) { return r.enabled; }) == 1)
        apply_naming(made.view, page);

    model::Json record = plan.record();
    record["原图范围_px"] = sbox;
    record["分析范围"] = abox;
    record["需核对"] = region.uncertain || !plan.uncertain_boxes.empty();
    made.view.meta["source_only"] = false;
    made.view.meta["extraction"] = std::move(record);
    made.view.meta["extraction_source_uid"] = page.uid;
    merge_warnings(made.view, plan.warnings);

    // Applied this late because the repair files above are written with the picture's own alpha,
    // the mask being stored separately. The bounding-box call is made just for its exception,
    // which is nested under a message the user can act on.
    set_alpha(made.image, mask);
    try {
        model::content_bbox(made.image);
    } catch (const UserError&) {
        std::throw_with_nested(UserError(NOTHING_KEPT));
    }
    return made;
}

}  // namespace

// Scales each axis by itself: from 1000 x 800 to 3000 x 2400, the box (10, 20, 110, 220) becomes
// (30, 60, 330, 660). The analysis size must not be zero.
Box source_box(const Box& analysis_box, cv::Size analysis, cv::Size original)
{
    const double fx = double(original.width) / analysis.width, fy = double(original.height) / analysis.height;
    return clamp_box({analysis_box[0] * fx, analysis_box[1] * fy, analysis_box[2] * fx, analysis_box[3] * fy},
                     original);
}

ExtractionResult materialize_plans(const model::Project& project, const std::vector<ExtractionPlan>& plans,
                                   const Progress& progress, const Cancel& check)
{
    // Holds pointers into the caller's plans, which must stay unchanged during the call. Gathering
    // first gives progress its total and refuses an empty choice before any file is written.
    std::vector<std::pair<const ExtractionPlan*, const Region*>> work;
    for (const ExtractionPlan& plan : plans)
        if (plan.enabled)
            for (const Region& region : plan.regions)
                if (region.enabled)
                    work.emplace_back(&plan, &region);
    if (work.empty())
        throw UserError(NO_RANGE);
    WrittenFiles files(project);
    ExtractionResult result;
    const int total = int(work.size());
    for (int index = 0; index < total; ++index) {
        cancelled(check);
        const auto [plan, region] = work[std::size_t(index)];
        result.views.push_back(make_view(project, *plan, *region, files, check).view);
        result.source_uids.insert(plan->view.uid);
        progress(index + 1, total, "生成提取视图 " + std::to_string(index + 1));
    }
    // Last chance to cancel: after keep() the files stay, and the caller owns the result.
    cancelled(check);
    files.keep();
    return result;
}

std::vector<model::View> commit_extraction(model::Project& project, ExtractionResult result)
{
    project.checkpoint();
    // Called while the project still lists just its earlier views, before the new ones are
    // appended and the source pages deselected.
    model::inherit_backgrounds(project, std::span<model::View>(result.views));
    for (model::View& view : project.views)
        if (result.source_uids.contains(view.uid)) {
            view.selected = false;
            view.meta["source_only"] = true;
        }
    // Copies go into the project and the originals are returned, so later changes to the returned
    // list do not alter the project's entries.
    for (const model::View& view : result.views)
        project.views.push_back(view);
    return std::move(result.views);
}

}  // namespace korvex::extraction
