/*
 * Runs the whole export as one sequence: check the settings and selection, plan the names, render
 * and write the images, write the Word documents, pack the archive, publish. Everything is built
 * in a staging folder inside the destination and appears under its final name only through the
 * renames at the end. Errors and cancellation both travel as exceptions, so a single catch block
 * does the cleaning up. Each image is read back from disk after writing, to check its size and
 * resolution and to measure its margins.
 */
#include "app/output/export_project.h"

#include "app/model/backgrounds.h"
#include "app/model/brief_clauses.h"
#include "app/model/designs.h"
#include "app/model/export_padding.h"
#include "app/model/export_selection.h"
#include "app/model/ids.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/settings.h"
#include "app/model/text.h"
#include "app/model/unified_canvas.h"
#include "app/output/jpeg_file.h"
#include "app/output/output_render.h"
#include "app/output/word_document.h"
#include "app/output/word_template.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace korvex::output {

namespace fs = std::filesystem;

namespace {

constexpr const char* CANCELLED = "已取消导出";
// Measured on 50 exported views: level 6 makes the archive a quarter smaller than level 1 for under half a
// second more, next to a render stage of many seconds; level 9 gains nothing over 6.
constexpr int DEFLATE_LEVEL = 6;
// A written image's margin may differ this much from the configured one before the export notes it.
constexpr int MARGIN_TOLERANCE = 2;

// Turns a cancel request into an exception, so cancelling takes the same cleanup path as a
// failure. It works only where it is called, between steps, and does not interrupt a running one.
void check_cancel(const Cancel& cancel)
{
    if (cancel())
        throw Interrupted(CANCELLED);
}

// Takes a file or a whole folder. Errors are swallowed because this also runs inside a catch
// block, where a second exception would replace the one being reported.
void remove_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Leaves the archive to its owner, which discards it once.
[[noreturn]] void zip_failure(zip_t* archive, const fs::path& path)
{
    // The text belongs to the archive, so it is copied before unwinding lets the owner discard it.
    // Without an archive the message has no reason in brackets.
    const std::string reason = archive ? zip_strerror(archive) : "";
    throw UserError("无法写入压缩包：" + path.filename().string() + (reason.empty() ? "" : "（" + reason + "）"));
}

// The review note for one written image, or none when its margins agree with the configured one within 2 px.
// On the unified canvas the content is centred, so only a side narrower than the canvas's minimum margin counts.
std::optional<std::string> margin_note(const fs::path& written, const std::string& key, int margin, bool centred,
                                       const std::string& name)
{
    // Measures the file as written, not the image in memory, so whatever the JPEG compression does
    // to the edges is included.
    const std::optional<std::array<int, 4>> seen = model::observed_margins(model::read_rgba(written), key);
    if (!seen)
        return "“" + name + "”导出后的图片中未检测到产品内容，请核对。";
    // With a margin of 10, a plain image passes with sides from 8 to 12 and is noted at 7 or 13.
    // Centred content passes at 8 or at 40 and is noted at 7.
    const bool off = std::any_of(seen->begin(), seen->end(), [&](int side) {
        return centred ? side < margin - MARGIN_TOLERANCE : std::abs(side - margin) > MARGIN_TOLERANCE;
    });
    if (!off)
        return std::nullopt;
    return "“" + name + "”导出后的四边留白为左" + std::to_string((*seen)[0]) + "、上" + std::to_string((*seen)[1]) +
           "、右" + std::to_string((*seen)[2]) + "、下" + std::to_string((*seen)[3]) + " px，与设置的" +
           std::to_string(margin) + " px不符，请核对。";
}

}  // namespace

void write_zip(const fs::path& path, const fs::path& files, const Cancel& cancel)
{
    int error = 0;
    // ZIP_EXCL makes the call fail when the file already exists, so an existing archive is never
    // extended.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive)
        zip_failure(nullptr, path);
    // Every failure below discards the archive here, once; a successful zip_close has freed it already.
    std::unique_ptr<zip_t, decltype(&zip_discard)> owned(archive, zip_discard);
    for (const fs::directory_entry& entry : fs::directory_iterator(files)) {
        check_cancel(cancel);
        // libzip only records the source here and reads the file during zip_close, so the files
        // must stay in place until then.
        zip_source_t* source = zip_source_file(archive, entry.path().c_str(), 0, -1);
        if (!source)
            zip_failure(archive, path);
        const std::string name = entry.path().filename().string();
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // The archive takes over the source only when the add succeeds; after a failure it still
        // has to be freed here.
        if (index < 0) {
            zip_source_free(source);
            zip_failure(archive, path);
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, DEFLATE_LEVEL) < 0)
            zip_failure(archive, path);
    }
    // The last chance to cancel: zip_close does the compressing and writing without asking
    // `cancel`.
    check_cancel(cancel);
    // A failed close leaves the archive open, so `owned` still discards it. After a successful
    // close it is gone, and release() below prevents a second free.
    if (zip_close(archive) < 0)
        zip_failure(archive, path);
    owned.release();
}

