// The review dialog's construction, its pages, options and display modes.
#include "app/extraction/extraction_ui.h"

#include "app/model/design_state.h"
#include "app/model/view_pixels.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "platform/errors.h"
#include "platform/path_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace korvex::extraction {

namespace {

// Builds the extraction review dialog and keeps its controls, canvas and working copies of the
// plans in agreement. The constructor copies the plans, records their initial state, builds the
// widgets, connects the signals and then loads the first page. Control changes go through a
// handler that writes the plan and calls redraw(), which picks what the canvas shows from the
// display mode and selection. The `loading` flag marks changes made by the program, so that
// filling the controls is not taken for an edit. Background separation is one switch for all pages
// and stays out of the per-page undo, while the other options belong to the page.
QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The lambda drops the `checked` argument of clicked(), so slots take none. Auto-default is
// switched off because a QDialog would otherwise let Enter press one of these buttons while the
// user works in another control.
QPushButton* make_button(const QString& text, std::function<void()> slot = {}, bool primary = false)
{
    auto* button = new QPushButton(text);
    button->setProperty("primary", primary);
    button->setAutoDefault(false);
    if (slot)
        QObject::connect(button, &QPushButton::clicked, button, [slot = std::move(slot)] { slot(); });
    return button;
}

QLabel* muted_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setProperty("muted", true);
    return label;
}

struct LegendEntry {
    const char* glyph;
    const char* color;
    const char* text;
};
// The colour the canvas outlines candidates in.
constexpr LegendEntry LEGEND[] = {{"square", "#0a8174", "候选范围"}};

struct ToolEntry {
    const char* key;
    const char* text;
    const char* glyph;
};
// The keys must match those in TOOL_TIPS, as set_tool() throws for one it does not find there.
constexpr ToolEntry TOOLS[] = {
    {"pan", "平移", "hand"},
    {"add", "新增范围", "square-dashed-mouse-pointer"},
    {"adjust", "重画选中范围", "pencil-ruler"},
    {"erase", "去除背景", "eraser"},
    {"restore", "恢复原始像素", "paintbrush"},
};

// Shortest general notation, at most six significant digits: 1.5, -2, 0.25.
QString angle_text(double degrees)
{
    return QString::number(degrees, 'g', 6);
}

}  // namespace

// Needs at least one plan: load_page() goes through plan(), whose at() throws on an empty list.
ExtractionDialog::ExtractionDialog(const std::vector<ExtractionPlan>& given, QWidget* parent) : QDialog(parent)
{
    setObjectName("extractionDialog");
    setWindowTitle("自动提取视图 · 预览与修正");
    setMinimumSize(980, 620);
    shell::fit_dialog(this, 1240, 800);

    // Copies share the page images with the caller; lists are values, so edits never reach the caller.
    plans = given;
    // The shared switch starts on only when every plan asks for it. With one page on and one off
    // it starts off, and the loop below writes that value into both plans so they agree with the
    // check box.
    _background_enabled = !plans.empty() && std::all_of(plans.begin(), plans.end(), [](const ExtractionPlan& p) {
        return p.remove_background;
    });
    for (ExtractionPlan& p : plans)
        p.remove_background = _background_enabled;
    loading = false;
    undo_states.assign(plans.size(), {});
    // Taken after the shared switch is written into the plans and before any edit; reset() returns
    // to these states.
    for (const ExtractionPlan& p : plans)
        initial.push_back(snapshot(p));

    build_ui();
    // Connected after the widgets are filled: adding the first page moves the combo box from index
    // -1 to 0, which would otherwise call load_page() while half of the controls do not exist yet.
    connect_signals();
    load_page();
    // Fitting needs the canvas's final size, which the layout settles after the constructor; the
    // zero timer runs once control is back in the event loop.
    QTimer::singleShot(0, this, [this] { redraw(true); });
}

