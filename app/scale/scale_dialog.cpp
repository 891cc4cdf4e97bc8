// app/scale/scale_dialog.cpp
#include "app/scale/scale_dialog.h"

#include "app/model/designs.h"
#include "app/model/design_state.h"
#include "app/model/output_size.h"
#include "app/model/scale_records.h"
#include "app/scale/scale_repair_flow.h"
#include "app/scale/scale_dialog_state.h"
#include "app/scale/scale_preview.h"
#include "app/scale/view_grid.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "app/shell/look/ui_style.h"
#include "app/three_d/main_preview.h"
#include "app/three_d/preview_cache.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpacerItem>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace korvex::scale {

namespace {

using model::Json;

// Reads the bytes as UTF-8, which the comparisons of view names with Chinese literals further down
// depend on.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Paired by index with model::VIEW_TYPES in build_naming, whose loop runs over VIEW_TYPES. The two
// lists must keep the same order, and VIEW_TYPES must not grow past these eight entries without a
// new glyph here.
constexpr std::array<const char*, 8> NAME_GLYPHS{"view-front", "view-back",   "view-left", "view-right",
                                                 "view-top",   "view-bottom", "view-iso",  "view-reference"};

// Label and item data of each comparison mode, in combo order. The data strings are keys:
// output_draft writes the current one to a view's metadata, the constructor matches a stored one
// against this list, and table_selection_changed looks up "0", "1" and "overview" with findData.
// Changing a key cuts off modes that are already saved.
const std::array<std::pair<const char*, const char*>, 4> COMPARISONS{{
    {"关联总览", "overview"},
    {"聚焦高度：主/后/左/右", "1"},
    {"聚焦宽度：主/后/俯/仰", "0"},
    {"聚焦深度：左/右/俯/仰", "2"},
}};

// Sets an exact width because the footer's widths are added up by hand in build_side_column. The
// small padding leaves the icon and label enough room at that width.
void fix_action(QPushButton* button, int width)
{
    button->setFixedWidth(width);
    button->setMinimumHeight(28);
    button->setStyleSheet("QPushButton {padding:4px 6px;}");
}

}  // namespace

// ---- TableOutputControls ----

TableOutputControls::TableOutputControls(const model::Json& value)
    : QWidget(nullptr), _value(model::clean_size(value))
{
    // A QButtonGroup is exclusive by default, so checking one mode button releases the other.
    group = new QButtonGroup(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    caption = new shell::IconText("整组出图大小", "maximize");
    layout->addWidget(caption);
    button_grid = new QGridLayout;
    button_grid->setSpacing(6);
    layout->addLayout(button_grid);
    const std::array<std::tuple<const char*, const char*, const char*>, 2> modes{{
        {"original", "保持原始大小", "image"},
        {"fit", "自动适配输出上限", "maximize"},
    }};
    int column = 0;
    for (const auto& [key, text, glyph] : modes) {
        auto* button = shell::decorate(new QPushButton(text), glyph, "blue");
        button->setCheckable(true);
        // Listens to clicked, not toggled: check_mode sets the buttons from code, which emits no
        // clicked and so cannot lead back into choose_mode.
        connect(button, &QPushButton::clicked, this, [this, key = std::string(key)] { choose_mode(key); });
        group->addButton(button);
        button_grid->addWidget(button, 0, column);
        button_grid->setColumnStretch(column, 1);
        radios[key] = button;
        ++column;
    }
    // A stored "multiply" record has no button of its own; it shows on this one until a pick.
    if (_value["mode"] == "multiply")
        radios.at("original")->setText("保持当前大小");
    check_mode();
}

// Brings the buttons in line with _value. Every mode except "fit" lands on the first button, which
// is how a "multiply" record gets shown. `_value` must hold a string under "mode", as get throws
// on another type.
void TableOutputControls::check_mode()
{
    const std::string target = _value["mode"].get<std::string>() == "fit" ? "fit" : "original";
    // Both buttons are set, but the change rests on the setChecked(true) call: Qt ignores
    // unchecking the checked button of an exclusive group. Going from "original" to "fit", the
    // first call does nothing and the second releases "original".
    for (const char* key : {"original", "fit"})
        radios.at(key)->setChecked(key == target);
}

void TableOutputControls::choose_mode(const std::string& key)
{
    // A pick replaces the whole record and resets the factor. An opening {"multiply", 2.0} becomes
    // {"original", 1.0} once the first button is clicked, even though that button was already
    // checked.
    _value = model::Json{{"mode", key}, {"factor", 1.0}};
    radios.at("original")->setText("保持原始大小");
    check_mode();
    emit changed();
}

model::Json TableOutputControls::value() const
{
    return _value;
}

void TableOutputControls::set_value(const model::Json& value)
{
    // The value is normalised before it is stored, as in the constructor. It is not compared with
    // the old one, so `changed` goes out even when nothing differs.
    _value = model::clean_size(value);
    // The label stays as it is: "保持当前大小" is the opening record's, until the user picks a mode.
    check_mode();
    emit changed();
}

// ---- SidebarDimensionDelegate ----

void SidebarDimensionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    // The cell's data is a list of width in pixels, height in pixels and dpi. Cells without
    // exactly three entries, such as the dash placeholders of build_table, are painted as ordinary
    // text.
    const QVariantList value = index.data(Qt::UserRole).toList();
    if (value.size() != 3) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // With the text emptied, the style draws just the cell's background and selection state; the
    // two lines of text are then painted on top.
    opt.text.clear();
    QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const int w = value[0].toInt();
    const int h = value[1].toInt();
    // The floor of 1 keeps the millimetre conversion below from dividing by zero when the stored
    // dpi is 0 or unreadable.
    const int dpi = std::max(1, value[2].toInt());
    // The view uses this painter for other cells too, so the font and pen changes are undone by
    // the restore at the end.
    painter->save();
    const QRect rect = option.rect.adjusted(3, 1, -3, -1);
    const int mid = rect.center().y();
    QFont font = option.font;
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(shell::COLORS.color("text"));
    painter->drawText(QRect(rect.x(), rect.y(), rect.width(), mid - rect.y() + 2), Qt::AlignCenter,
                      QStringLiteral("%1×%2 像素").arg(w).arg(h));
    font.setPixelSize(11);
    painter->setFont(font);
    painter->setPen(shell::COLORS.color("muted"));
    // Pixels divided by dpi give inches, times 25.4 gives millimetres: 600 pixels at 300 dpi show
    // as 50.80 mm.
    const double wmm = w * 25.4 / dpi;
    const double hmm = h * 25.4 / dpi;
    painter->drawText(QRect(rect.x(), mid + 1, rect.width(), rect.bottom() - mid), Qt::AlignCenter,
                      QStringLiteral("%1×%2 mm").arg(wmm, 0, 'f', 2).arg(hmm, 0, 'f', 2));
    painter->restore();
}

