/*
 * Builds the form for the unified canvas and turns every edit into a cleaned JSON record. The
 * constructor reads the stored text, falls back to the defaults when it is refused, and fills the
 * controls from the result. From then on the control signals lead to edited(), which asks value()
 * for a record, keeps it as last_valid and writes it to the settings. A refused record leaves
 * last_valid and the store as they were and shows the reason in the message label. m_loading holds
 * edited() back while code, not the user, sets the controls.
 */
#include "app/output/canvas_panel.h"

#include "app/output/export_preferences.h"

#include "app/model/unified_canvas.h"
#include "app/shell/presentation.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

namespace korvex::output {

namespace {

struct BackgroundItem {
    const char* label;
    const char* key;
};
// The key is what goes into the record's "background" entry and what the combo box carries as item
// data; the label is only shown. update_enabled() compares against "custom", so that key must stay
// the same in both places.
constexpr std::array<BackgroundItem, 3> BACKGROUNDS{{
    {"自动匹配", "auto"},
    {"纯白背景", "white"},
    {"自定义颜色", "custom"},
}};

// The stored preference cleaned, or none when it is no text, no JSON or refused.
std::optional<model::Json> stored_canvas(const QVariant& stored)
{
    // A value of another type is treated like broken JSON: the caller gets none, uses the defaults
    // and tells the user.
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    try {
        return model::clean_canvas(model::json_loads(stored.toString().toStdString()));
    } catch (const Error&) {
        return std::nullopt;
    } catch (const model::Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The returned widget has no parent; the form row it is added to takes ownership. The buddy link
// ties the caption to the field, since the form sees only this composite widget and not a plain
// label.
QWidget* canvas_label(const QString& text, const QString& glyph, QWidget* buddy)
{
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(shell::presentation::symbol(glyph, 20));
    auto* caption = new QLabel(text);
    caption->setBuddy(buddy);
    row->addWidget(caption);
    row->addStretch();
    return label;
}

CanvasPanel::CanvasPanel(QWidget* parent, QSettings* given) : QWidget(parent)
{
    namespace ui = shell::presentation;
    if (given == nullptr)
        m_own_settings = export_settings();
    settings = given != nullptr ? given : m_own_settings.get();
    // An absent key reads as "{}", so a first start takes the same cleaning path as stored text.
    // The optional is kept past the next line because its emptiness later decides whether the
    // notice about restored defaults appears.
    const std::optional<model::Json> stored = stored_canvas(settings->value(CANVAS_KEY, "{}"));
    last_valid = stored.value_or(model::canvas_defaults());
    m_loading = true;

    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 8, 0, 8);
    form->setSpacing(6);
    enabled = new QCheckBox("统一画布");
    enabled->setObjectName("unifiedCanvasEnabled");
    enabled->setIcon(ui::dimensional_icon("canvas"));
    enabled->setIconSize(QSize(24, 24));
    form->addRow(enabled);
    hint = new QLabel("勾选后四周留白较多，请按需勾选。");
    hint->setObjectName("unifiedCanvasHint");
    hint->setWordWrap(false);
    form->addRow(hint);
    width_cm = new QDoubleSpinBox;
    height_cm = new QDoubleSpinBox;
    margin_mm = new QDoubleSpinBox;
    struct SpinRow {
        QDoubleSpinBox* box;
        const char* key;
        const char* label;
        const char* glyph;
        const char* suffix;
    };
    for (const SpinRow& row : {SpinRow{width_cm, "width_cm", "画布宽", "canvas-width", " cm"},
                               SpinRow{height_cm, "height_cm", "画布高", "canvas-height", " cm"},
                               SpinRow{margin_mm, "margin_mm", "最小边距", "canvas-inset", " mm"}}) {
        row.box->setObjectName(QString("canvas_") + row.key);
        // These bounds hold only for a key that DIMENSION_RANGES does not list. The lookup
        // compares text through string_view; comparing the two char pointers would test addresses
        // instead.
        double low = 0;
        double high = 1000;
        for (const model::DimensionRange& range : model::DIMENSION_RANGES)
            if (range.key == std::string_view(row.key)) {
                low = range.low_cm;
                high = range.high_cm;
            }
        // Range and decimals must be set before the value, because a spin box clamps and rounds
        // what it is given to the limits in force at that moment.
        row.box->setRange(low, high);
        row.box->setDecimals(2);
        row.box->setSuffix(row.suffix);
        row.box->setWrapping(false);
        // Without keyboard tracking, valueChanged comes when the entry is finished and not at each
        // key. Typing 12 therefore does not first store a canvas of 1.
        row.box->setKeyboardTracking(false);
        row.box->setValue(last_valid[row.key].get<double>());
        form->addRow(canvas_label(row.label, row.glyph, row.box), row.box);
        // Connected after setValue, so filling the box does not count as an edit.
        connect(row.box, &QDoubleSpinBox::valueChanged, this, [this](double) { edited(); });
    }
    background = new QComboBox;
    background->setObjectName("canvasBackground");
    for (const BackgroundItem& item : BACKGROUNDS)
        background->addItem(item.label, QString(item.key));
    // findData matches the key held as item data, not the visible label; a key that is not in the
    // list gives -1, which leaves the combo box without a selection.
    background->setCurrentIndex(background->findData(QString::fromStdString(last_valid["background"])));
    form->addRow(canvas_label("画布背景", "canvas-palette", background), background);
    color = QString::fromStdString(last_valid["color"].get<std::string>());
    choose = ui::command_icon(new QPushButton("选择颜色 " + color), "canvas-palette");
    form->addRow(choose);
    note = new QLabel("画布宽1–15 cm，高1–20 cm；初始均为10 cm。最小边距默认5 mm，小画布需减小边距。六面图保持共同尺度。");
    note->setWordWrap(true);
    note->setProperty("role", "supportNote");
    form->addRow(note);
    message = new QLabel;
    message->setWordWrap(true);
    form->addRow(message);
    if (!stored)
        message->setText("已保存的画布设置无效，已恢复10×10 cm并关闭统一画布，请核对后启用。");

    enabled->setChecked(last_valid["enabled"].get<bool>());
    connect(enabled, &QCheckBox::toggled, this, [this](bool) { edited(); });
    connect(background, &QComboBox::currentIndexChanged, this, [this](int) { edited(); });
    connect(choose, &QPushButton::clicked, this, &CanvasPanel::choose_color);
    m_loading = false;
    update_enabled();
}

CanvasPanel::~CanvasPanel() = default;

// Puts sizes, background and colour into the controls but leaves the switch alone. Each setter can
// signal edited(), so the caller has to hold m_loading true around the call.
void CanvasPanel::show_record(const model::Json& record)
{
    width_cm->setValue(record["width_cm"].get<double>());
    height_cm->setValue(record["height_cm"].get<double>());
    margin_mm->setValue(record["margin_mm"].get<double>());
    background->setCurrentIndex(background->findData(QString::fromStdString(record["background"])));
    color = QString::fromStdString(record["color"].get<std::string>());
    choose->setText("选择颜色 " + color);
}

void CanvasPanel::update_enabled()
{
    const bool active = enabled->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{width_cm, height_cm, margin_mm, background})
        control->setEnabled(active);
    // The colour button needs both the switch on and the "custom" background, so this must run
    // again after either of them changes.
    choose->setEnabled(active && background->currentData().toString() == "custom");
}

// With the switch off the controls are not read at all, so a refused number left in a box cannot
// make this throw. With it on, clean_canvas judges the controls and its UserError passes to the
// caller.
model::Json CanvasPanel::value()
{
    if (!enabled->isChecked()) {
        model::Json record = last_valid;
        record["enabled"] = false;
        return record;
    }
    // Text still being typed has not reached value() of the box yet, as keyboard tracking is off.
    // interpretText() commits it, which can signal edited() and store the canvas before this call
    // returns.
    for (QDoubleSpinBox* box : {width_cm, height_cm, margin_mm})
        box->interpretText();
    return model::clean_canvas(model::Json{{"enabled", true},
                                           {"width_cm", width_cm->value()},
                                           {"height_cm", height_cm->value()},
                                           {"margin_mm", margin_mm->value()},
                                           {"background", background->currentData().toString().toStdString()},
                                           {"color", color.toStdString()}});
}

// Switching off first restores the last valid numbers, then value() returns them with "enabled"
// false, so the sizes survive for the next time the switch is turned on.
void CanvasPanel::edited()
{
    if (m_loading)
        return;
    if (!enabled->isChecked()) {
        m_loading = true;  // a refused edit still shown gives way to the last valid canvas
        show_record(last_valid);
        m_loading = false;
    }
    update_enabled();
    model::Json record;
    try {
        record = value();
    } catch (const UserError& error) {
        // Nothing is stored here, but changed() is still emitted so listeners learn that the
        // controls now hold a refused canvas.
        message->setText(QString::fromUtf8(error.what()));
        emit changed();
        return;
    }
    last_valid = record;
    settings->setValue(CANVAS_KEY, QString::fromStdString(model::json_dumps(record)));
    // sync() writes at once, so the status read next reflects this write. If it failed, last_valid
    // already holds the record and the canvas works for this session.
    settings->sync();
    message->setText(settings->status() == QSettings::NoError ? QString()
                                                               : QString("无法保存画布偏好；本次设置仍可使用。"));
    emit changed();
}

void CanvasPanel::choose_color()
{
    // A cancelled colour dialog returns an invalid colour, which leaves the current one in place.
    const QColor picked = QColorDialog::getColor(QColor(color), this, "选择画布颜色");
    if (!picked.isValid())
        return;
    color = picked.name(QColor::HexRgb).toLower();
    choose->setText("选择颜色 " + color);
    // The colour is a plain string without a change signal, so the edit has to be reported by
    // hand.
    edited();
}

}  // namespace korvex::output