void ExtractionDialog::build_ui()
{
    // Installed on the dialog, so widgets and layouts added below it become the dialog's children
    // and are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    layout->setSpacing(10);

    auto* heading = new QHBoxLayout;
    heading->addWidget(new shell::IconText("自动提取视图", "scan", "blue", "dialogHeading", true));
    heading->addWidget(muted_label("预览与修正"));
    heading->addStretch(1);
    layout->addLayout(heading);
    layout->addWidget(muted_label("先核对产品是否完整，再确认提取。绿色框为候选视图，蓝色框为当前选中视图。"));

    auto* header = new QHBoxLayout;
    header->addWidget(new shell::IconText("资料", "file-text"));
    pages = new QComboBox;
    pages->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pages->setMinimumWidth(180);
    // A plain list below the box: the style's own popup opens centred on the current page, so the pointer that
    // opened it lands on a neighbour.
    pages->setStyleSheet("QComboBox { combobox-popup: 0; }");
    const int n = int(plans.size());
    // Pages are added in plan order, so the combo index is also the index into plans, undo_states
    // and initial. Sorting or filtering this list would send edits to the wrong page.
    for (int i = 0; i < n; ++i) {
        const model::View& view = plans[std::size_t(i)].view;
        pages->addItem(QString::number(i + 1) + " / " + QString::number(n) + "  " +
                       qs(platform::readable_name(std::filesystem::path(view.source).filename().native())) + " · " + qs(view.name));
    }
    header->addWidget(pages, 1);
    include = new QCheckBox("提取本页");
    header->addWidget(include);
    batch_button = shell::decorate(make_button("当前范围应用到其他页", [this] { batch(); }), "layers", "blue");
    batch_button->setToolTip("只复制框选位置。每页底色分别识别，手工画笔不会复制；页面宽高比不同会跳过。");
    batch_button->setEnabled(n > 1);
    header->addWidget(batch_button);
    layout->addLayout(header);

    summary = new shell::IconText("", "image");
    summary->title->setProperty("muted", true);
    layout->addWidget(summary);

    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    background = new QCheckBox("分离页面底色 · 所有页面");
    background->setToolTip("默认不勾选；需要时手动开启。本次资料全部页面共用此开关；每页独立识别底色，切页保持。"
                           "撤销本页修正不会改变全页开关。");
    auxiliary = new QCheckBox("清理图框／页外文字");
    skew = new QCheckBox("校正扫描倾斜");
    // The switch stays off by default; a page whose paper would show in its views says so beside it.
    background_hint = muted_label("");
    background_hint->setWordWrap(false);
    background_hint->setToolTip(BACKGROUND_HINT_TIP);
    background_hint->hide();
    const std::pair<QCheckBox*, const char*> options[] = {
        {background, "layers"}, {auxiliary, "crop"}, {skew, "pencil-ruler"}};
    for (const auto& [box, glyph] : options) {
        box->setIcon(shell::icon(glyph, "blue"));
        box->setIconSize({18, 18});
        row->addWidget(box);
        if (box == background)
            row->addWidget(background_hint);
    }
    row->addStretch(1);
    layout->addLayout(row);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(7);
    for (const ToolEntry& entry : TOOLS) {
        // A copy per button, captured by value, so each click passes its own key after the loop
        // has ended.
        const QString key = entry.key;
        QPushButton* b = shell::decorate(make_button(entry.text, [this, key] { set_tool(key); }), entry.glyph, "blue");
        b->setCheckable(true);
        b->setChecked(key == "pan");
        b->setProperty("role", "extractionTool");
        b->setIconSize({22, 22});
        tool_buttons[key] = b;
        tools->addWidget(b, 1);
    }
    layout->addLayout(tools);

    auto* helpers = new QHBoxLayout;
    helpers->setSpacing(8);
    QLabel* hint = muted_label("左键框选 · 中键平移 · 滚轮缩放");
    hint->setWordWrap(false);  // one short line; wrapping squeezes it beside the stretch
    helpers->addWidget(hint);
    helpers->addStretch(1);
    brush_group = new QWidget;
    brush_group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* brush_row = new QHBoxLayout(brush_group);
    brush_row->setContentsMargins(2, 0, 2, 0);
    brush_row->setSpacing(6);
    brush_label = new QLabel("画笔");
    brush = new QSpinBox;
    brush->setRange(3, 100);
    brush->setValue(22);
    brush->setSuffix(" px");
    // At least 86 px, and as wide as "100 px" needs in the style sheet's font and padding: a fixed 86 cut it.
    brush->setMinimumWidth(86);
    brush_row->addWidget(brush_label);
    brush_row->addWidget(brush);
    helpers->addWidget(brush_group);
    // `canvas` is created further down; the lambda captures `this` and reads the pointer when
    // clicked, so the order of construction does no harm.
    fit_button = shell::decorate(make_button("适应窗口", [this] { canvas->fit(); }), "maximize", "blue");
    helpers->addWidget(fit_button);
    layout->addLayout(helpers);

    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(10);
    auto* left = new QWidget;
    left->setObjectName("candidatePanel");
    left->setMinimumWidth(225);
    left->setMaximumWidth(295);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(9, 9, 9, 9);
    left_layout->setSpacing(7);
    auto* candidate_title = new shell::IconText("候选视图", "images", "blue", "sectionTitle");
    candidate_title->setToolTip("勾选需要提取的视图");
    left_layout->addWidget(candidate_title);
    regions = new QListWidget;
    regions->setObjectName("candidateList");
    regions->setIconSize({18, 18});
    // Extended selection lets Ctrl and Shift pick several rows, which merge() needs; redrawing a
    // range asks for exactly one.
    regions->setSelectionMode(QAbstractItemView::ExtendedSelection);
    regions->setMinimumHeight(60);
    left_layout->addWidget(regions, 1);
    auto* range_grid = new QGridLayout;
    range_grid->setSpacing(6);
    struct RangeEntry {
        int row, column;
        const char *text, *tip, *glyph, *color;
        std::function<void()> slot;
    };
    const RangeEntry ranges[] = {
        {0, 0, "合并范围", "合并选中范围", "combine", "blue", [this] { merge(); }},
        {0, 1, "删除范围", "删除选中范围", "trash-2", "red", [this] { remove_selected(); }},
        {1, 0, "撤销修正", "撤销本页修正", "undo-2", "blue", [this] { undo(); }},
        {1, 1, "恢复识别", "恢复自动识别结果", "refresh-cw", "blue", [this] { reset(); }},
    };
    for (const RangeEntry& entry : ranges) {
        const QString role = QString(entry.glyph) == "trash-2" ? "danger" : "";
        QPushButton* b = shell::decorate(make_button(entry.text, entry.slot), entry.glyph, entry.color, role);
        b->setToolTip(entry.tip);
        b->setMinimumHeight(32);
        // Keyed by tooltip, not by the shorter button text, so changing a tooltip changes the key
        // to look the button up with.
        range_buttons[entry.tip] = b;
        range_grid->addWidget(b, entry.row, entry.column);
    }
    left_layout->addLayout(range_grid);
    split->addWidget(left);

    auto* viewer = new QWidget;
    viewer->setObjectName("extractionViewer");
    auto* viewer_layout = new QVBoxLayout(viewer);
    viewer_layout->setContentsMargins(0, 0, 0, 0);
    viewer_layout->setSpacing(0);
    auto* bar = new QWidget;
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(10, 6, 10, 6);
    bar_layout->setSpacing(12);
    legend = new shell::IconText("候选范围", "square", "normal");
    bar_layout->addWidget(legend);
    recolour_legend();
    bar_layout->addStretch(1);
    mode = new QComboBox;
    mode->addItems({"原图与范围", "遮罩核对（红色为去除部分）", "当前区域结果"});
    mode->setMinimumWidth(215);
    bar_layout->addWidget(mode);
    viewer_layout->addWidget(bar);
    canvas = new ExtractionCanvas;
    canvas->setFrameShape(QFrame::NoFrame);
    viewer_layout->addWidget(canvas, 1);
    split->addWidget(viewer);
    layout->addWidget(split, 1);
    // A starting ratio; the left panel stays between its 225 and 295 px limits however the handle
    // is dragged.
    split->setSizes({260, 1090});

    notice = new QWidget;
    notice->setObjectName("extractionNotice");
    auto* notice_row = new QHBoxLayout(notice);
    notice_row->setContentsMargins(12, 8, 12, 8);
    notice_row->setSpacing(14);
    auto* notice_title = new shell::IconText("提取前请核对", "circle-alert", "red", "sectionTitle");
    notice_title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    notice_row->addWidget(notice_title);
    note = muted_label("");
    notice_row->addWidget(note, 1);
    layout->addWidget(notice);

    auto* footer = new QHBoxLayout;
    feedback = muted_label("滚轮缩放检查细节 · 保留原始资料 · 整次提取可撤销");
    footer->addWidget(feedback, 1);
    footer->addWidget(make_button("取消", [this] { reject(); }));
    apply_button = shell::decorate(make_button("确认提取", [this] { confirm(); }, true), "scan", "white");
    footer->addWidget(apply_button);
    layout->addLayout(footer);
}