// ---- ScaleDialog ----

ScaleDialog::ScaleDialog(const std::vector<model::View>& given, QWidget* parent, model::Project* project_in,
                         const std::optional<model::Settings>& settings_in)
    : QDialog(parent)
{
    // Later code relies on at least one view: views.front() supplies the group, and output_draft
    // falls back to row 0.
    if (given.empty())
        throw ProgrammingError("ScaleDialog needs at least one view");
    // While this is set, preview() returns at once, so a signal from a half-built dialog cannot
    // reach widgets that do not exist yet. It is cleared before the first select_view and preview,
    // which have to run in full.
    _loading = true;
    // A project passed in is used through a plain pointer and must outlive the dialog. Without
    // one, the dialog owns a fresh project filled with copies of the given views.
    if (project_in != nullptr) {
        project = project_in;
    } else {
        m_own_project = std::make_unique<model::Project>();
        project = m_own_project.get();
        project->views = given;
    }
    // The pointers into `given` serve just to obtain the order; `views` then holds copies. That
    // order is the row number shared by views, checks, spins, the grid's cards, the table and the
    // reference combo, so none of them may be sorted or shortened alone.
    std::vector<const model::View*> given_pointers;
    for (const model::View& view : given)
        given_pointers.push_back(&view);
    for (const model::View* view : model::ordered_views(*project, given_pointers))
        views.push_back(*view);
    settings = settings_in ? *settings_in : project->settings;

    const OpeningState opening = opening_state(views);
    _axis_swaps = opening.axis_swaps;
    _stretch_stamp = opening.stretch_stamp;
    saved_review = opening.saved_review;
    // Share the main window's cache so the dialog reuses what its background preview already made.
    if (auto* main_preview = parent != nullptr ? parent->findChild<three_d::MainPreviewController*>(
                                                     QString(), Qt::FindDirectChildrenOnly)
                                               : nullptr)
        _preview_cache = main_preview->cache;
    else
        _preview_cache = std::make_shared<three_d::PreviewCache>();

    setObjectName("scaleDialog");
    setWindowTitle("自动比例校正");
    resize(1360, 960);
    setMinimumSize(760, 480);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    shell::style_dialog(this);

    selection_fit_timer = new QTimer(this);
    selection_fit_timer->setSingleShot(true);
    connect(selection_fit_timer, &QTimer::timeout, this, &ScaleDialog::fit_current_name);

    // The order of the builders matters. build_header creates `root`, and build_grid creates
    // preview_row, which build_naming attaches. build_notice and build_table add to naming_layout,
    // and build_table also needs compare_button and the glyph map from build_naming.
    // build_side_column then takes the finished pieces apart and arranges them anew, so it must
    // come last. `initial` has to be set before build_grid and build_table read it.
    build_header(opening.opening_row);
    initial = opening.initial;
    build_grid();
    build_naming();
    build_notice();
    build_table();
    build_side_column();

    output_timer = new QTimer(this);
    output_timer->setSingleShot(true);
    output_timer->setInterval(220);
    connect(output_timer, &QTimer::timeout, this, [this] { guarded([&] { update_output_summary(); }); });
    connect(output_controls, &TableOutputControls::changed, this, [this] { request_dimensions(); });
    // Connected after the combo was filled and set to the opening row, so building the dialog does
    // not count as a change of reference.
    connect(reference, &QComboBox::currentIndexChanged, this, [this] { guarded([&] { reference_changed(); }); });
    // Push buttons in a QDialog are auto-default, so Enter typed in a spin box could press one of
    // them. This runs after all the builders, when the buttons have been given parents and
    // findChildren can reach them.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    _loading = false;

    // Selecting comes first because it sets _selected_row, which preview() hands to
    // sync_fine_controls.
    select_view(opening.opening_row);
    preview();
    output_timer->start(0);
    if (QScreen* display = screen()) {
        const QSize available = display->availableGeometry().size();
        resize(fitted_size(available));
        // A stored comparison mode is matched against the keys the combo offers. The combo is
        // already connected, so setting the index also runs comparison_changed.
        std::vector<std::string> modes;
        for (const auto& [text, data] : COMPARISONS)
            modes.emplace_back(data);
        if (const auto mode = opening_comparison(saved_review, available, modes))
            compare_axis->setCurrentIndex(compare_axis->findData(qs(*mode)));
    }
    // Taken once the selection, the first preview and any stored comparison mode are in place, so
    // the snapshot describes the dialog as the user first sees it. The round snapshot is derived
    // from it and may be absent, in which case its restore button stays disabled.
    _opening_snapshot = capture_state();
    _round_snapshot = saved_round_state(_opening_snapshot, views, project->work);
    restore_round->setEnabled(_round_snapshot.has_value());
    update_ready_controls();
}

// A project of the dialog's own holds only what the dialog wrote; its work folder goes with it.
ScaleDialog::~ScaleDialog() = default;

QString ScaleDialog::glyph_of(const std::string& name) const
{
    // Names outside model::VIEW_TYPES get the general image glyph. The map is filled in
    // build_naming, so real glyphs are available from then on.
    const auto it = view_glyphs.find(name);
    return it != view_glyphs.end() ? it->second : QStringLiteral("image");
}

