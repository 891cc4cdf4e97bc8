// app/scale/scale_ui.cpp
// What the scale dialog does once it is built: fine adjustment, the automatic correction, names, reference and
// comparison mode, snapshots, and the background preview round trip.
#include "app/scale/scale_dialog.h"

#include "app/model/design_state.h"
#include "app/model/settings.h"
#include "app/output/compare_dialog.h"
#include "app/output/output_render.h"
#include "app/scale/scale_dialog_state.h"
#include "app/scale/scale_preview.h"
#include "app/scale/scale_proposal.h"
#include "app/scale/scale_repair_flow.h"
#include "app/scale/scale_workbench.h"
#include "app/scale/view_grid.h"
#include "app/shell/pixmaps.h"
#include "app/shell/theme.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace korvex::scale {

namespace {

using model::Json;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Rounds waiting while the user holds the fine slider start only after this pause.
constexpr int HELD_SLIDER_DELAY_MS = 220;

}  // namespace

// An entry without data, or no current entry, gives nullopt, so callers get one "no reference"
// value. restore_state finds the entry again through this same item data.
std::optional<std::string> ScaleDialog::reference_uid() const
{
    const QVariant data = reference->currentData();
    if (!data.isValid() || data.isNull())
        return std::nullopt;
    return data.toString().toStdString();
}

// ---- fine adjustment and motion ----

void ScaleDialog::sync_fine_controls(int row)
{
    // Calls can come before the fine controls exist, without rows, or with the -1 of an empty
    // table selection; nothing is touched then.
    if (fine_spin == nullptr || spins.empty() || row < 0 || row >= int(spins.size()))
        return;
    const double value = spins[std::size_t(row)]->value();
    // The setters below emit change signals that lead to fine_value_changed and
    // fine_slider_changed. Without this flag the slider's whole-number position would be written
    // back over the exact spin value.
    _slider_sync = true;
    fine_spin->setValue(value);
    // While the user holds the handle, the range stays as it was; rebuilding it around each new
    // value would shift the scale under the mouse.
    if (!fine_slider->isSliderDown()) {
        const SliderRange range = slider_range(value);
        _slider_min = range.low;
        _slider_max = range.high;
    }
    const SliderRange range{_slider_min, _slider_max};
    // With a kept range the value can lie outside it, for example after typing in a spin box; the
    // handle then rests at 0 or 2000.
    fine_slider->setValue(std::clamp(slider_position(value, range), 0, 2000));
    fine_range->setText(range_text(range));
    const bool on = checks[std::size_t(row)]->isChecked();
    fine_spin->setEnabled(on);
    fine_slider->setEnabled(on);
    fine_spin->setToolTip(manual_view(views[std::size_t(row)])
                              ? "立体图/参考图：手动等比调整，不参与自动计算及偏差统计。"
                              : "相对原图基准的等比缩放；100%不代表已校正。");
    _slider_sync = false;
}

void ScaleDialog::fine_value_changed(double value)
{
    // Drops the echo of sync_fine_controls and the changes made while restore_state or suggest
    // fills the rows. The row's spin box holds the factor; the fine controls only write through
    // it.
    if (_slider_sync || _loading || _selected_row >= int(spins.size()))
        return;
    spins[std::size_t(_selected_row)]->setValue(value);
}

void ScaleDialog::fine_slider_changed(int position)
{
    if (_slider_sync || _loading || _selected_row >= int(spins.size()))
        return;
    // The position is read with the range that sync_fine_controls stored, since the same position
    // means another value in another range.
    spins[std::size_t(_selected_row)]->setValue(slider_value(position, {_slider_min, _slider_max}));
}

void ScaleDialog::flush_fine_adjust()
{
    // With a worker still running nothing is started here; finish_preview sees _pending and
    // restarts the timer itself.
    if (_pending && _worker == nullptr)
        output_timer->start(0);
}

void ScaleDialog::set_motion(bool checked)
{
    _motion = checked;
    // The state of the grid is read before set_factors, because that call ends the transition.
    if (!checked && grid->animating) {
        // Jumping to the end emits one last frame but no transitionFinished: finish in its place.
        grid->set_factors(factors());
        animation_finished();
    }
}

void ScaleDialog::animation_frame(const model::Factors& shown)
{
    // The frame's intermediate factors are passed on, so the deviations follow what is drawn
    // rather than the final spin values. Frames during loading, or before the table exists, are
    // ignored.
    if (table != nullptr && !_loading)
        update_deviations(shown);
}