// The legend marker takes the candidate outline colour; the theme refresh must leave it alone.
void ExtractionDialog::recolour_legend()
{
    // Sets the themed icon first; the loop then covers it with a marker in the outline colour. An
    // entry with the "square" glyph reuses this label, any other glyph gets a label of its own
    // beside it.
    shell::set_label_icon(legend->symbol, "square", "blue", 20);
    for (const LegendEntry& entry : LEGEND) {
        QLabel* symbol = legend->symbol;
        if (QString(entry.glyph) != "square") {
            auto* extra = new shell::IconText(entry.text, entry.glyph);
            legend->parentWidget()->layout()->addWidget(extra);
            symbol = extra->symbol;
        }
        const QString file = shell::icon_directory() + "/" + entry.glyph + "-blue.svg";
        QFile svg(file);
        if (!svg.open(QIODevice::ReadOnly))
            throw UserError("图标文件无法读取：" + file.toStdString());
        // The blue variant of a glyph is drawn in one colour; every colour in it becomes the entry's.
        static const QRegularExpression COLOUR("#[0-9A-Fa-f]{6}\\b");
        const QByteArray data = QString::fromUtf8(svg.readAll()).replace(COLOUR, entry.color).toUtf8();
        QSvgRenderer renderer(data);
        QPixmap marker(22, 22);
        marker.fill(Qt::transparent);
        QPainter painter(&marker);
        renderer.render(&painter);
        // The painter has to let go of the pixmap before it is handed to the label.
        painter.end();
        // An invalid QVariant removes the dynamic property, so the label no longer carries an icon
        // spec for the themed icon that the marker replaces.
        symbol->setProperty("_ui_icon_spec", QVariant());
        symbol->setPixmap(marker);
    }
}