// Builds the top row and creates auto_button without placing it; build_side_column puts that
// button in the footer.
void ScaleDialog::build_header(int opening_row)
{
    root = new QVBoxLayout(this);
    root->setContentsMargins(14, 12, 14, 10);
    root->setSpacing(7);
    const QString scope =
        QStringLiteral("当前分组：%1 · 已带入%2张二维视图").arg(qs(views.front().group)).arg(views.size());
    shell::dialog_header(root, "自动比例校正", QStringLiteral("ruler"), scope);
    // dialog_header made this label; it is found by its object name and then renamed, so a later
    // search for "dialogSubtitle" will not find it. The pointer is used without a null test, so
    // the name here must match the one dialog_header gives.
    scope_note = findChild<QLabel*>("dialogSubtitle");
    scope_note->setObjectName("scaleScope");
    scope_note->setToolTip("带入当前图片所属分组的二维视图；源图预览和三维模型视图不带入。主界面勾选仅控制导出。");

    auto* row = new QHBoxLayout;
    row->setSpacing(7);
    row->addWidget(new shell::IconText("基准视图", "scan-eye", "normal"));
    reference = new QComboBox;
    reference->setMinimumWidth(140);
    // The uid travels as item data, and output_draft reads it back as the reference. Two views
    // with the same name therefore stay distinct.
    for (const model::View& view : views)
        reference->addItem(shell::icon("image", "blue"), qs(view.name), qs(view.uid));
    reference->setCurrentIndex(opening_row);
    row->addWidget(reference);
    auto_button = shell::decorate(new QPushButton("自动校正"), "calculator", "white");
    auto_button->setProperty("primary", true);
    row->addStretch(1);
    restore_round = shell::decorate(new QPushButton("恢复本轮校正前"), "rotate-ccw", "blue");
    // Stays disabled until the end of the constructor, which enables it if a saved round was
    // found.
    restore_round->setEnabled(false);
    row->addWidget(restore_round);
    original = shell::decorate(new QPushButton("恢复打开时状态"), "rotate-ccw", "blue");
    row->addWidget(original);
    connect(auto_button, &QPushButton::clicked, this, [this] { guarded([&] { suggest(); }); });
    connect(restore_round, &QPushButton::clicked, this, [this] { guarded([&] { restore_before_round(); }); });
    connect(original, &QPushButton::clicked, this, [this] { guarded([&] { reset(); }); });
    root->addLayout(row);
}

