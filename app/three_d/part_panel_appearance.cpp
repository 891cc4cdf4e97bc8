// The appearance half of the part panel: colour and opacity overrides of the selected parts.
#include "app/three_d/part_panel.h"

#include "app/model/text.h"
#include "app/shell/presentation.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <set>

namespace korvex::three_d {

namespace {

// The grey-blue of faces without their own colour: where the colour dialog starts for an uncoloured part.
const QColor UNCOLOURED = QColor::fromRgbF(0.67f, 0.72f, 0.76f);

// The button has no parent yet; the layout it is added to takes it into the widget tree. The
// accessible name repeats the caption.
QPushButton* command_button(const char* text, const char* glyph, const char* object_name)
{
    auto* button = shell::presentation::command_icon(new QPushButton(QString::fromUtf8(text)),
                                                     QString::fromLatin1(glyph));
    button->setObjectName(QString::fromLatin1(object_name));
    button->setAccessibleName(button->text());
    return button;
}

}  // namespace

// Called once from the constructor, after `list` exists and before populate(). The controls share
// one container, so a single setEnabled() switches them together and the handlers can use its
// state as their guard.
void PartsPanel::build_appearance_controls(QVBoxLayout* layout)
{
    appearance_note = new QLabel(QStringLiteral("选中零件 · 应用于预览和生成视图"));
    appearance_note->setWordWrap(true);
    layout->addWidget(appearance_note);

    appearance_controls = new QWidget;
    auto* box = new QVBoxLayout(appearance_controls);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    appearance_controls->setToolTip(QStringLiteral(
        "仅修改选中零件的外观，用于上色及带边线上色生成视图。不透明度为 0% 时完全透明；半透明零件隐藏自身边线，"
        "其他零件保留边线。黑白线图保持原规则；已有位图和修补结果保留，重新生成会新增视图。"));

    transparent = command_button("半透明", "model-opacity", "selectedPartTransparent");
    restore_opacity = command_button("恢复不透明", "model-restore", "selectedPartOpaque");
    auto* first = new QHBoxLayout;
    first->addWidget(transparent);
    first->addWidget(restore_opacity);
    box->addLayout(first);

    opacity = new QSlider(Qt::Horizontal);
    opacity->setRange(0, 100);
    opacity->setValue(100);
    opacity->setObjectName(QStringLiteral("selectedPartOpacity"));
    opacity->setAccessibleName(QStringLiteral("选中零件不透明度"));
    opacity_value = new QSpinBox;
    opacity_value->setRange(0, 100);
    opacity_value->setSuffix(QStringLiteral("%"));
    opacity_value->setValue(100);
    opacity_value->setObjectName(QStringLiteral("selectedPartOpacityValue"));
    opacity_value->setAccessibleName(QStringLiteral("选中零件不透明度百分比"));
    auto* second = new QHBoxLayout;
    second->addWidget(new QLabel(QStringLiteral("不透明度")));
    second->addWidget(opacity, 1);
    second->addWidget(opacity_value);
    box->addLayout(second);

    part_color = new QComboBox;
    part_color->setObjectName(QStringLiteral("selectedPartColor"));
    part_color->setAccessibleName(QStringLiteral("选中零件常用颜色"));
    // The prompt at index 0 carries no data, which is how common_color() tells it from a real
    // colour.
    part_color->addItem(QStringLiteral("选择常用颜色…"));
    const QIcon swatch = shell::presentation::dimensional_icon(QStringLiteral("model-color"));
    for (const CommonColor& entry : COMMON_COLORS)
        part_color->addItem(swatch, QString::fromUtf8(entry.text), QString::fromLatin1(entry.name));
    box->addWidget(part_color);

    custom_color = command_button("自定义颜色", "model-color", "selectedPartCustomColor");
    reset_part_color = command_button("恢复配色", "model-restore", "selectedPartResetColor");
    reset_part_color->setToolTip(QStringLiteral("清除所选零件的自定义色，恢复当前模型配色。"));
    auto* fourth = new QHBoxLayout;
    fourth->addWidget(custom_color);
    fourth->addWidget(reset_part_color);
    box->addLayout(fourth);
    layout->addWidget(appearance_controls);

    // Connected after the initial values are set, so building the panel does not call
    // apply_opacity(). The two buttons call it directly and therefore work even when the slider
    // already shows the same number, as with a mixed selection that reads 100.
    connect(transparent, &QPushButton::clicked, this, [this] { apply_opacity(35); });
    connect(restore_opacity, &QPushButton::clicked, this, [this] { apply_opacity(100); });
    connect(opacity, &QSlider::valueChanged, this, &PartsPanel::apply_opacity);
    connect(opacity_value, &QSpinBox::valueChanged, this, &PartsPanel::apply_opacity);
    // activated() fires only on a user's choice, so the reset to index 0 in
    // sync_appearance_controls() does not come back as a colour change.
    connect(part_color, &QComboBox::activated, this, &PartsPanel::common_color);
    connect(custom_color, &QPushButton::clicked, this, &PartsPanel::choose_color);
    connect(reset_part_color, &QPushButton::clicked, this, &PartsPanel::clear_color);
}

// Brings the controls in line with the selection and the stored overrides without changing an
// override or emitting. It runs after each selection change and after each edit, and reads
// preview_overrides afresh.
void PartsPanel::sync_appearance_controls(const std::optional<std::string>& style)
{
    if (style)
        appearance_style = *style;
    const std::vector<int> selected = selected_ids();
    const bool hidden_lines = appearance_style == "hidden_lines";
    // This flag also gates apply_opacity(), apply_color() and clear_color(), so in the
    // "hidden_lines" style or without a selection they do nothing.
    appearance_controls->setEnabled(!selected.empty() && !hidden_lines);

    std::set<std::int64_t> percents;
    for (const int id : selected) {
        const auto entry = preview_overrides.find(id);
        // A part without an override, or with only a colour override, counts as fully opaque.
        const double value = entry != preview_overrides.end() && entry->second.opacity ? *entry->second.opacity : 1.0;
        // Rounding to whole percents absorbs binary error: 0.29 * 100 gives slightly less than 29
        // and would be cut to 28 by a plain cast. It also lets equal settings fall together in the
        // set.
        percents.insert(model::round_half_even(value * 100.0));
    }
    // A single common percentage is shown as it is. Opacities of 35 and 100 give two entries, so
    // the controls read 100 and the note says they differ; an empty selection also reads 100.
    const int shown = percents.size() == 1 ? int(*percents.begin()) : 100;
    {
        // Slider and spin box are both wired to apply_opacity(). Without the blockers, showing a
        // value for a new selection would write it into the overrides of every selected part.
        const QSignalBlocker block(opacity);
        opacity->setValue(shown);
    }
    {
        const QSignalBlocker block(opacity_value);
        opacity_value->setValue(shown);
    }
    // The box acts as a menu and returns to its prompt, so it does not show the colour of the
    // selected parts.
    part_color->setCurrentIndex(0);

    if (hidden_lines)
        appearance_note->setText(QStringLiteral("黑白线图保持原样 · 切换着色后可调外观"));
    else if (!selected.empty())
        appearance_note->setText(QStringLiteral("已选 ") + QString::number(selected.size()) +
                                 QStringLiteral(" 个零件 · 用于生成视图") +
                                 (percents.size() > 1 ? QStringLiteral("（不透明度不同）") : QString()));
    else
        appearance_note->setText(QStringLiteral("请先选中零件 · 外观应用于预览和生成视图"));
}

// Takes whole percents, 0 to 100, and stores a fraction: 35 becomes 0.35. The slider and the spin
// box each report here, and the sync at the end carries the value over to the other one.
void PartsPanel::apply_opacity(int value)
{
    if (!appearance_controls->isEnabled())
        return;
    for (const int id : selected_ids()) {
        // Indexing creates the entry when the part has none. At 100 the opacity is removed rather
        // than stored as 1.0, and an entry left empty is erased again, so the map holds only parts
        // that differ from the model.
        PartOverride& entry = preview_overrides[id];
        if (value == 100)
            entry.opacity.reset();
        else
            entry.opacity = value / 100.0;
        if (entry.empty())
            preview_overrides.erase(id);
    }
    sync_appearance_controls();
    emit appearance_changed();
}

void PartsPanel::apply_color(const QColor& color)
{
    // An invalid colour is what a cancelled dialog returns, so cancelling changes nothing and
    // emits nothing.
    if (!color.isValid() || !appearance_controls->isEnabled())
        return;
    // Components are fractions from 0 to 1 in red, green, blue order, not OpenCV's usual blue
    // first. "#368fe3" becomes about (0.212, 0.561, 0.890); alpha is dropped.
    const cv::Vec3d rgb(color.redF(), color.greenF(), color.blueF());
    for (const int id : selected_ids())
        preview_overrides[id].color = rgb;
    sync_appearance_controls();
    emit appearance_changed();
}

void PartsPanel::common_color(int index)
{
    const QString name = part_color->itemData(index).toString();
    if (!name.isEmpty() && QColor::isValidColorName(name))
        apply_color(QColor::fromString(name));
}

void PartsPanel::choose_color()
{
    // With several parts selected, the dialog starts from the colour of the first one the list
    // reports, or from the neutral grey-blue if that part has no colour override.
    const std::vector<int> selected = selected_ids();
    if (selected.empty())
        return;
    QColor start = UNCOLOURED;
    const auto entry = preview_overrides.find(selected.front());
    if (entry != preview_overrides.end() && entry->second.color) {
        const cv::Vec3d& rgb = *entry->second.color;
        start = QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
    }
    // The selection and the enabled state are read again in apply_color(), after the dialog has
    // closed.
    apply_color(color_picker(start, this, QStringLiteral("选中零件的颜色")));
}

void PartsPanel::clear_color()
{
    if (!appearance_controls->isEnabled())
        return;
    for (const int id : selected_ids()) {
        // A lookup rather than indexing, so parts without an override do not gain an empty entry.
        const auto entry = preview_overrides.find(id);
        if (entry == preview_overrides.end())
            continue;
        // Only the colour goes; an opacity override of the same part survives, and the entry is
        // erased only when nothing is left in it.
        entry->second.color.reset();
        if (entry->second.empty())
            preview_overrides.erase(entry);
    }
    sync_appearance_controls();
    emit appearance_changed();
}

}  // namespace korvex::three_d