void ScaleDialog::animation_finished()
{
    if (_closing_result)
        return;
    // Without an argument the deviations leave the last frame's factors. The dimensions are
    // requested only now because suggest stopped the timer while the grid was moving.
    update_deviations();
    request_dimensions();
}

// ---- snapshots ----

Json ScaleDialog::capture_state() const
{
    // Factors are keyed by uid, while view states, checks and names are arrays in row order.
    // restore_state reads them back by row, so the order of the views must not change between
    // capture and restore.
    Json factors_record = Json::object();
    Json view_states = Json::array();
    Json ticks = Json::array();
    Json names = Json::array();
    for (std::size_t row = 0; row < views.size(); ++row) {
        // This is the spin value in percent: a factor of 1.25 is stored as 125, and restore_state
        // puts it back into the spin box without conversion.
        factors_record[views[row].uid] = spins[row]->value();
        view_states.push_back(model::view_to_json(views[row]));
        ticks.push_back(checks[row]->isChecked());
        names.push_back(views[row].name);
    }
    const std::optional<std::string> ref = reference_uid();
    Json state = Json::object();
    state["factors"] = std::move(factors_record);
    state["view_states"] = std::move(view_states);
    state["checks"] = std::move(ticks);
    // No reference is stored as null, which is distinct from any uid text.
    state["reference"] = ref ? Json(*ref) : Json();
    state["axis_swaps"] = Json(_axis_swaps);
    state["note"] = note;
    state["names"] = std::move(names);
    state["stretch_stamp"] = _stretch_stamp ? *_stretch_stamp : Json();
    state["output"] = output_value();
    state["comparison"] = compare_axis->currentData().toString().toStdString();
    // A notice already cleared is not part of the state: restoring must not bring it back.
    const bool shown = !message_bar->isHidden();
    state["message"] = shown ? message->text().toStdString() : std::string();
    state["tooltip"] = shown ? message->toolTip().toStdString() : std::string();
    state["warning"] = _warning_uid ? Json(*_warning_uid) : Json();
    return state;
}

void ScaleDialog::restore_state(const Json& state)
{
    // The transition is stopped first so that none of its later frames arrives over the restored
    // values. _loading then keeps the many setters below from each requesting dimensions; one
    // request follows at the end.
    grid->stop_transition();
    _loading = true;
    const auto stamp = state.find("stretch_stamp");
    _stretch_stamp = stamp != state.end() && !stamp->is_null() ? std::optional<Json>(*stamp) : std::nullopt;
    const auto view_states = state.find("view_states");
    const Json& names = state.at("names");
    const Json& ticks = state.at("checks");
    const Json& factors_record = state.at("factors");
    for (std::size_t row = 0; row < views.size(); ++row) {
        model::View& view = views[row];
        // A snapshot without view_states still restores the names, factors and checks.
        if (view_states != state.end()) {
            // The saved fields are laid over the view's current JSON, so a key that the snapshot
            // lacks keeps its present value.
            Json fields = model::view_to_json(view);
            for (const auto& [key, value] : view_states->at(row).items())
                fields[key] = value;
            view = model::view_from_json(fields);
        }
        view.name = names.at(row).get<std::string>();
        const QString name = qs(view.name);
        table->item(int(row), 1)->setText(name);
        reference->setItemText(int(row), name);
        table->item(int(row), 1)->setIcon(shell::icon(glyph_of(view.name), "blue"));
        // The card holds its own view object and must be given the restored one, or the grid would
        // keep showing the old name and fields.
        ViewCard* card = grid->cards[row];
        card->view = view;
        card->setAccessibleName(name);
        // A uid without a saved factor leaves its spin box as it is.
        if (const auto factor = factors_record.find(view.uid); factor != factors_record.end())
            spins[row]->setValue(factor->get<double>());
        checks[row]->setChecked(ticks.at(row).get<bool>());
        checks[row]->setAccessibleName(name + "参与比例核对");
        spins[row]->setAccessibleName(name + "相对大小");
        spins[row]->setEnabled(checks[row]->isChecked());
    }
    // Null becomes an invalid QVariant, the same form reference_uid reads as no reference.
    const auto data_of = [](const Json& value) {
        return value.is_string() ? QVariant(qs(value.get<std::string>())) : QVariant();
    };
    // The comparison goes before the reference: comparison_changed does not check _loading and may
    // choose another reference that shows the focused axis. Setting the saved reference afterwards
    // makes it the final one.
    compare_axis->setCurrentIndex(compare_axis->findData(data_of(state.at("comparison"))));
    reference->setCurrentIndex(reference->findData(data_of(state.at("reference"))));
    _axis_swaps = state.at("axis_swaps").get<model::Swaps>();
    note = state.at("note").get<std::string>();
    output_controls->set_value(state.at("output"));
    _loading = false;

    grid->relayout();
    // Contents and sizes belong to the views before the restore. With sizes empty, suggest returns
    // until receive_thumbnail has filled it again for the views.
    sizes.clear();
    cache.clear();
    for (ViewCard* card : grid->cards)
        card->loaded = false;
    // The old notice goes first, then the saved one is shown only if it had text, together with
    // its warning uid and tooltip.
    clear_notice();
    grid->set_context(reference_uid(), _axis_swaps);
    grid->set_factors(factors());
    update_deviations();
    if (const std::string text = state.at("message").get<std::string>(); !text.empty()) {
        const Json& warning = state.at("warning");
        show_notice(qs(text), warning.is_string() ? std::optional(warning.get<std::string>()) : std::nullopt);
        message->setToolTip(qs(state.at("tooltip").get<std::string>()));
    }
    table_selection_changed(_selected_row);
    // This must come after _loading is false, since request_dimensions returns at once while it is
    // set.
    request_dimensions();
}