// Handlers reachable from program-made changes test `loading` themselves, so signals need not be
// blocked while controls are filled.
void ExtractionDialog::connect_signals()
{
    connect(pages, &QComboBox::currentIndexChanged, this, [this] { load_page(); });
    connect(include, &QCheckBox::toggled, this, [this] { options_changed(); });
    connect(background, &QCheckBox::toggled, this, [this](bool checked) { background_changed(checked); });
    connect(auxiliary, &QCheckBox::toggled, this, [this] { options_changed(); });
    connect(skew, &QCheckBox::toggled, this, [this] { options_changed(); });
    connect(mode, &QComboBox::currentIndexChanged, this, [this] { view_changed(); });
    connect(regions, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { item_changed(item); });
    connect(regions, &QListWidget::itemSelectionChanged, this, [this] { redraw(); });
    connect(canvas, &ExtractionCanvas::rectangle, this, [this](std::array<double, 4> box) { rectangle(box); });
    connect(canvas, &ExtractionCanvas::stroke, this, [this](model::Json value) { stroke(value); });
    connect(brush, &QSpinBox::valueChanged, this, [this](int value) { canvas->brush = value; });
}

// The current page's plan, by reference, so handlers edit it in place. An index of -1 is read as
// page 0.
ExtractionPlan& ExtractionDialog::plan()
{
    return plans.at(std::size_t(std::max(0, pages->currentIndex())));
}

