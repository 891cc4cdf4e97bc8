// app/scale/scale_dialog_state.h
// What the scale dialog reads from its views when it opens, and the sizes and texts its layout follows.
#pragma once

#include "app/model/scale_diagnostics.h"
#include "app/model/scale_types.h"
#include "app/model/settings.h"
#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <QMargins>
#include <QSize>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace korvex::scale {

// The review a previous dialog left on the views, taken up when the dialog opens again.
struct OpeningState {
    model::Factors initial;                     // every view's opening factor
    model::Swaps axis_swaps;                    // uids of views lying sideways, in row order
    std::optional<model::Json> stretch_stamp;   // the first non-empty stamp of a stretch repair
    model::Json saved_review = model::Json::object();  // the first scale_review the dialog itself wrote
    int opening_row = 0;                        // the saved reference, else the first 主视图, else 0
};

// `views` in row order; needs at least one.
OpeningState opening_state(const std::vector<model::View>& views);

// The stored scale_ui_state "participates" when present as a flag, else whether the name is a projection view.
bool starts_participating(const model::View& view);

// The dialog size for a screen's available size: 1360 x 960 at most, 760 x 480 at least, else 40 x 35 smaller.
QSize fitted_size(QSize available);

// The comparison item to start on: the saved review's mode when it is one of `modes`, else "1" on a screen under
// 1200 x 800, else none (keep the current item).
std::optional<std::string> opening_comparison(const model::Json& saved_review, QSize available,
                                              const std::vector<std::string>& modes);

// The footer's output-limit line: "输出上限 1500 × 1500 像素 · 300 DPI，尺寸含四边留白".
QString limit_text(const model::Settings& settings);
// The two-line canvas note of a low dialog: "统一画布 15 × 12.5 cm · 300 DPI\n边距 5 mm · 在窗口外的导出设置中调整".
QString compact_canvas_text(const model::Settings& settings);
bool canvas_enabled(const model::Settings& settings);

// What the dialog shows at a size of w x h with `view_count` views.
struct DialogLayout {
    bool compact = false;
    bool compact_limit_note = false;
    bool naming_headers = true;   // current title, current name, naming caption, output caption
    bool bottom_heading = true;
    int naming_spacing = 5;
    QMargins naming_margins{10, 8, 10, 8};
    int table_rows = 6;           // rows the table is fixed to show
    bool output_summary = true;
    int preview_min_height = 148;
    bool scope_note = true;
    bool guide_note = true;
};

DialogLayout dialog_layout(int width, int height, int view_count);

// The fine slider's logarithmic window (percent) around a factor in percent: 100 -> 10..1000, 300 -> 10..1200.
struct SliderRange {
    double low = 10;
    double high = 1000;
};
SliderRange slider_range(double percent);
// Position 0..2000 of `percent` in the window, halves to even (not limited to the slider's range).
int slider_position(double percent, const SliderRange& range);
// The percent at `position`: low x (high / low)^(position / 2000).
double slider_value(int position, const SliderRange& range);
// "滑块 10%–1e+06% · 数值可精确输入": both ends in the shortest general form of six digits.
QString range_text(const SliderRange& range);

// The basis note and the notice of an adopted proposal whose fit error is `error` (0.012345: 1.23% / 1.2%).
std::string proposal_note(double error);
std::string proposal_notice(double error, bool ambiguous);

// A view the automatic comparison leaves to the user: no projection name, or rendered from a model.
bool manual_view(const model::View& view);

// Text and tooltip of a view's deviation cell. `record` is its comparison, when it has one; `evidence` the
// sentence of a PDF view's placement record, else none.
struct DeviationCell {
    QString text;
    QString tooltip;
};
DeviationCell deviation_cell(const model::View& view, bool participates, const model::ViewComparison* record,
                             const std::optional<std::string>& evidence);

// The two-line note of the group's diagnosis; `unchecked_pdf` counts participating PDF views never checked.
QString diagnosis_text(const model::ScaleDiagnosis& diagnosis, int unchecked_pdf);

// The hint under the diagnosis while fewer than two 2D views carry a projection name (主视图, 左视图 …): until
// then nothing can be compared and every card reads "自动校正不参与", so the user is told to name them first.
std::optional<QString> naming_hint(const std::vector<model::View>& views);

}  // namespace korvex::scale