void ScaleDialog::reset()
{
    // The snapshot covers names, checks, axis swaps, note and output as well, so more than the
    // factors goes back.
    restore_state(_opening_snapshot);
}

void ScaleDialog::restore_before_round()
{
    // The snapshot is kept after use, so a second call returns to the same state until suggest
    // takes a new one.
    if (_round_snapshot)
        restore_state(*_round_snapshot);
}

Json ScaleDialog::stretch_context() const
{
    // These enter the signature beside the views and factors, so a changed setting or output value
    // also ends the match in stretch_unchanged.
    return Json{{"settings", model::settings_to_json(settings)}, {"output", output_value()}};
}

bool ScaleDialog::stretch_unchanged() const
{
    // No stamp, a stamp that is not text and an empty one all count as changed, which lets suggest
    // compute.
    if (!_stretch_stamp || !_stretch_stamp->is_string() || _stretch_stamp->get_ref<const std::string&>().empty())
        return false;
    try {
        // The signature is computed afresh from the present state and compared with the stored
        // text; no change flags have to be kept in step by the setters.
        return state_signature(views, factors(), reference_uid(), _axis_swaps, stretch_context()) ==
               _stretch_stamp->get<std::string>();
    } catch (const UserError&) {  // a file gone or unreadable, a value without a JSON form: changed
        return false;
    } catch (const Json::type_error&) {
        return false;
    }
}

// ---- automatic correction ----