// Fills the controls from the current plan; used for page changes and by restore_snapshot(). The
// display mode is left as it is, while the tool goes back to panning so that a brush or range tool
// does not carry over.
void ExtractionDialog::load_page()
{
    canvas->tool("pan");
    sync_tool_buttons();
    // Without the flag each setChecked() that changes a box would reach options_changed(), which
    // would store a checkpoint and copy half-filled controls into the plan.
    loading = true;
    ExtractionPlan& p = plan();
    include->setChecked(p.enabled);
    background->setChecked(_background_enabled);
    auxiliary->setChecked(p.remove_auxiliary);
    skew->setChecked(p.correct_skew);
    // With an angle of 0 there is nothing to straighten, so the box is disabled and its text says
    // so. Otherwise the angle is shown, for example "校正扫描倾斜 1.5°".
    skew->setEnabled(p.deskew != 0.0);
    skew->setText(p.deskew != 0.0 ? "校正扫描倾斜 " + angle_text(p.deskew) + "°" : "未检测到可靠纸张倾斜");
    // The background record may hold no text under "type"; the summary then leaves that part
    // blank.
    const model::Json& kind = model::record_entry(p.background, "type");
    summary->setText("判断：" + qs(type_label(p.source_type)) + "　｜　" +
                     (kind.is_string() ? qs(kind.get_ref<const std::string&>()) : QString()) + "　｜　检测到 " +
                     QString::number(p.auxiliary_boxes.size()) + " 处附属内容");
    show_background_hint();
    note->setText("请确认框内产品完整、无多余内容。");
    QStringList warnings;
    for (const std::string& text : p.warnings)
        warnings << qs(text);
    note->setToolTip(warnings.join("\n"));
    loading = false;
    refresh_regions();
    // refresh_regions() has already redrawn, but at the current zoom; this second call fits the
    // new page into the view.
    redraw(true);
}

// Returns to panning because a range or brush tool belongs to one display. set_tool() relies on
// this order: it changes the mode first and picks its tool afterwards.
void ExtractionDialog::view_changed()
{
    canvas->tool("pan");
    sync_tool_buttons();
    redraw(true);
}

// Shows the page with ranges (mode 0), the removed parts tinted (mode 1) or the first selected
// region as it will be extracted (mode 2). Mode 2 with nothing selected falls through to the plain
// page. `fit` resets the zoom; without it the user's zoom is kept where possible.
void ExtractionDialog::redraw(bool fit)
{
    if (loading)
        return;
    const ExtractionPlan& p = plan();
    const std::vector<int> rows = selected();
    const int index = mode->currentIndex();
    // Drawn vector pages keep their hairlines when reduced; on scans and photos that would darken grain and texture.
    canvas->line_art = p.source_type == "dxf" || p.source_type == "vector_pdf" || p.source_type == "mixed_pdf";
    if (index == 2 && !rows.empty()) {
        // Each region is a picture of its own size: a new one is fitted, not shown at the last one's zoom.
        const Region& region = p.regions.at(std::size_t(rows.front()));
        // Page and box together identify the picture. A brush stroke leaves both unchanged and
        // keeps the zoom, while another region, another page or a redrawn box fits again.
        const std::pair<int, Box> shown{pages->currentIndex(), region.box};
        canvas->display(region_preview(p, region), {}, {}, fit || shown_region != shown);
        shown_region = shown;
        return;
    }
    // Forgets the region, so coming back to the result display fits it anew.
    shown_region.reset();
    cv::Mat image = p.sample;
    if (index == 1) {
        cv::Mat rgb;
        // cvtColor writes into a new image. Tinting p.sample directly would alter pixels shared
        // with the caller's plan.
        cv::cvtColor(p.sample, rgb, cv::COLOR_RGBA2RGB);
        const cv::Mat keep = p.mask();
        for (int y = 0; y < rgb.rows; ++y) {
            cv::Vec3b* row = rgb.ptr<cv::Vec3b>(y);
            const uchar* k = keep.ptr<uchar>(y);
            for (int x = 0; x < rgb.cols; ++x)
                if (k[x] == 0)
                    row[x] = cv::Vec3b(uchar(0.55 * row[x][0] + 0.45 * 255), uchar(0.55 * row[x][1] + 0.45 * 120),
                                       uchar(0.55 * row[x][2] + 0.45 * 100));
        }
        image = rgb;
    }
    // The page at its own size is loaded for the plain display alone; the tinted mask exists just
    // at analysis resolution, so that mode passes an empty image.
    canvas->display(image, p.regions, std::set<int>(rows.begin(), rows.end()), fit, index == 0 ? full_page() : cv::Mat());
}