model::Json export_report(const ExportResult& result)
{
    model::Json notes = model::Json::object();
    for (const auto& [uid, note] : result.review_notes) {
        // A new uid starts as null and becomes a list, so several notes for one view are collected
        // in order. Without notes, "warnings" is an empty object.
        model::Json& list = notes[uid];
        if (list.is_null())
            list = model::Json::array();
        list.push_back(note);
    }
    return model::Json{{"folder", result.folder.string()},
                       {"archive", result.archive ? model::Json(result.archive->string()) : model::Json()},
                       {"warnings", std::move(notes)}};
}

// At 300 dpi, 1181 × 1772 pixels are 283.44 × 425.28 points: the page stays A4, with the picture
// at left 155.918 and bottom 220.305. At 72 dpi, 1500 × 2000 pixels need a page of 1548 × 2080,
// which leaves 24 points at each side, 52 below and 28 above.
std::pair<std::array<double, 2>, std::array<double, 4>> figure_page(cv::Size size, double dpi)
{
    const double pw = size.width * 72.0 / dpi;
    const double ph = size.height * 72.0 / dpi;
    const double page_w = std::max(595.276, pw + 48);
    const double page_h = std::max(841.89, ph + 80);
    return {{page_w, page_h}, {(page_w - pw) / 2, (page_h - ph) / 2 + 12, pw, ph}};
}