void ScaleDialog::suggest()
{
    // receive_thumbnail adds one entry per view uid. With 4 views and 3 sizes received, the call
    // does nothing, because the proposal needs the source sizes.
    if (sizes.size() != views.size())
        return;
    if (stretch_unchanged()) {
        show_notice("当前拉伸结果与相关设置未变，保持本次结果；修改图片、参与视图或比例后可重新自动校正。");
        return;
    }
    // The stamp is dropped before the proposal, so it is gone even when the proposal fails and the
    // next call computes again.
    _stretch_stamp.reset();
    model::ViewList checked;
    for (std::size_t row = 0; row < views.size(); ++row)
        if (checks[row]->isChecked())
            checked.push_back(&views[row]);
    ScaleProposal item;
    try {
        item = proposal(checked, sizes, factors(), reference_uid(), _axis_swaps);
    } catch (const UserError& error) {
        // Returning here leaves the factors, swaps and the previous round's snapshot untouched.
        show_notice(QString::fromUtf8(error.what()));
        return;
    }
    const model::MappingSuggestion& result = item.result;
    // Taken once the proposal has succeeded but before the first spin box changes, so
    // restore_before_round returns to the values the user had.
    _round_snapshot = capture_state();
    restore_round->setEnabled(true);
    // Blocks a dimension request per changed spin box; the single request below covers them
    // together.
    _loading = true;
    // Proposal factors are ratios and spin boxes hold percent: 0.85 becomes 85. A view without a
    // proposed factor keeps its value.
    for (std::size_t row = 0; row < views.size(); ++row)
        if (const double* factor = item.factors.find(views[row].uid))
            spins[row]->setValue(*factor * 100);
    _axis_swaps = result.swapped;
    _loading = false;
    note = proposal_note(result.error);
    // The grid gets the new swaps before the factors, so the comparison drawn during the motion
    // already uses the proposed axes.
    grid->set_context(reference_uid(), _axis_swaps);
    clear_notice();
    grid->set_factors(factors(), _motion);
    sync_fine_controls(_selected_row);
    std::optional<std::string> warning;
    // An error of 0.031 exceeds the tolerance of 0.02 and names the view of the worst detail,
    // which mark_warning can then select; 0.015 names none.
    if (result.error > GEOMETRY_TOLERANCE && !result.details.empty())
        warning = result.worst_detail().view_uid;
    show_notice(qs(proposal_notice(result.error, result.orientation_ambiguous)), warning);
    update_deviations();
    // Needed even when the grid is moving: it raises the revision, so results for the old factors
    // are dropped, and it disables the result buttons at once.
    request_dimensions();
    // The round waits for the transition's end, which requests the dimensions of the final factors.
    if (grid->animating)
        output_timer->stop();
}

// ---- names, reference, comparison ----

void ScaleDialog::rename_selected(const std::string& name)
{
    const int row = table->currentRow();
    // A text outside VIEW_TYPES is ignored without a notice, as is a call with no current row.
    if (std::find(model::VIEW_TYPES.begin(), model::VIEW_TYPES.end(), name) == model::VIEW_TYPES.end() || row < 0 ||
        row >= int(views.size()))
        return;
    model::View& view = views[std::size_t(row)];
    if (view.name == name)
        return;
    // Read before the name is overwritten, as the check below compares the old and new kinds.
    const bool was_projection = model::has_axes(view.name);
    view.name = name;
    const QString text = qs(name);
    table->item(row, 1)->setText(text);
    table->item(row, 1)->setIcon(shell::icon(glyph_of(name), "blue"));
    reference->setItemText(reference->findData(qs(view.uid)), text);
    ViewCard* card = grid->cards[std::size_t(row)];
    card->view.name = name;
    card->setAccessibleName(text);
    checks[std::size_t(row)]->setAccessibleName(text + "参与比例核对");
    spins[std::size_t(row)]->setAccessibleName(text + "相对大小");
    const bool is_projection = model::has_axes(name);
    // The tick follows the name only when the view gains or loses axes. Renaming between two names
    // with axes keeps the user's choice.
    if (was_projection != is_projection)
        checks[std::size_t(row)]->setChecked(is_projection);
    // The swaps came from a proposal made under the old names, so they are dropped for the whole
    // group and not just for this view.
    _axis_swaps.clear();
    grid->relayout();
    clear_notice();
    table_selection_changed(row);
    preview();
}

Json ScaleDialog::names() const
{
    Json result = Json::object();
    for (const model::View& view : views)
        result[view.uid] = view.name;
    return result;
}

void ScaleDialog::reference_changed()
{
    // restore_state sets the reference under _loading and calls set_context itself once the swaps
    // are restored too.
    if (_loading)
        return;
    grid->set_context(reference_uid(), _axis_swaps);
    update_deviations();
}

void ScaleDialog::comparison_changed()
{
    const std::string mode = compare_axis->currentData().toString().toStdString();
    if (mode.empty())
        return;  // no current item
    grid->set_mode(mode);
    // In the overview the reference stays as it is. In a focus mode it should show the focused
    // axis, or the other cards would have nothing to be compared with.
    if (const std::optional<int> axis = mode_axis(mode)) {
        const auto shows = [&](const model::View& view) {
            // Views without axes are sorted out first, so axes_of is asked only about views that
            // have them.
            if (!model::has_axes(view.name))
                return false;
            const model::AxisPair pair = model::axes_of(view, _axis_swaps);
            return pair[0] == *axis || pair[1] == *axis;
        };
        const std::optional<std::string> ref = reference_uid();
        const auto chosen = std::find_if(views.begin(), views.end(),
                                         [&](const model::View& v) { return ref && v.uid == *ref; });
        // A reference that shows the axis is kept. Otherwise the first ticked view in row order
        // that shows it takes over; if there is none, the reference stays.
        if (chosen == views.end() || !shows(*chosen)) {
            for (std::size_t row = 0; row < views.size(); ++row)
                if (shows(views[row]) && checks[row]->isChecked()) {
                    reference->setCurrentIndex(reference->findData(qs(views[row].uid)));
                    break;
                }
        }
    }
    if (table != nullptr)
        update_deviations();
}