// Loads the source page once and keeps it until another page is asked for. The result is empty
// when the file cannot be read or its size differs from the analysed original, since its pixels
// would then not line up with the ranges. The reference goes stale in content on the next page
// change.
const cv::Mat& ExtractionDialog::full_page()
{
    const int index = pages->currentIndex();
    if (index == _full_index)
        return _full;
    // Recorded before loading, so a page that fails is not read again on every redraw while it
    // stays current.
    _full_index = index;
    _full.release();  // one page at its own size is held at a time
    const ExtractionPlan& p = plan();
    try {
        cv::Mat image = model::source_image(p.view);
        if (image.size() == p.original_size)
            _full = std::move(image);
    } catch (const UserError&) {
        // Unreadable now: the analysis image is shown alone.
    }
    return _full;
}

// Shared by the three per-page check boxes. It reads them all, which is harmless because the
// untouched ones already equal the plan.
void ExtractionDialog::options_changed()
{
    if (loading)
        return;
    checkpoint();
    ExtractionPlan& p = plan();
    p.enabled = include->isChecked();
    p.remove_auxiliary = auxiliary->isChecked();
    p.correct_skew = skew->isChecked();
    redraw();
    update_count();
}

// Writes the switch into every plan, excluded pages too, so a page included later agrees with it.
// No checkpoint is stored, because undo works per page and restore_snapshot() keeps the current
// switch.
void ExtractionDialog::background_changed(bool checked)
{
    if (loading)
        return;
    _background_enabled = checked;
    for (ExtractionPlan& p : plans)
        p.remove_background = checked;
    show_background_hint();
    redraw();
    update_count();
    feedback->setText(QString("全部页面已") + (checked ? "启用" : "关闭") + "底色分离；每页独立识别，切换页面可核对结果。");
}

void ExtractionDialog::show_background_hint()
{
    // With separation on the paper is removed anyway, so the list is empty and the hint hides.
    // With grain and yellowed paper it reads "本页纸面颗粒、偏黄，建议分离底色".
    const std::vector<std::string_view> traits = _background_enabled ? std::vector<std::string_view>{}
                                                                     : visible_paper(plan());
    QStringList words;
    for (std::string_view trait : traits)
        words << qs(trait);
    background_hint->setText("本页纸面" + words.join("、") + "，建议分离底色");
    background_hint->setVisible(!traits.empty());
}

// Copies the current page's ranges to the other included pages. With five pages, the second
// current, the fourth excluded and the fifth of another shape, it reports 2 applied and page 5
// skipped; the excluded page is not mentioned.
void ExtractionDialog::batch()
{
    const int current = pages->currentIndex();
    const ExtractionPlan& source = plans.at(std::size_t(current));
    int applied = 0;
    QStringList skipped;
    for (int i = 0; i < int(plans.size()); ++i) {
        ExtractionPlan& target = plans[std::size_t(i)];
        if (i == current || !target.enabled)
            continue;
        // Taken before apply_template() changes the target, and stored only if that succeeds. A
        // refused page is left untouched, so it gets no undo step.
        PageSnapshot before = snapshot(target);
        try {
            apply_template(source, target);
        } catch (const UserError&) {
            skipped << QString::number(i + 1);
            continue;
        }
        // Goes into the target page's history, not the current one's, so the change is undone
        // after switching to that page.
        undo_states[std::size_t(i)].push_back(std::move(before));
        ++applied;
    }
    QString text = "已将范围应用到 " + QString::number(applied) + " 页；每页底色独立处理，请切换资料逐页预览。";
    if (!skipped.isEmpty())
        text += " 宽高比不同，跳过第 " + skipped.join("、") + " 页。";
    feedback->setText(text);
    update_count();
}

}  // namespace korvex::extraction
