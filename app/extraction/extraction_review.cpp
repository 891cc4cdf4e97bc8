// The review dialog's candidate list, range and stroke edits, tools and per-page correction history.
#include "app/extraction/extraction_ui.h"

#include "app/shell/theme.h"
#include "platform/errors.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace korvex::extraction {

namespace {

// Applies the user's edits in the review dialog to the current page's plan and keeps a history per
// page so they can be taken back. An edit first stores a snapshot through checkpoint(), then
// changes the plan, then repaints the canvas; edits that change the set of candidates or their
// boxes also rebuild the list. Undo and reset put a snapshot back and reload the page's controls.
// A row in the list is the index into plan().regions, so the two must stay in step. confirm()
// closes the dialog, and accepted_plans() hands out the pages that are included.
struct ToolTip {
    const char* key;
    int display;  // -1 leaves the display box alone
    const char* tip;
};
// `display` is an index into the `mode` box: range tools need the page with its ranges (0), the
// brushes need the mask check (1).
constexpr ToolTip TOOL_TIPS[] = {
    {"pan", -1, "按住中键拖动平移；滚轮放大缩小。"},
    {"add", 0, "拖出一个新的产品范围，细电线和附件也要框入。"},
    {"adjust", 0, "先在左侧选择一个视图，再拖出新的范围。"},
    {"erase", 1, "按住左键涂掉背景；可用“恢复原始像素”找回误删内容。"},
    {"restore", 1, "按住左键恢复原图已有像素；不会生成新结构。"},
};

// The regions whose rows are not in `rows`, in their order.
std::vector<Region> without(const std::vector<Region>& regions, const std::vector<int>& rows)
{
    std::vector<Region> kept;
    for (std::size_t i = 0; i < regions.size(); ++i)
        if (std::find(rows.begin(), rows.end(), int(i)) == rows.end())
            kept.push_back(regions[i]);
    return kept;
}

}  // namespace

PageSnapshot ExtractionDialog::snapshot(const ExtractionPlan& plan)
{
    return {plan.regions, plan.strokes, plan.remove_background, plan.remove_auxiliary, plan.correct_skew,
            plan.enabled};
}