void ScaleDialog::mark_warning()
{
    // A uid that matches no view selects nothing.
    if (!_warning_uid)
        return;
    for (std::size_t row = 0; row < views.size(); ++row)
        if (views[row].uid == *_warning_uid) {
            select_view(int(row));
            return;
        }
}

// ---- the preview round trip ----

void ScaleDialog::request_dimensions()
{
    // While loading or closing no round may start; restore_state and suggest make their own
    // request after clearing _loading.
    if (_loading || _closing_result)
        return;
    // Results carry the revision they were started with. If a worker began at 7 and this makes it
    // 8, its late thumbnails, dimensions and errors are ignored.
    ++_revision;
    _pending = true;
    _ready = false;
    _dimension_cache.clear();
    // Cancelling does not clear _worker. It stays set until finish_preview, which then starts the
    // waiting round.
    if (_worker != nullptr)
        _worker->cancel();
    // The stored pixel data goes along with the text, so nothing can read old sizes from a cell
    // that shows a dash.
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column : {3, 4}) {
            table->item(row, column)->setText(QStringLiteral("—"));
            table->item(row, column)->setData(Qt::UserRole, QVariant());
        }
    output_summary->setText("正在更新整组尺寸…");
    // Starting a running timer restarts it, so several requests before it fires lead to one round.
    output_timer->start();
    update_ready_controls();
}

void ScaleDialog::update_output_summary()
{
    output_timer->stop();
    // One worker runs at a time. If one is still running, _pending stays true and finish_preview
    // starts the timer again.
    if (_closing_result || _worker != nullptr || !_pending)
        return;
    // Cleared before the worker starts, so that a request made during its run sets it anew and is
    // not lost.
    _pending = false;
    std::vector<std::string> uids;
    for (const model::View& view : views)
        uids.push_back(view.uid);
    auto* worker =
        new ScalePreviewWorker(_revision, draft(), std::move(uids), factors(), note, settings, _preview_cache, this);
    _worker = worker;
    connect(worker, &ScalePreviewWorker::thumbnail, this, &ScaleDialog::receive_thumbnail);
    connect(worker, &ScalePreviewWorker::dimensions, this, &ScaleDialog::receive_dimensions);
    connect(worker, &ScalePreviewWorker::failure, this, &ScaleDialog::preview_failed);
    // The result signals only fill the display; the worker is released in finish_preview alone,
    // whether it succeeded, failed or was cancelled.
    connect(worker, &QThread::finished, this, &ScaleDialog::finish_preview);
    worker->start();
}

void ScaleDialog::receive_thumbnail(int revision, const QString& uid_text, const cv::Mat& image, QSize size)
{
    // A thumbnail from an older revision could put contents of a replaced view state on the card.
    if (revision != _revision || _closing_result)
        return;
    const std::string uid = uid_text.toStdString();
    cache[uid] = image;
    sizes[uid] = {double(size.width()), double(size.height())};
    for (ViewCard* card : grid->cards)
        if (card->view.uid == uid) {
            card->image = image;
            card->pm = shell::pixmap(image);
            card->source_size = sizes[uid];
            card->loaded = true;
            card->update();
        }
    // Each arriving source size can change the common display scale, so the whole grid is fitted
    // again, not only this card.
    grid->fit();
    table_selection_changed(table->currentRow());
    update_deviations();
}