// Fills the grid and prepares preview_row with the grid at its left. The row joins the dialog in
// build_naming, after the right-hand column has been added.
void ScaleDialog::build_grid()
{
    // The grid lays out on blank placeholders; the preview worker brings the real thumbnails.
    std::map<std::string, cv::Mat> placeholders;
    std::map<std::string, model::ContentSize> placeholder_sizes;
    for (const model::View& view : views) {
        // cv::Mat takes rows before columns, so 100, 160 is the same picture as the width-first
        // size {160, 100} on the next line.
        placeholders[view.uid] = cv::Mat(100, 160, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        placeholder_sizes[view.uid] = {160, 100};
    }
    grid = new ViewGrid(views, placeholders, placeholder_sizes);
    grid->setObjectName("scaleGrid");
    // A click on a card takes the same route as any other selection: select_view moves the table's
    // current row, and table_selection_changed updates the rest.
    connect(grid, &ViewGrid::selected, this, &ScaleDialog::select_view);
    connect(grid, &ViewGrid::frameChanged, this,
            [this](const model::Factors& shown) { guarded([&] { animation_frame(shown); }); });
    connect(grid, &ViewGrid::transitionFinished, this, [this] { guarded([&] { animation_finished(); }); });
    // factors() leaves out unticked rows, so a card gets its opening factor here as the passive
    // one. A view without an entry in `initial` keeps the card's own default.
    for (ViewCard* card : grid->cards)
        if (const double* factor = initial.find(card->view.uid))
            card->passive_factor = *factor;

    auto* row = new QHBoxLayout;
    compare_axis = new QComboBox;
    compare_axis->setAccessibleName("对应尺寸比较方式");
    for (const auto& [text, data] : COMPARISONS)
        compare_axis->addItem(text, QString(data));
    row->addWidget(compare_axis);
    guide_note = shell::note("共同显示比例 · 虚线取物体轮廓，不含白边 · 俯仰高度代表深度");
    row->addWidget(guide_note, 1);
    root->addLayout(row);
    // Connected after the items were added, because the first addItem already changes the current
    // index.
    connect(compare_axis, &QComboBox::currentIndexChanged, this, [this] { guarded([&] { comparison_changed(); }); });

    diagnosis_note = new QLabel("整组诊断：正在准备轮廓…");
    diagnosis_note->setWordWrap(true);
    // Plain text keeps characters such as < or & in a name from being read as markup; the other
    // labels that show names or messages do the same.
    diagnosis_note->setTextFormat(Qt::PlainText);
    root->addWidget(diagnosis_note);
    guide_note->setToolTip("轮廓包围尺寸是校正线索，不等于产品实测尺寸。横放方向会随比例建议标明；立体图与参考图只允许手动调整。");

    preview_scroll = new QScrollArea;
    preview_scroll->setWidgetResizable(true);
    preview_scroll->setFrameShape(QFrame::NoFrame);
    preview_scroll->setObjectName("scalePreviewScroll");
    preview_scroll->setMinimumHeight(148);
    preview_scroll->setWidget(grid);
    preview_row = new QHBoxLayout;
    preview_row->setSpacing(10);
    preview_row->addWidget(preview_scroll, 1);
}

// Builds the naming and fine adjustment controls in naming_panel and wraps that panel in a scroll
// area. build_side_column later turns this inside out, so that the panel holds the scroll area.
void ScaleDialog::build_naming()
{
    naming_panel = new QFrame;
    naming_panel->setObjectName("scaleNamingPanel");
    naming_panel->setMinimumWidth(260);
    naming_layout = new QVBoxLayout(naming_panel);
    naming_layout->setContentsMargins(10, 8, 10, 8);
    naming_layout->setSpacing(5);
    current_title = new shell::IconText("当前视图", "image", "normal", "scaleSectionTitle");
    current_name_label = new QLabel;
    current_name_label->setTextFormat(Qt::PlainText);
    // The label's text has no say in the column's width, so a long name cannot widen it;
    // fit_current_name shortens the text to whatever width is left.
    current_name_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    naming_caption = new shell::IconText("视图名称", "tag", "normal");
    naming_layout->addWidget(current_title);
    naming_layout->addWidget(current_name_label);
    naming_layout->addWidget(naming_caption);

    auto* names = new QGridLayout;
    names->setSpacing(4);
    name_group = new QButtonGroup(this);
    name_group->setExclusive(true);
    for (std::size_t i = 0; i < model::VIEW_TYPES.size(); ++i)
        view_glyphs[std::string(model::VIEW_TYPES[i])] = NAME_GLYPHS[i];
    for (std::size_t i = 0; i < model::VIEW_TYPES.size(); ++i) {
        const std::string name(model::VIEW_TYPES[i]);
        auto* button = shell::decorate(new QPushButton(qs(name)), NAME_GLYPHS[i], "blue");
        button->setIconSize(QSize(16, 16));
        button->setCheckable(true);
        button->setProperty("role", "viewName");
        button->setMinimumWidth(0);
        // Four to a row must fit the fixed side column, whatever the style's button padding.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        name_group->addButton(button);
        name_buttons[name] = button;
        connect(button, &QPushButton::clicked, this, [this, name] { guarded([&] { rename_selected(name); }); });
        // Four buttons to a row: index 5 gives row 1, column 1.
        names->addWidget(button, int(i / 4), int(i % 4));
    }
    naming_layout->addLayout(names);

    // Only created here. build_table gives it a first place, and build_side_column moves it below
    // the output modes and connects it.
    compare_button = shell::decorate(new QPushButton("出图大小对比"), "images", "blue");
    motion_check = new QCheckBox("平滑预览");
    // Checked before the connection is made, so the initial state does not call set_motion.
    motion_check->setChecked(true);
    connect(motion_check, &QCheckBox::toggled, this, [this](bool on) { guarded([&] { set_motion(on); }); });
    naming_layout->addWidget(motion_check);
    naming_layout->addWidget(
        new shell::IconText("选中视图等比微调", "sliders-horizontal", "normal", "scaleSectionTitle"));
    fine_spin = new QDoubleSpinBox;
    // Same range and decimals as the table's spin boxes, so a percentage set in one fits the other
    // without being clamped or rounded further. As a factor the range is 0.0001 to 10000.
    fine_spin->setRange(0.01, 1000000);
    fine_spin->setDecimals(3);
    fine_spin->setSuffix(" %");
    fine_spin->setSingleStep(0.1);
    // Without keyboard tracking, valueChanged waits until the entry is finished. Typing 125
    // applies 125 once, not 1 and 12 on the way.
    fine_spin->setKeyboardTracking(false);
    fine_spin->setAccessibleName("选中视图相对原图缩放率");
    fine_spin->setToolTip("只改变该图的整体缩放，宽高比保持不变；100%表示原图基准比例。");
    naming_layout->addWidget(fine_spin);
    fine_slider = new QSlider(Qt::Horizontal);
    fine_slider->setRange(0, 2000);
    fine_slider->setAccessibleName("选中视图等比缩放滑块");
    connect(fine_spin, &QDoubleSpinBox::valueChanged, this, [this](double v) { guarded([&] { fine_value_changed(v); }); });
    connect(fine_slider, &QSlider::valueChanged, this, [this](int v) { guarded([&] { fine_slider_changed(v); }); });
    connect(fine_slider, &QSlider::sliderReleased, this, [this] { guarded([&] { flush_fine_adjust(); }); });
    naming_layout->addWidget(fine_slider);
    fine_range = shell::note("");
    naming_layout->addWidget(fine_range);
    basis_note = shell::note("缩放率：相对原始比例。偏差：与基准的对应轮廓尺寸比较，自动校正后仍须核对。");
    naming_layout->addWidget(basis_note);

    naming_scroll = shell::vertical_scroll(naming_panel);
    naming_scroll->setObjectName("scaleNamingScroll");
    naming_scroll->setFixedWidth(384);
    preview_row->addWidget(naming_scroll);
    root->addLayout(preview_row, 1);
}

// The bar starts hidden; show_notice fills and shows it, clear_notice hides it. Its button is
// visible just for notices that name a view.
void ScaleDialog::build_notice()
{
    message_bar = new QFrame;
    message_bar->setObjectName("scaleNotice");
    auto* layout = new QHBoxLayout(message_bar);
    layout->setContentsMargins(9, 5, 9, 5);
    layout->setSpacing(7);
    message = new QLabel;
    message->setObjectName("scaleNoticeText");
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    layout->addWidget(message, 1);
    notice_action = shell::decorate(new QPushButton("定位视图"), "scan-eye", "blue");
    connect(notice_action, &QPushButton::clicked, this, [this] { guarded([&] { mark_warning(); }); });
    layout->addWidget(notice_action);
    message->hide();
    message_bar->hide();
    naming_layout->addWidget(message_bar);
}

// Builds the table with one row per view, in the order of `views`. bottom_panel is left without a
// parent until build_side_column places it.
void ScaleDialog::build_table()
{
    bottom_panel = new QWidget;
    bottom_layout = new QVBoxLayout(bottom_panel);
    bottom_layout->setContentsMargins(0, 2, 0, 0);
    bottom_layout->setSpacing(5);
    bottom_heading = new shell::IconText("比例与出图尺寸", "sliders-horizontal", "normal", "scaleSectionTitle");
    naming_layout->addWidget(bottom_heading);
    // The views are treated as one group: the first view's group supplies the size here and
    // receives it again in draft().
    output_controls = new TableOutputControls(model::group_size(*project, views.front().group));
    naming_layout->addWidget(output_controls);
    // With the canvas enabled in the settings, the output modes cannot be picked here; the stored
    // mode still shows.
    for (auto& [key, button] : output_controls->radios)
        button->setEnabled(!canvas_enabled(settings));
    naming_layout->addWidget(compare_button);
    // build_side_column expects this stretch to be the last item of the layout once the widgets
    // just before it are gone, and deletes it there.
    naming_layout->addStretch(1);

    const int rows = int(views.size());
    table = new QTableWidget(rows, 6);
    table->setObjectName("scaleDimensionsTable");
    table->setIconSize(QSize(18, 18));
    const std::array<std::tuple<const char*, const char*, int>, 6> columns{{
        {"参与", "participate", 36},
        {"视图名称", "image", 76},
        {"原图缩放率", "sliders-horizontal", 126},
        {"原始出图", "pixel-size", 100},
        {"调整后", "aspect-correct", 100},
        {"对应尺寸偏差", "calculator", 136},
    }};
    for (int c = 0; c < 6; ++c) {
        const auto& [text, glyph, width] = columns[std::size_t(c)];
        table->setHorizontalHeaderItem(c, new QTableWidgetItem(shell::icon(glyph, "blue"), text));
    }
    table->horizontalHeaderItem(0)->setIcon(QIcon());  // the check column keeps its room but shows no glyph
    table->setWordWrap(false);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->verticalHeader()->hide();
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    for (int c = 0; c < 6; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        table->setColumnWidth(c, std::get<2>(columns[std::size_t(c)]));
    }
    table->setMinimumWidth(0);
    // Hidden, not removed: the spin boxes in column 2 hold each view's percentage, and factors(),
    // output_draft() and preview() work with them. Dropping the column would take the dialog's
    // values with it.
    table->setColumnHidden(2, true);
    table->setColumnHidden(5, true);
    table->horizontalHeaderItem(5)->setToolTip(
        "按当前比例比较与基准视图对应的轮廓尺寸；正值为偏大，负值为偏小。两方向均可比较时显示偏差较大者，悬停查看明细。");
    table->verticalHeader()->setDefaultSectionSize(46);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setMinimumHeight(80);
    table->setMaximumHeight(500);

    // Makes a new item per call, since a table item belongs to one cell and the table owns it.
    const auto dash = [] {
        auto* item = new QTableWidgetItem(QStringLiteral("—"));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setTextAlignment(Qt::AlignCenter);
        return item;
    };
    for (int row = 0; row < rows; ++row) {
        const model::View& view = views[std::size_t(row)];
        auto* check = new QCheckBox;
        check->setAccessibleName(qs(view.name) + "参与比例核对");
        check->setChecked(starts_participating(view));
        // A cell widget is stretched over its whole cell, so the check box sits in a holder whose
        // layout centres it.
        auto* holder = new QWidget;
        auto* holder_layout = new QHBoxLayout(holder);
        holder_layout->setContentsMargins(0, 0, 0, 0);
        holder_layout->setAlignment(Qt::AlignCenter);
        holder_layout->addWidget(check);
        table->setCellWidget(row, 0, holder);
        auto* name = new QTableWidgetItem(shell::icon(glyph_of(view.name), "blue"), qs(view.name));
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, 1, name);
        auto* spin = new QDoubleSpinBox;
        spin->setRange(0.01, 1000000);
        spin->setDecimals(3);
        spin->setSingleStep(0.1);
        const double* factor = initial.find(view.uid);
        // Factors are shown as percentages with three decimals: 1.25 becomes 125, and a view
        // without an opening factor gets 100. The box rounds what it is given, so a factor of one
        // third shows as 33.333 and reads back as 0.33333.
        spin->setValue((factor != nullptr ? *factor : 1.0) * 100);
        spin->setSuffix(" %");
        spin->setKeyboardTracking(false);
        spin->setAlignment(Qt::AlignRight);
        spin->setAccessibleName(qs(view.name) + "相对大小");
        table->setCellWidget(row, 2, spin);
        for (int c : {3, 4, 5})
            table->setItem(row, c, dash());
        // Appended once per row, which keeps checks[row] and spins[row] in step with views[row].
        // The signals are connected after the starting values are set, so filling the table causes
        // no preview.
        checks.push_back(check);
        spins.push_back(spin);
        connect(check, &QCheckBox::toggled, this, [this] { guarded([&] { preview(); }); });
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { guarded([&] { preview(); }); });
    }
    // The table does not take ownership of a column delegate; passing it as the parent is what
    // ties their lifetimes together.
    table->setItemDelegateForColumn(3, new SidebarDimensionDelegate(table));
    table->setItemDelegateForColumn(4, new SidebarDimensionDelegate(table));
    connect(table, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { table_selection_changed(row); });
    bottom_layout->addWidget(table, 1);
    output_summary = shell::note("正在准备整组尺寸…");
    bottom_layout->addWidget(output_summary);
}

