// The automatic extraction command: analyse the pages in a job, review the plans in the dialog, make the views
// in a second job and commit them as one undo step. The project changes only in that last step.
#include "app/window/main_window.h"

#include "app/extraction/extraction_ui.h"
#include "app/extraction/materialize.h"
#include "app/extraction/page_analysis.h"
#include "app/model/design_state.h"
#include "app/model/edit_history.h"
#include "app/window/widget_helpers.h"
#include "platform/guard.h"

#include <QLabel>
#include <QMessageBox>

#include <opencv2/core.hpp>

#include <algorithm>

namespace korvex::window {

namespace {

// The current view first, then every other selected 2D view not itself made by extraction or a region render.
std::vector<model::View> extraction_targets(const model::Project& project, const model::View& current)
{
    std::vector<model::View> targets{current};
    for (const model::View& view : project.views) {
        if (view.uid == current.uid || !view.selected || view.kind == "step")
            continue;
        if (model::is_true(model::record_entry(view.meta, "extraction")) ||
            model::is_true(model::record_entry(view.meta, "region_pdf")) ||
            model::is_true(model::record_entry(view.meta, "view_rebase")))
            continue;
        targets.push_back(view);
    }
    return targets;
}

// Whether a page was cut out of a larger picture already: its background taken away, or a box or crop of it kept.
bool already_cut_out(const extraction::ExtractionPlan& plan)
{
    // An edited page is analysed as a draft of its current pixels; its edits are on the project's view.
    const model::View& view = plan.edit_parent ? *plan.edit_parent : plan.view;
    if (view.crop.has_value())
        return true;
    for (const model::Json& step : model::steps(view)) {
        const model::Json& op = model::record_entry(step, "op");
        for (const char* cut : {"框选提取", "裁剪", "钢笔抠图", "自动背景分离", "画笔去除"})
            if (op == cut)
                return true;
    }
    // A picture with see-through parts had its background taken away; drawing pages may be rendered on none.
    if (plan.view.kind != "photo" || plan.sample.channels() != 4)
        return false;
    double lowest = 255;
    cv::Mat alpha;
    cv::extractChannel(plan.sample, alpha, 3);
    cv::minMaxLoc(alpha, &lowest);
    return lowest < 255;
}

// Besides the current view the command takes every selected 2D view, pending pictures of other imports included.
// A page that was cut out already, or in which the analysis finds nothing but one view, has nothing to split: it
// is proposed unticked, for the user to tick when it should be extracted after all.
void propose(std::vector<extraction::ExtractionPlan>& plans)
{
    for (std::size_t i = 1; i < plans.size(); ++i) {
        extraction::ExtractionPlan& plan = plans[i];
        if (plan.regions.size() <= 1 || already_cut_out(plan))
            plan.enabled = false;
    }
}

// What the views are cut from, for the status after the extraction: empty when every source is a PDF page,
// else the kinds of source that page analysis found ("扫描／纸张图像、照片／图片").
QString extracted_from(const std::vector<extraction::ExtractionPlan>& chosen)
{
    if (std::all_of(chosen.begin(), chosen.end(),
                    [](const extraction::ExtractionPlan& plan) { return plan.view.kind == "pdf"; }))
        return {};
    QStringList kinds;
    for (const extraction::ExtractionPlan& plan : chosen) {
        const std::string_view label = extraction::type_label(plan.source_type);
        const QString text = QString::fromUtf8(label.data(), qsizetype(label.size()));
        if (!kinds.contains(text))
            kinds << text;
    }
    return kinds.join("、");
}

// PDF pages keep the long-standing sentence; other sources are named, so views cut from scans or photos are not
// reported as PDFs.
QString extraction_status(const QString& sources, std::size_t count)
{
    const QString tail = " 张，原始资料保留；%1请使用“自动比例校正”统一尺度。可撤销整次提取。";
    if (sources.isEmpty())
        return "已提取 " + QString::number(count) + tail.arg("多份PDF");
    return "已从" + sources + "提取 " + QString::number(count) + tail.arg("多份资料");
}

}  // namespace

void MainWindow::split_regions()
{
    const model::View* current = command_view();
    if (current == nullptr)
        return;
    if (current->kind == "step") {
        QMessageBox::information(this, "自动提取视图", "此功能用于 DXF、PDF 和照片；三维模型已直接生成独立视图。");
        return;
    }
    const model::Project* source = project.get();
    run_job(
        "自动分析视图与背景",
        [source, pages = extraction_targets(*project, *current)](const Progress& progress,
                                                                  const Cancel& cancel) -> std::any {
            const int n = int(pages.size());
            std::vector<extraction::ExtractionPlan> plans;
            for (int i = 0; i < n; ++i) {
                // Every page counts as five steps whatever its analysis reports as the total.
                const Progress page = [&, i](int step, int, const std::string& text) {
                    progress(5 * i + step, 5 * n, std::to_string(i + 1) + "/" + std::to_string(n) + " " + text);
                };
                plans.push_back(extraction::analyze_current_view(*source, pages[std::size_t(i)], page, cancel));
            }
            propose(plans);
            return plans;
        },
        [this](std::any result) {
            guarded([&] { reviewed(std::any_cast<std::vector<extraction::ExtractionPlan>>(std::move(result))); });
        });
}

void MainWindow::reviewed(std::vector<extraction::ExtractionPlan> plans)
{
    std::vector<extraction::ExtractionPlan> chosen;
    {
        auto* dialog = new extraction::ExtractionDialog(plans, this);
        const bool accepted = dialog->exec() == QDialog::Accepted;
        if (accepted)
            chosen = dialog->accepted_plans();
        dialog->deleteLater();
        if (!accepted)
            return;
    }
    const model::Project* source = project.get();
    const QString sources = extracted_from(chosen);
    run_job(
        "生成提取视图",
        [source, chosen = std::move(chosen)](const Progress& progress, const Cancel& cancel) -> std::any {
            return extraction::materialize_plans(*source, chosen, progress, cancel);
        },
        [this, sources](std::any result) {
            guarded([&] {
                const std::vector<model::View> views = extraction::commit_extraction(
                    *project, std::any_cast<extraction::ExtractionResult>(std::move(result)));
                if (!views.empty())
                    current_uid = qs(views.front().uid);
                refresh();
                status->setText(extraction_status(sources, views.size()));
                _extraction_notices->register_views(*project, views);
                sync_extraction_notice();
            });
        });
}

}  // namespace korvex::window