void ScaleDialog::receive_dimensions(int revision, const QString& uid_text, QSize before, QSize after)
{
    if (revision != _revision || _closing_result)
        return;
    const std::string uid = uid_text.toStdString();
    const auto it = std::find_if(views.begin(), views.end(), [&](const model::View& v) { return v.uid == uid; });
    if (it == views.end())
        return;
    const int row = int(it - views.begin());
    // Keyed by uid, so a repeated result for one view replaces its entry and does not count twice
    // towards _ready.
    _dimension_cache[uid] = {before, after};
    const int dpi = settings.dpi;
    for (const auto& [column, size] : {std::pair{3, before}, std::pair{4, after}}) {
        QTableWidgetItem* item = table->item(row, column);
        const QString pixels = QStringLiteral("%1 × %2 像素").arg(size.width()).arg(size.height());
        item->setText(pixels);
        // The raw width, height and dpi are kept beside the text, so a reader of the cell need not
        // parse it.
        item->setData(Qt::UserRole, QVariantList{size.width(), size.height(), dpi});
        // Pixels become millimetres through 25.4 mm per inch: 600 pixels at 300 dpi give 50.80 mm.
        item->setToolTip(pixels + QStringLiteral("\n%1 × %2 mm（含四边留白）")
                                      .arg(size.width() * 25.4 / dpi, 0, 'f', 2)
                                      .arg(size.height() * 25.4 / dpi, 0, 'f', 2));
    }
    // With 3 of 4 views received the buttons stay disabled; the fourth makes the group ready.
    _ready = _dimension_cache.size() == views.size();
    output_summary->setText(_ready ? QStringLiteral("尺寸已更新；点行选择视图。")
                                   : QStringLiteral("已更新 %1 / %2 张尺寸…")
                                         .arg(_dimension_cache.size())
                                         .arg(views.size()));
    update_ready_controls();
}

void ScaleDialog::preview_failed(int revision, const QString& error)
{
    if (revision != _revision || _closing_result)
        return;
    output_summary->setText("尺寸未更新：" + error + "。调整设置后可重试。");
    // _pending is not set here, so a failed round is not repeated by itself; the next
    // request_dimensions starts a new one.
    _ready = false;
    update_ready_controls();
}

void ScaleDialog::finish_preview()
{
    if (_worker == nullptr)
        return;
    ScalePreviewWorker* worker = _worker;
    // The finished signal is emitted just before the thread ends, and a QThread must not be
    // destroyed while it runs, so the wait comes before the deletion.
    worker->wait();
    _worker = nullptr;
    worker->deleteLater();
    // A close that had to wait for the worker is completed here. The base class's done is called
    // directly, with the stored result taken out first.
    if (_closing_result) {
        const int result = *_closing_result;
        _closing_result.reset();
        QDialog::done(result);
        return;
    }
    // During a transition the round is left to animation_finished. A held slider adds a pause, so
    // that not every small movement starts a full round.
    if (_pending && !grid->animating)
        output_timer->start(fine_slider->isSliderDown() ? HELD_SLIDER_DELAY_MS : 0);
}

void ScaleDialog::update_ready_controls()
{
    if (bb == nullptr)
        return;
    // Dimensions of a round can be complete while the grid still moves; accepting waits for both.
    const bool calm = _ready && !grid->animating;
    bb->button(QDialogButtonBox::Ok)->setEnabled(calm);
    // Comparing additionally needs the canvas setting to be off.
    compare_button->setEnabled(calm && !canvas_enabled(settings));
    auto_button->setEnabled(calm);
    repair_button->setEnabled(calm);
}

ScaleDialog::OutputPair ScaleDialog::output_pair() const
{
    const OutputDraft out = output_draft();
    // This is a reference to the draft's project, so the erase below changes the draft and not the
    // dialog's own data.
    model::Project& copy = *out.project;
    OutputPair pair{*out.view, {}, {}};
    // The whole group is laid out as the export does: under "original" its common factor can be smaller than
    // the view's own.
    pair.after = output::preview_image(copy, *out.view, settings);
    // The order matters: "after" is rendered with the group's output size entry in place, "before"
    // without it. Erasing first would render both sides without the entry.
    copy.output_sizes.erase(out.view->group);
    pair.before = output::preview_image(copy, *out.view, settings);
    return pair;
}

void ScaleDialog::compare_output()
{
    if (!_ready)
        return;
    const OutputPair pair = output_pair();
    auto* dialog = new output::CompareDialog(pair.before, pair.after, qs(pair.view.name), settings.dpi,
                                             output_value(), this, int(views.size()));
    const int answer = dialog->exec();
    dialog->deleteLater();
    // Accepting the comparison accepts the scale dialog too; any other answer returns to it
    // unchanged.
    if (answer == QDialog::Accepted)
        accept();
}

}  // namespace korvex::scale