// Turns the stacked panels into the final side column: naming_panel becomes the outer frame, with
// the naming controls scrolling at the top and the headings, output modes, notice and table fixed
// below them. It also adds the footer. Removing a widget from a layout leaves the widget and its
// parent alone, so each piece can be added again further down.
void ScaleDialog::build_side_column()
{
    naming_layout->removeWidget(bottom_heading);
    naming_layout->removeWidget(output_controls);
    naming_layout->removeWidget(compare_button);
    // After the three removals the stretch is the last item. takeAt hands over ownership, hence
    // the delete; left in place, it would move into the new layout with the other items.
    if (const int last = naming_layout->count() - 1; last >= 0 && naming_layout->itemAt(last)->spacerItem())
        delete naming_layout->takeAt(last);

    // Releases naming_panel from the scroll area before setWidget installs another widget, because
    // QScrollArea deletes the widget it replaces. The panel is needed again as the outer frame.
    naming_scroll->takeWidget();
    controls_panel = new QWidget;
    controls_panel->setObjectName("scaleNamingControls");
    // A layout moves only by re-parenting its widgets: move every item into a fresh layout of the same shape.
    auto* moved = new QVBoxLayout(controls_panel);
    moved->setContentsMargins(naming_layout->contentsMargins());
    moved->setSpacing(naming_layout->spacing());
    // Taking item 0 each time keeps the order and shrinks the layout, so the loop ends when it is
    // empty.
    while (naming_layout->count() > 0) {
        QLayoutItem* item = naming_layout->takeAt(0);
        if (item->widget() != nullptr) {
            moved->addWidget(item->widget());
            // Deletes just the layout's wrapper. The widget lives on, and addWidget has already
            // made a new wrapper for it.
            delete item;
        } else if (QLayout* inner = item->layout()) {
            // addLayout re-parents the inner layout's widgets (the name buttons) to the new panel.
            inner->setParent(nullptr);
            // A nested layout is its own item, so nothing is deleted in this branch. It must have
            // no parent at this point, as Qt refuses to add a layout that still belongs to
            // another.
            moved->addLayout(inner);
        } else {
            moved->addItem(item);
        }
    }
    // A widget can have one layout, so the old one must go before right_layout can be installed on
    // naming_panel. The member then points to the new layout, and later uses, such as the spacing
    // set in resizeEvent, reach the scrolled controls.
    delete naming_layout;
    naming_layout = moved;
    naming_scroll->setWidget(controls_panel);
    // Together with the next line this lifts the fixed width of 384 from build_naming; 16777215 is
    // Qt's value for no maximum. The width now comes from naming_panel.
    naming_scroll->setMinimumWidth(0);
    naming_scroll->setMaximumWidth(16777215);
    naming_scroll->setMinimumHeight(60);
    naming_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    naming_scroll->setStyleSheet("QScrollArea#scaleNamingScroll {background:transparent;border:0;}");
    QPalette palette = controls_panel->palette();
    palette.setColor(QPalette::Window, shell::COLORS.color("surface"));
    controls_panel->setPalette(palette);
    naming_scroll->viewport()->setPalette(palette);
    controls_panel->setAutoFillBackground(true);
    naming_scroll->viewport()->setAutoFillBackground(true);

    naming_panel->setMinimumWidth(0);
    right_layout = new QVBoxLayout(naming_panel);
    right_layout->setContentsMargins(1, 1, 1, 5);
    right_layout->setSpacing(5);
    right_layout->addWidget(naming_scroll);
    right_layout->addWidget(bottom_heading);
    right_layout->addWidget(output_controls);

    repair_button = shell::decorate(new QPushButton("比例拉伸修复"), "aspect-correct", "blue");
    repair_button->setToolTip("比例拉伸修复：整组强制分轴拉伸，主视图宽高不变，深度优先取左视图、缺左取右。"
                              "改变原长宽比，底部应用后保存，可撤销。");
    // Row 0 holds the two output modes, so these two buttons line up below them in the same
    // stretched columns.
    output_controls->button_grid->addWidget(compare_button, 1, 0);
    output_controls->button_grid->addWidget(repair_button, 1, 1);
    connect(compare_button, &QPushButton::clicked, this, [this] { guarded([&] { compare_output(); }); });
    connect(repair_button, &QPushButton::clicked, this, [this] { guarded([&] { repair_selected(); }); });
    // The notice bar was carried along by the loop above. Moving it out of the scrolled part keeps
    // a message in view however far the controls are scrolled.
    naming_layout->removeWidget(message_bar);
    right_layout->addWidget(message_bar);
    right_layout->addWidget(bottom_panel);
    preview_row->removeWidget(naming_scroll);
    preview_row->addWidget(naming_panel);
    // The table's height is fixed on resize; room left over belongs to the naming controls above.
    bottom_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    bottom_panel->show();
    output_summary->setMaximumHeight(40);

    auto* footer = new QHBoxLayout;
    limit_note = shell::note(canvas_enabled(settings) ? shell::canvas_description(settings) : limit_text(settings));
    // The tooltip keeps the full text. resizeEvent may put a compact one in the label and takes
    // the full one back from here.
    limit_note->setToolTip(limit_note->text());
    footer->addWidget(limit_note);
    bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = bb->button(QDialogButtonBox::Ok);
    ok->setText("应用校正");
    ok->setToolTip("保存本轮名称、比例和整组出图大小");
    ok->setProperty("primary", true);
    shell::decorate(ok, "check", "white");
    QPushButton* cancel = bb->button(QDialogButtonBox::Cancel);
    cancel->setText("取消");
    shell::decorate(cancel, "x", "blue");
    connect(bb, &QDialogButtonBox::accepted, this, [this] { guarded([&] { accept(); }); });
    connect(bb, &QDialogButtonBox::rejected, this, &QDialog::reject);
    footer_actions = new QWidget;
    // The widths add up: two buttons of 109 with a gap of 7 make the button box's 225, and 110 for
    // auto_button plus 7 plus 225 make 342. That is also the width resizeEvent gives naming_panel,
    // so a change to one number has to be carried through the others.
    footer_actions->setFixedWidth(342);
    auto* actions = new QHBoxLayout(footer_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(7);
    if (bb->layout() != nullptr) {
        bb->layout()->setContentsMargins(0, 0, 0, 0);
        bb->layout()->setSpacing(7);
    }
    bb->setFixedWidth(225);
    actions->addWidget(auto_button);
    actions->addWidget(bb);
    footer->addWidget(footer_actions);
    root->addLayout(footer);
    fix_action(auto_button, 110);
    fix_action(ok, 109);
    fix_action(cancel, 109);
}

// Entry point for selecting by row number; rows outside the list are ignored. The work is done in
// table_selection_changed, reached through the table's signal.
void ScaleDialog::select_view(int row)
{
    if (row < 0 || row >= int(views.size()))
        return;
    // Setting the cell that is already current emits no signal, so the handler is called directly
    // to refresh the selection.
    if (table->currentRow() == row)
        table_selection_changed(row);
    else
        table->setCurrentCell(row, 1);
}

void ScaleDialog::table_selection_changed(int row)
{
    // The table reports row -1 when it has no current cell.
    if (row < 0 || row >= int(views.size()))
        return;
    for (std::size_t i = 0; i < grid->cards.size(); ++i) {
        grid->cards[i]->target = int(i) == row;
        grid->cards[i]->update();
    }
    // Stored before the comparison mode may change below, because that change runs
    // comparison_changed at once.
    _selected_row = row;
    const std::string& view_name = views[std::size_t(row)].name;
    // A hidden card means the current comparison leaves this view out, so a mode that lists it is
    // chosen: a top or bottom view goes to "0" (width), another view with axes, such as the left
    // one, to "1" (height), and a view without axes to the overview.
    if (grid->cards[std::size_t(row)]->isHidden()) {
        const char* mode = view_name == "俯视图" || view_name == "仰视图" ? "0"
                           : model::has_axes(view_name)                ? "1"
                                                                       : "overview";
        compare_axis->setCurrentIndex(compare_axis->findData(QString(mode)));
    }
    sync_fine_controls(row);
    const QString name = qs(view_name);
    current_name_label->setToolTip("当前选中：" + name);
    current_name_label->setText("当前选中：" + name);
    // An exclusive group refuses to uncheck its checked button. Lifting the rule for the loop lets
    // a view whose name is not one of the types end with no button checked.
    name_group->setExclusive(false);
    for (auto& [type, button] : name_buttons)
        button->setChecked(qs(type) == name);
    name_group->setExclusive(true);
    fit_current_name();
}

void ScaleDialog::fit_current_name()
{
    if (current_name_label == nullptr)
        return;
    // Starts from the tooltip, which holds the full text. Shortening the label's own text again
    // would never bring back letters cut at a narrower width.
    const QString full = current_name_label->toolTip();
    current_name_label->setText(
        current_name_label->fontMetrics().elidedText(full, Qt::ElideRight, std::max(1, current_name_label->width())));
}

model::Json ScaleDialog::output_value() const
{
    return output_controls->value();
}

// Gives the factors of the ticked views, turned from percent to ratio: 125 becomes 1.25. Unticked
// views are missing from the result, not present with 1, and with nothing ticked it is empty.
model::Factors ScaleDialog::factors() const
{
    model::Factors result;
    for (std::size_t row = 0; row < views.size(); ++row)
        if (checks[row]->isChecked())
            result.set(views[row].uid, spins[row]->value() / 100);
    return result;
}

// Copies the project without its undo history, then replaces each view that the dialog edits,
// matched by uid, with the working copy. Views the dialog was not given stay as they are, and the
// real project is not touched.
std::shared_ptr<model::Project> ScaleDialog::draft() const
{
    auto copy = std::make_shared<model::Project>(model::Project::without_history(*project));
    for (model::View& view : copy->views)
        for (const model::View& working : views)
            if (working.uid == view.uid) {
                view = working;
                break;
            }
    copy->output_sizes[views.front().group] = output_value();
    return copy;
}

// Builds on draft() by applying the factors and recording the dialog's choices in the views'
// metadata. The returned `view` points into the returned project's list, so it is valid while that
// project lives and its list is not resized.
ScaleDialog::OutputDraft ScaleDialog::output_draft() const
{
    OutputDraft result{draft()};
    model::Project& copy = *result.project;
    const model::Factors trial = factors();
    // Matching scales takes at least two views; with fewer ticked, scaling and its review record
    // are skipped, but the per-view state below is still written.
    if (trial.size() >= 2) {
        // Known sizes only when all of them are known; a partial map would make apply_scales refuse.
        const bool known =
            std::all_of(trial.begin(), trial.end(), [&](const auto& entry) { return sizes.count(entry.first); });
        model::apply_scales(copy, trial, note, known ? sizes : model::Sizes{});
        for (model::View& view : copy.views) {
            if (!trial.contains(view.uid))
                continue;
            const bool swapped = model::is_swapped(view, _axis_swaps);
            view.meta["projection_axes_swapped"] = swapped;
            // Indexing creates the record if the view has none yet, so the fields below are added
            // to an existing review or start a new one.
            Json& review = view.meta["scale_review"];
            review["projection_axes_swapped"] = swapped;
            review["ui_scale_review"] = true;
            review["reference_uid"] = reference->currentData().toString().toStdString();
            review["comparison_mode"] = compare_axis->currentData().toString().toStdString();
        }
    }
    for (std::size_t row = 0; row < views.size(); ++row) {
        const auto it = std::find_if(copy.views.begin(), copy.views.end(),
                                     [&](const model::View& v) { return v.uid == views[row].uid; });
        if (it == copy.views.end())
            continue;
        const bool participates = checks[row]->isChecked();
        // An unticked view stores its opening factor, not what its spin box shows. Opened at 0.8,
        // set to 120 % and then unticked, it stores 0.8; ticked, it stores 1.2. Without an opening
        // factor it stores 1.0.
        const double* opening = initial.find(views[row].uid);
        it->meta["scale_ui_state"] = Json{
            {"participates", participates},
            {"factor", participates ? spins[row]->value() / 100 : (opening != nullptr ? *opening : 1.0)}};
        // An absent stamp and a JSON null are treated alike: the key is removed, so a stamp
        // already on the view does not survive.
        if (_stretch_stamp && !_stretch_stamp->is_null())
            it->meta[std::string(STAMP)] = *_stretch_stamp;
        else
            it->meta.erase(std::string(STAMP));
    }
    // With no current row the table gives -1, and the first view is used instead.
    const std::string& uid = views[std::size_t(std::max(0, table->currentRow()))].uid;
    for (model::View& view : copy.views)
        if (view.uid == uid) {
            result.view = &view;
            break;
        }
    return result;
}

// Common path after a tick or a percentage changes: it reads the controls and pushes the result to
// the grid, the deviations, the fine controls and the size request. It does nothing while the
// constructor is still building.
void ScaleDialog::preview()
{
    if (_loading)
        return;
    // output_draft passes this text to apply_scales along with the factors.
    note = "用户调整比例后核对同组尺寸";
    for (std::size_t row = 0; row < views.size(); ++row)
        spins[row]->setEnabled(checks[row]->isChecked());
    // A running animation is stopped before the new factors are set, so that its frames do not
    // overwrite them. The notice goes too, as it spoke about the earlier values.
    grid->stop_transition();
    clear_notice();
    grid->set_context(reference_uid(), _axis_swaps);
    grid->set_factors(factors());
    update_deviations();
    sync_fine_controls(_selected_row);
    request_dimensions();
}

void ScaleDialog::show_notice(const QString& text, const std::optional<std::string>& warning_uid)
{
    // Must come before the assignment below, because clear_notice resets _warning_uid.
    clear_notice();
    _warning_uid = warning_uid;
    // Only the first separator becomes a line break: "A · B · C" shows as "A" above "B · C". The
    // tooltip keeps the text as it was passed.
    QString shown = text;
    if (const int at = shown.indexOf(QStringLiteral(" · ")); at >= 0)
        shown.replace(at, 3, QStringLiteral("\n"));
    message->setText(shown);
    message->setToolTip(text);
    message->show();
    message_bar->show();
    // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the bar and
    // its label are unpolished and polished again to pick up the new state.
    message_bar->setProperty("warning", warning_uid.has_value());
    message_bar->style()->unpolish(message_bar);
    message_bar->style()->polish(message_bar);
    message->style()->unpolish(message);
    message->style()->polish(message);
    notice_action->setVisible(warning_uid.has_value());
    for (ViewCard* card : grid->cards) {
        // Without a warning uid this is false for each card. The combined flag also covers
        // geometry and source warnings, which are decided elsewhere and must survive a notice.
        card->suggestion_warning = warning_uid && card->view.uid == *warning_uid;
        card->warning = card->geometry_warning || card->source_warning || card->suggestion_warning;
        card->setAccessibleDescription(card->suggestion_warning ? "本次比例建议最大偏差所在视图，待核对" : "");
        card->update();
    }
}

void ScaleDialog::clear_notice()
{
    _warning_uid.reset();
    message->setToolTip("");
    message->hide();
    message_bar->hide();
    for (ViewCard* card : grid->cards) {
        // Drops just the mark set by show_notice; a card with a geometry or source warning goes on
        // showing it.
        card->suggestion_warning = false;
        card->warning = card->geometry_warning || card->source_warning;
        card->setAccessibleDescription("");
        card->update();
    }
}

// Applies the layout computed from the window's size and the number of views. The null tests allow
// for a resize that arrives before the builders have made these widgets.
void ScaleDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    const DialogLayout look = dialog_layout(width(), height(), int(views.size()));
    shell::style_dialog(this);
    if (limit_note != nullptr && canvas_enabled(settings))
        limit_note->setText(look.compact_limit_note ? compact_canvas_text(settings) : limit_note->toolTip());
    if (right_layout != nullptr) {
        for (QPushButton* button : {output_controls->radios.at("original"), output_controls->radios.at("fit"),
                                    compare_button, repair_button})
            button->setMinimumHeight(button->sizeHint().height());
        controls_panel->setStyleSheet(
            QStringLiteral("QWidget#scaleNamingControls {background:%1;}").arg(shell::COLORS["surface"]));
        naming_panel->setFixedWidth(342);
        // The label's new width is known only after the layouts have reacted to this resize, so
        // the name is shortened on the next turn of the event loop.
        selection_fit_timer->start(0);
        for (QWidget* widget : std::initializer_list<QWidget*>{current_name_label, current_title, naming_caption,
                                                               output_controls->caption})
            widget->setVisible(look.naming_headers);
        bottom_heading->setVisible(look.bottom_heading);
        naming_layout->setSpacing(look.naming_spacing);
        naming_layout->setContentsMargins(look.naming_margins);
    }
    if (table != nullptr) {
        table->verticalHeader()->setMinimumSectionSize(38);
        table->verticalHeader()->setDefaultSectionSize(38);
        // Height of the wanted rows plus header and frame: 6 rows with a header of 30 and a frame
        // of 1 give 228 + 30 + 2 = 260. Further rows scroll. The fixed height replaces the limits
        // set in build_table.
        table->setFixedHeight(38 * look.table_rows + table->horizontalHeader()->sizeHint().height() +
                              2 * table->frameWidth());
        output_summary->setVisible(look.output_summary);
        preview_scroll->setMinimumHeight(look.preview_min_height);
        scope_note->setVisible(look.scope_note);
        guide_note->setVisible(look.guide_note);
    }
}

// Stops the animation and timers, then closes, unless a worker is still running. In that case the
// result is remembered, the worker is told to stop, and the dialog stays open but disabled, since
// QDialog::done is not reached.
void ScaleDialog::done(int result)
{
    grid->stop_transition();
    output_timer->stop();
    selection_fit_timer->stop();
    _pending = false;
    if (_worker != nullptr) {
        // An accepted close stays accepted: a later window close while the worker ends must not drop it.
        if (_closing_result != QDialog::Accepted)
            _closing_result = result;
        _worker->cancel();
        setEnabled(false);
        return;
    }
    QDialog::done(result);
}

void ScaleDialog::closeEvent(QCloseEvent* event)
{
    // While a worker runs, the window's close button counts as a rejection and goes through
    // done(), and the event is ignored so the window stays until the worker has ended. If the
    // dialog was already accepted, done() keeps that result.
    if (_worker != nullptr) {
        done(QDialog::Rejected);
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace korvex::scale