ExportResult export_project(const model::Project& project, const fs::path& destination, const Progress& progress,
                            const Cancel& cancel, const std::optional<ExportOptions>& export_options)
{
    const model::Settings& settings = project.settings;
    // Checks: nothing is created yet.
    const std::set<std::string> outputs = output_choices(model::normalize_outputs(settings.outputs));
    const bool brief_chosen = outputs.count("brief") > 0;
    const bool layout_chosen = outputs.count("layout") > 0;
    const bool jpg_chosen = outputs.count("jpg") > 0;
    const bool zip_chosen = outputs.count("zip") > 0;
    const model::Json canvas = model::clean_canvas(settings.canvas);
    const bool canvas_on = canvas["enabled"].get<bool>();
    model::CanvasPixels canvas_size;
    // Filled only with the canvas on; every later use of canvas_size depends on canvas_on too.
    if (canvas_on)
        canvas_size = model::canvas_pixels(settings);
    // The lower dpi limit also keeps the divisions by dpi in figure_page away from zero.
    if (settings.dpi < 72 || settings.dpi > 1200 || settings.margin() < 0 || settings.margin() > 30 ||
        settings.width < 100 || settings.width > model::MAX_WIDTH || settings.height < 100 ||
        settings.height > model::MAX_HEIGHT)
        throw UserError("出图参数无效：宽为100～1500 px，高为100～2000 px，四边留白为0～30 px。");
    const std::vector<const model::View*> views = model::export_views(project);
    const model::Validation checks = model::validation(project, views);
    if (!checks.errors.empty()) {
        std::string text;
        for (const std::string& error : checks.errors)
            text += (text.empty() ? "" : "\n") + error;
        throw UserError(text);
    }
    if (views.empty())
        throw UserError("请至少选择一张视图");
    if (!jpg_chosen && !brief_chosen && !layout_chosen)
        throw UserError("至少选择外观专利申请图片或Word简要说明中的一项。");
    // Checked before any rendering, so an unusable template stops the export while nothing has
    // been created.
    if (brief_chosen || layout_chosen)
        validate_template();

    // Planning.
    model::Json brief = model::export_brief(project, views);
    // A missing name, or one that is not a string, counts as empty; automatic_product_name then
    // decides what goes into the brief.
    const std::string brief_name =
        brief.contains("product_name") && brief["product_name"].is_string() ? brief["product_name"].get<std::string>()
                                                                             : std::string();
    brief["product_name"] = automatic_product_name(project, views, brief_name);
    const ExportOptions options = export_options.value_or(ExportOptions{});
    // All names are fixed once, here; the steps below take them from the plan and do not work them
    // out again.
    const NamePlan plan = plan_names(options, context_for(project, views), destination,
                                     std::vector<std::string>(outputs.begin(), outputs.end()),
                                     image_names(project, views));
    check_cancel(cancel);

    // Staging.
    fs::create_directories(destination);
    // Staging lies inside the destination so that publishing is a rename within one file system,
    // not a copy that could stop halfway.
    const fs::path staging = platform::make_temp_folder(".korvex-export-", destination);
    std::optional<fs::path> published;
    try {
        // This subfolder itself becomes the published folder. The archive is built beside it, so
        // it does not end up packing itself.
        const fs::path files = staging / "files";
        fs::create_directory(files);
        // The layout document needs the rendered images even when no JPEG output was chosen; they
        // are removed again further down. A brief on its own renders nothing.
        const bool images = jpg_chosen || layout_chosen;
        const std::vector<const model::View*> image_views = images ? views : std::vector<const model::View*>{};
        const OutputLayout layout =
            image_views.empty() ? OutputLayout{} : prepare_output(project, image_views, settings, progress, cancel);
        // names[i] fits image_views[i] because image_views is either empty or the full `views` in
        // the same order.
        const std::vector<std::string> names = image_names(project, views);
        const int n = int(views.size());
        std::vector<WordFigure> figures;
        std::vector<std::pair<std::string, std::string>> review_notes;
        for (std::size_t i = 0; i < image_views.size(); ++i) {
            const model::View& view = *image_views[i];
            check_cancel(cancel);
            cv::Mat image = render_output(view, settings, entry_of(layout, view.uid));
            const fs::path path = files / names[i];
            write_jpeg(image, path, settings.quality, settings.dpi);
            const JpegHeader header = read_jpeg_header(path);
            // On the canvas every image must have exactly the canvas size. Otherwise it must match
            // the rendered image and also stay within the configured width and height.
            const cv::Size expected = canvas_on ? cv::Size(canvas_size.width, canvas_size.height) : image.size();
            if (header.width != expected.width || header.height != expected.height ||
                (!canvas_on && (header.width > settings.width || header.height > settings.height)))
                throw UserError("导出尺寸与设置不符");
            // The resolution read back may be a fraction, so it is rounded before the comparison:
            // 299.72 counts as 300.
            if (model::round_half_even(header.dpi.first) != settings.dpi ||
                model::round_half_even(header.dpi.second) != settings.dpi)
                throw UserError("图片分辨率写入异常");
            const std::string name = model::view_name(project, view);
            const OutputEntry& entry = entry_of(layout, view.uid);
            // entry.canvas is dereferenced only with the canvas on. Otherwise the colour key for
            // finding the content comes from the view, the settings and the rendered image.
            const std::optional<std::string> note =
                canvas_on ? margin_note(path, color_key(entry.canvas->color), canvas_size.margin, true, name)
                          : margin_note(path, margin_key(view, settings, image), settings.margin(), false, name);
            if (note)
                review_notes.emplace_back(view.uid, *note);
            const auto [page, placement] = figure_page(image.size(), settings.dpi);
            // Only the path is kept, not the pixels, so the image files must exist until the Word
            // documents are written.
            figures.push_back(WordFigure{path, name, page, placement});
            image.release();
            // The loop reports the second half of 2n steps; the first half is left to
            // prepare_output, which gets the same callback. With 10 views it runs from 11 to 20 of
            // 20.
            progress(n + int(i) + 1, 2 * n, "导出 " + view.name);
        }

        // Documents.
        const bool merged = brief_chosen && layout_chosen && options.merge_documents;
        if (brief_chosen)
            write_word(files / plan.brief, brief, merged ? figures : std::vector<WordFigure>{},
                       WordOptions{.extra_clauses = model::extra_clauses(project, views)});
        if (layout_chosen && !merged)
            write_view_layout(files / plan.layout, figures);
        check_cancel(cancel);

        // Pruning and archive.
        if (!jpg_chosen)
            for (const fs::directory_entry& entry : fs::directory_iterator(files))
                if (fold_case(entry.path().extension().string()) != ".docx")
                    fs::remove(entry.path());
        if (zip_chosen)
            write_zip(staging / plan.zip, files, cancel);
        check_cancel(cancel);

        // Publishing: the plan chose free names; an entry may have appeared since.
        const fs::path final_folder = destination / plan.folder;
        const fs::path final_archive = destination / plan.zip;
        // Names are compared in folded form, so an entry that differs from the planned name only
        // in case also counts as taken. The renames below still refuse to replace anything that
        // appears after this look.
        const std::set<std::string> entries = folded_entries(destination);
        if (entries.count(fold_case(plan.folder)) || (zip_chosen && entries.count(fold_case(plan.zip))))
            throw UserError("导出名称已被占用，请重新导出。");
        if (!platform::rename_no_replace(files, final_folder))
            throw UserError("导出名称已被占用，请重新导出。");
        // Set directly after the rename: if publishing the archive fails, the catch block must
        // also remove the folder that is already visible.
        published = final_folder;
        std::optional<fs::path> archive;
        if (zip_chosen) {
            if (!platform::rename_no_replace(staging / plan.zip, final_archive))
                throw UserError("导出名称已被占用，请重新导出。");
            archive = final_archive;
        }
        // By now the results have been moved out of staging. A failure to delete the rest is
        // ignored and does not undo a finished export.
        remove_quietly(staging);
        return {final_folder, archive, std::move(review_notes)};
    } catch (...) {
        // The published folder is no longer part of staging, so it needs its own removal. The bare
        // throw then passes the original exception on unchanged, cancellation included.
        if (published)
            remove_quietly(*published);
        remove_quietly(staging);
        throw;
    }
}

}  // namespace korvex::output
