// The commands that answer the canvas: brushed masks, quick rotation, crop and the region cut-out.
#include "app/window/main_window.h"

#include "app/canvas/selection_frame.h"
#include "app/model/crop_and_mask.h"
#include "app/model/designs.h"
#include "app/model/edit_history.h"
#include "app/sources/readers.h"
#include "app/window/raster_canvas.h"
#include "app/window/undoable.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QLabel>
#include <QMessageBox>

#include <opencv2/core.hpp>

#include <cmath>

namespace korvex::window {

namespace {

model::Json box_record(const canvas::ImageBox& box)
{
    return model::Json{{"box", {box.left, box.top, box.right, box.bottom}}};
}

std::array<double, 4> box_values(const canvas::ImageBox& box)
{
    return {double(box.left), double(box.top), double(box.right), double(box.bottom)};
}

// Floored modulo: the result lies in [0, 360) for negative and fractional angles too.
double floor_mod_360(double value)
{
    return value - 360.0 * std::floor(value / 360.0);
}

bool rerendered_from_page(const model::View& v)
{
    // An empty record, list or text is no region: such a page is still re-rendered.
    const model::Json& region = model::record_entry(v.meta, "region_pdf");
    const bool empty = region.is_null() || region == false || (region.is_structured() && region.empty()) ||
                       (region.is_string() && region.get_ref<const std::string&>().empty());
    return (v.kind == "pdf" || v.kind == "dxf") && empty && !model::has_edits(v);
}

// One new view cut from `v` under `box`: re-rendered from the page when it is an untouched PDF or CAD page,
// else a copy of `v` with one more edit step. Writes image files only; the project is not changed.
model::View cut_out(const model::Project& project, const model::View& v, const canvas::ImageBox& box,
                    const Cancel& cancel)
{
    if (rerendered_from_page(v))
        return sources::pdf_region(project, v, box_values(box), cancel);
    model::View copy = v;
    copy.uid = model::token();
    const model::WorkingPair pair = model::crop_pair(v, box_values(box));
    model::append_edit(project, copy, pair.current, pair.restore, "框选提取", box_record(box));
    copy.name = "待核对视图";
    copy.direction_confirmed = false;
    return copy;
}

}  // namespace

void MainWindow::mask_save(const cv::Mat& mask)
{
    guarded([&] {
        model::View* v = active();
        if (v == nullptr)
            return;
        if (cv::countNonZero(mask) == 0) {
            show_current();
            status->setText("请至少保留一部分产品；本次擦除未应用。");
            return;
        }
        const std::string op = canvas->mode == "restore" ? "恢复画笔" : "画笔去除";
        try {
            undoable(*project, [&] {
                model::apply_mask(*project, *v, mask, op);
                if (const auto it = v->meta.find("extraction");
                    it != v->meta.end() && it->is_object() && !it->empty())
                    (*it)["后续人工修正"] = true;
            });
        } catch (const UserError& error) {
            // The strokes stay unapplied: show the view as stored again, then say why.
            show_current();
            QMessageBox::warning(this, qs(op), QString::fromUtf8(error.what()));
            return;
        }
        update_thumbnail(*v);
        sync_controls();
        // The canvas already shows the result; the new thumbnail and output size come from the background.
        _main_preview->request(false);
    });
}

void MainWindow::rotate_view(std::optional<double> delta)
{
    guarded([&] {
        if (busy())
            return;
        commit_view();
        model::View* v = active();
        if (v == nullptr)
            return;
        const model::Json& steps = model::steps(*v);
        double baked = 0;
        if (!steps.empty())
            if (const model::Json& rotation = model::record_entry(steps.back(), "rotation"); rotation.is_number())
                baked = rotation.get<double>();
        const double angle = delta ? floor_mod_360(v->angle + *delta + 180) - 180 : floor_mod_360(-baked + 180) - 180;
        if (angle == v->angle)
            return;
        project->checkpoint();
        v->angle = angle;
        v->confirmed = false;
        display_original = false;
        canvas->tool("pan");
        refresh();
        status->setText(delta ? "旋转已应用，缩略图已同步；可撤销。" : "已重置旋转；裁剪和其他处理保留。");
    });
}

void MainWindow::region(const canvas::ImageBox& box)
{
    guarded([&] {
        model::View* v = active();
        if (v == nullptr)
            return;
        if (canvas->mode == "region") {
            make_regions(*v, {box});
            return;
        }
        if (canvas->mode != "crop")
            return;
        try {
            const model::WorkingPair pair = model::crop_pair(*v, box_values(box));
            undoable(*project, [&] {
                model::append_edit(*project, *v, pair.current, pair.restore, "裁剪", box_record(box));
            });
        } catch (const UserError& error) {
            QMessageBox::warning(this, "裁剪", QString::fromUtf8(error.what()));
            return;
        }
        display_original = false;
        canvas->tool("pan");
        show_current();
        status->setText("已在当前图片上裁剪，缩略图已更新；可撤销。");
    });
}

void MainWindow::make_regions(const model::View& v, const std::vector<canvas::ImageBox>& boxes)
{
    const model::Project* source_project = project.get();
    const model::View source = v;
    JobFunction work = [source_project, source, boxes](const Progress& progress, const Cancel& cancel) {
        std::vector<model::View> views;
        // A cancel stops before the next box, or ends the page run of the current one; the views made so far are
        // added as usual.
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (cancel())
                break;
            model::View view;
            try {
                view = cut_out(*source_project, source, boxes[i], cancel);
            } catch (const Interrupted&) {
                break;
            }
            view.meta["source_only"] = false;
            view.selected = true;
            views.push_back(std::move(view));
            progress(int(i + 1), int(boxes.size()), "框选提取");
        }
        return std::any(std::move(views));
    };
    const std::string source_uid = v.uid;
    JobDone done = [this, source_uid](std::any result) {
        guarded([&] {
            std::vector<model::View> views = std::any_cast<std::vector<model::View>>(std::move(result));
            if (views.empty())
                return;
            undoable(*project, [&] {
                for (model::View& page : project->views)
                    if (page.uid == source_uid) {
                        page.selected = false;
                        page.meta["source_only"] = true;
                    }
                model::attach_imports(*project, views);
                for (const model::View& view : views)
                    project->views.push_back(view);
            });
            current_uid = qs(views.front().uid);
            _extraction_notices->register_views(*project, views);
            refresh();
            status->setText("已提取 " + QString::number(views.size()) + " 张，原始资料保留；可撤销。");
        });
    };
    run_job("框选提取", std::move(work), std::move(done));
}

}  // namespace korvex::window