// Sorted because selectedItems() promises no row order; redraw() and merge() take front() as the
// topmost selected region.
std::vector<int> ExtractionDialog::selected() const
{
    std::vector<int> rows;
    for (QListWidgetItem* item : regions->selectedItems())
        rows.push_back(regions->row(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Must run before the plan changes, since it stores the state undo() returns to. Beyond
// PAGE_UNDO_LIMIT the oldest states are dropped.
void ExtractionDialog::checkpoint()
{
    std::vector<PageSnapshot>& history = undo_states.at(std::size_t(pages->currentIndex()));
    history.push_back(snapshot(plan()));
    if (history.size() > PAGE_UNDO_LIMIT)
        history.erase(history.begin(), history.end() - std::ptrdiff_t(PAGE_UNDO_LIMIT));
}

// Rebuilds the list from the plan and selects `rows`, or the first region when none are given.
// Rows out of range are skipped.
void ExtractionDialog::refresh_regions(std::optional<std::vector<int>> rows)
{
    // Selecting rows emits itemSelectionChanged; with the flag set redraw() returns at once, so
    // the canvas is painted once, after the list is complete.
    loading = true;
    regions->clear();
    const ExtractionPlan& p = plan();
    const QIcon symbol = shell::icon("image", "blue");
    for (std::size_t i = 0; i < p.regions.size(); ++i) {
        const Region& region = p.regions[i];
        auto* item = new QListWidgetItem(symbol, "视图 " + QString::number(i + 1) + (region.uncertain ? " · 需核对" : ""));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(region.enabled ? Qt::Checked : Qt::Unchecked);
        regions->addItem(item);
    }
    const std::vector<int> chosen = rows ? *rows : (p.regions.empty() ? std::vector<int>{} : std::vector<int>{0});
    for (int row : chosen)
        if (row >= 0 && row < regions->count())
            regions->item(row)->setSelected(true);
    loading = false;
    redraw();
    update_count();
}

// Regions on excluded pages do not count: with three enabled on an included page and two on an
// excluded one the button offers 3. At zero it is disabled.
void ExtractionDialog::update_count()
{
    int count = 0;
    for (const ExtractionPlan& p : plans)
        if (p.enabled)
            count += int(std::count_if(p.regions.begin(), p.regions.end(), [](const Region& r) { return r.enabled; }));
    apply_button->setText("确认提取 " + QString::number(count) + " 张");
    apply_button->setEnabled(count > 0);
}

void ExtractionDialog::item_changed(QListWidgetItem* item)
{
    if (loading || item == nullptr)
        return;
    const int row = regions->row(item);
    ExtractionPlan& p = plan();
    if (row < 0 || row >= int(p.regions.size()))
        return;
    // The check box has already flipped, but the plan has not, so the snapshot still holds the old
    // state.
    checkpoint();
    p.regions[std::size_t(row)].enabled = item->checkState() == Qt::Checked;
    redraw();
    update_count();
}

void ExtractionDialog::rectangle(const std::array<double, 4>& value)
{
    ExtractionPlan& p = plan();
    const Box box = clamp_box(value, p.sample.size());
    std::vector<int> rows = selected();
    // Refused before checkpoint(), so a rejected drag leaves no empty step in the history.
    if (canvas->mode == "adjust" && rows.size() != 1) {
        feedback->setText("重画范围时请先选择且仅选择一个视图。");
        redraw();
        return;
    }
    checkpoint();
    if (canvas->mode == "adjust") {
        // Just the box is replaced; the region keeps its row and its enabled and uncertain flags.
        p.regions.at(std::size_t(rows.front())).box = box;
    } else {
        p.regions.push_back(Region{box});
        rows = {int(p.regions.size()) - 1};
    }
    refresh_regions(rows);
}

void ExtractionDialog::stroke(const Stroke& value)
{
    checkpoint();
    plan().strokes.push_back(value);
    redraw();
}

void ExtractionDialog::merge()
{
    const std::vector<int> indices = selected();
    if (indices.size() < 2) {
        feedback->setText("按住 Ctrl 在左侧选择两个以上范围，再合并。");
        return;
    }
    checkpoint();
    ExtractionPlan& p = plan();
    Box box = p.regions.at(std::size_t(indices.front())).box;
    for (std::size_t k = 1; k < indices.size(); ++k)
        box = union_box(box, p.regions.at(std::size_t(indices[k])).box);
    // The merged range goes last as a fresh region, enabled and no longer uncertain. Merging rows
    // 1 and 3 of five keeps 0, 2 and 4 and puts the union at row 3.
    std::vector<Region> kept = without(p.regions, indices);
    kept.push_back(Region{box});
    p.regions = std::move(kept);
    refresh_regions(std::vector<int>{int(p.regions.size()) - 1});
}

void ExtractionDialog::remove_selected()
{
    const std::vector<int> indices = selected();
    if (indices.empty())
        return;
    checkpoint();
    ExtractionPlan& p = plan();
    p.regions = without(p.regions, indices);
    refresh_regions();
}

// Deep copies, so the caller gets pixels that share nothing with the dialog's plans.
std::vector<ExtractionPlan> ExtractionDialog::accepted_plans() const
{
    std::vector<ExtractionPlan> chosen;
    for (const ExtractionPlan& p : plans)
        if (p.enabled)
            chosen.push_back(deep_copy(p));
    return chosen;
}

// Asks before closing if furniture cleaning would leave enabled regions of included pages almost
// blank; with nothing to report it accepts straight away.
void ExtractionDialog::confirm()
{
    QStringList emptied;
    for (std::size_t page = 0; page < plans.size(); ++page) {
        if (!plans[page].enabled)
            continue;
        QStringList names;
        for (int row : emptied_by_cleaning(plans[page]))
            names << "视图 " + QString::number(row + 1);
        if (!names.isEmpty())
            emptied << "第 " + QString::number(page + 1) + " 页的" + names.join("、");
    }
    if (!emptied.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, "确认提取",
                        "“清理图框／页外文字”会去掉" + emptied.join("；") +
                            " 中几乎全部的线条，提取出的视图将是空白。可回到该页取消勾选“清理图框／页外文字”，"
                            "或用“恢复原始像素”画笔找回线条。",
                        QMessageBox::NoButton, this);
        QPushButton* back = box.addButton("返回修改", QMessageBox::RejectRole);
        box.addButton("仍然提取", QMessageBox::AcceptRole);
        box.setDefaultButton(back);
        box.exec();
        // A box closed without a button counts as going back, so extraction needs an explicit yes.
        if (box.clickedButton() == back || box.clickedButton() == nullptr) {
            feedback->setText("已返回修改：" + emptied.join("；") + "会被清理成空白。");
            return;
        }
    }
    accept();
}

void ExtractionDialog::set_tool(const QString& key)
{
    const ToolTip* entry = std::find_if(std::begin(TOOL_TIPS), std::end(TOOL_TIPS),
                                        [&](const ToolTip& t) { return key == t.key; });
    if (entry == std::end(TOOL_TIPS))
        throw ProgrammingError("ExtractionDialog::set_tool: unknown tool " + key.toStdString());
    // The display change puts the canvas back on "pan", so it comes before the tool is set.
    if (entry->display >= 0)
        mode->setCurrentIndex(entry->display);
    // A click on the active tool's checkable button would uncheck it; setting every button from
    // the key keeps exactly the chosen one down.
    for (const auto& [name, button] : tool_buttons)
        button->setChecked(name == key);
    canvas->tool(key);
    feedback->setText(entry->tip);
}

void ExtractionDialog::sync_tool_buttons()
{
    for (const auto& [name, button] : tool_buttons)
        button->setChecked(name == canvas->mode);
}

void ExtractionDialog::restore_snapshot(const PageSnapshot& state)
{
    ExtractionPlan& p = plan();
    p.regions = state.regions;
    p.strokes = state.strokes;
    p.remove_auxiliary = state.remove_auxiliary;
    p.correct_skew = state.correct_skew;
    p.enabled = state.enabled;
    // The switch is shared by all pages, so the snapshot's own value is passed over and the
    // current one is kept.
    p.remove_background = _background_enabled;
    load_page();
}

void ExtractionDialog::undo()
{
    std::vector<PageSnapshot>& history = undo_states.at(std::size_t(pages->currentIndex()));
    if (history.empty())
        return;
    // Taken out of the history before restoring. Undo stores no checkpoint of its own, so there is
    // no redo.
    const PageSnapshot state = std::move(history.back());
    history.pop_back();
    restore_snapshot(state);
}

void ExtractionDialog::reset()
{
    // Makes the reset itself undoable.
    checkpoint();
    restore_snapshot(initial.at(std::size_t(pages->currentIndex())));
}

}  // namespace korvex::extraction
