/*
 * Shows what a CAD reader found in a drawing and lets the user choose layout, line width and
 * layers before the import. The constructor builds the widgets from a JSON record, and
 * update_statistics derives every changing text and the state of the confirm button from that
 * record and the current choices. It runs once at the end of construction and again after each
 * change of layout, layer tick or dimension box. The record is read through small helpers that
 * turn missing or wrongly typed entries into empty values, so an incomplete record still opens the
 * dialog.
 */
#include "app/sources/cad_import_ui.h"

#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace korvex::sources {
namespace {

// The position in the table is the unit code, so the order must not change: 0 is unspecified, 4 is
// millimetres, 24 is the last.
constexpr std::array<const char*, 25> UNIT_NAMES = {
    "未指定", "英寸", "英尺", "英里", "毫米", "厘米", "米", "千米", "微英寸", "密耳", "码", "埃", "纳米",
    "微米", "分米", "十米", "百米", "吉米", "天文单位", "光年", "秒差距", "美国测量英尺", "美国测量英寸",
    "美国测量码", "美国测量英里"};

QString text_of(const model::Json& value, const QString& fallback = {})
{
    // Asking the JSON library for a string from another type throws, hence the test first.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : fallback;
}

// Returns a shared null value when `record` is no object or lacks the key, so calls can be nested
// without checks. The result is a reference into `record` and is valid only as long as that is.
const model::Json& entry(const model::Json& record, const char* key)
{
    static const model::Json none;
    // The test is required: the constant operator[] of the JSON library must not be used with an
    // absent key.
    return record.is_object() && record.contains(key) ? record[key] : none;
}

QStringList texts(const model::Json& list)
{
    QStringList out;
    // Items that are not strings are left out; anything but an array gives an empty list.
    if (list.is_array())
        for (const model::Json& item : list)
            if (item.is_string())
                out << QString::fromStdString(item.get<std::string>());
    return out;
}

long long count_of(const model::Json& record, const QString& key)
{
    const std::string name = key.toStdString();
    // A layer without an entry counts as 0, so the tables need to name only the layers that hold
    // something.
    if (!record.is_object() || !record.contains(name) || !record[name].is_number())
        return 0;
    return record[name].get<long long>();
}

QLabel* muted_label(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setProperty("muted", true);
    label->setWordWrap(true);
    return label;
}

QString lines_once(const QStringList& lines)
{
    // Keeps the first occurrence of each line and the original order.
    QStringList once;
    for (const QString& line : lines)
        if (!once.contains(line))
            once << line;
    return once.join('\n');
}

}  // namespace

QString unit_name(int code)
{
    // Both ends are checked, because the code comes from the drawing: -1 and 25 give the name for
    // an unknown unit.
    return code >= 0 && code < int(UNIT_NAMES.size()) ? QString::fromUtf8(UNIT_NAMES[std::size_t(code)])
                                                      : QStringLiteral("未知单位");
}

CadImportDialog::CadImportDialog(const model::Json& record, const std::function<QWidget*()>& width_factory,
                                 QWidget* parent)
    : QDialog(parent), info(record)
{
    setObjectName("cadImportDialog");
    setWindowTitle("CAD 布局、图层与线宽");
    setMinimumSize(500, 440);
    // A dialog with a parent is sized for the parent's screen, which need not be the primary one.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Leaves a margin on small screens: with 600 px of available height the dialog opens 540
        // high, not 680. The minimum size set above still applies.
        resize(std::min(620, area.width() - 40), std::min(680, area.height() - 60));
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 14, 18, 14);
    outer->setSpacing(12);
    outer->addWidget(new shell::IconText("CAD 布局、图层与线宽", "file-code", "blue", "dialogHeading", true, this));
    summary = muted_label(this);
    summary->setObjectName("cadSummary");
    outer->addWidget(summary);
    outer->addWidget(shell::divider());

    body_scroll = new QScrollArea(this);
    body_scroll->setFrameShape(QFrame::NoFrame);
    body_scroll->setWidgetResizable(true);
    // Created without a parent; setWidget further down hands it to the scroll area, which then
    // owns it.
    auto* body = new QWidget;
    body->setObjectName("cadImportBody");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* options = new QFormLayout;
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(8);
    layout_combo = new QComboBox(body);
    layout_combo->setAccessibleName("CAD布局");
    layout_combo->addItems(texts(entry(info, "layouts")));
    // Model space is preselected when the record has it; otherwise the first layout stays current,
    // as the combo box chose it on filling.
    if (const int model_index = layout_combo->findText("Model"); model_index >= 0)
        layout_combo->setCurrentIndex(model_index);
    options->addRow("布局", layout_combo);
    // The caller supplies the line width control, so its range and values are decided elsewhere.
    // The factory is called once and must return a widget, since the next line uses it.
    line_width = width_factory();
    line_width->setAccessibleName("CAD线宽");
    options->addRow("线宽", line_width);
    column->addLayout(options);

    auto* header = new QHBoxLayout;
    header->addWidget(new shell::IconText("图层", "layers", "blue", {}, false, body));
    header->addStretch();
    layer_count = muted_label(body);
    layer_count->setWordWrap(false);
    layer_count->setObjectName("cadLayerCount");
    header->addWidget(layer_count);
    column->addLayout(header);

    layers = new QListWidget(body);
    layers->setObjectName("cadLayers");
    layers->setAccessibleName("参与出图的CAD图层");
    layers->setMinimumHeight(130);
    layers->setUniformItemSizes(true);
    layers->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (const QString& name : texts(entry(info, "layers"))) {
        // Passing the list as parent also appends the item, so no addItem call is needed.
        auto* item = new QListWidgetItem(name, layers);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Every layer starts ticked, so confirming without a change leaves nothing out. An item
        // without a check state would show no box at all.
        item->setCheckState(Qt::Checked);
    }
    column->addWidget(layers, 1);

    dim = new QCheckBox("清理明确的 DIMENSION 尺寸对象", body);
    dim->setToolTip("仅排除CAD的DIMENSION对象；不会按外观猜测并删除线条、刻字或其他图形。");
    column->addWidget(dim);
    notice = new QLabel("隐藏图层或清理尺寸前请确认：不要删除产品接缝、孔口和刻字。", body);
    notice->setObjectName("cadWarning");
    notice->setWordWrap(true);
    column->addWidget(notice);
    failure = new QLabel(body);
    failure->setObjectName("cadImportFailure");
    failure->setWordWrap(true);
    failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(failure);
    details = new QToolButton(body);
    details->setText("查看详情");
    details->setObjectName("cadDiagnosticDetails");
    details->setCheckable(true);
    details->setArrowType(Qt::RightArrow);
    details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    column->addWidget(details);
    diagnostic = muted_label(body);
    diagnostic->setObjectName("cadDiagnostic");
    diagnostic->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Matches the unchecked button and its right arrow; toggle_details changes both together from
    // here on.
    diagnostic->hide();
    column->addWidget(diagnostic);
    body_scroll->setWidget(body);
    outer->addWidget(body_scroll, 1);
    outer->addWidget(shell::divider());

    auto* footer = new QHBoxLayout;
    units = muted_label(this);
    const model::Json& code = entry(info, "units");
    // A missing or non-integer code is treated as 0, which is shown as unspecified.
    const int unit = code.is_number_integer() ? code.get<int>() : 0;
    units->setText(QString("单位代码 %1（%2）· 图层与块的完整性需核对").arg(unit).arg(unit_name(unit)));
    footer->addWidget(units, 1);
    confirm_button = shell::decorate(new QPushButton("确认导入", this), "check", "white");
    confirm_button->setProperty("primary", true);
    confirm_button->setDefault(true);
    footer->addWidget(confirm_button);
    cancel_button = new QPushButton("取消", this);
    footer->addWidget(cancel_button);
    outer->addLayout(footer);

    connect(details, &QToolButton::toggled, this, &CadImportDialog::toggle_details);
    connect(confirm_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // Connected only after the list and the combo box are filled; otherwise each added item would
    // recompute everything while later widgets do not exist yet.
    connect(layers, &QListWidget::itemChanged, this, [this] { update_statistics(); });
    connect(layout_combo, &QComboBox::currentTextChanged, this, [this] { update_statistics(); });
    connect(dim, &QCheckBox::toggled, this, [this] { update_statistics(); });
    // Fills the summary, the layer count, the messages and the button state for the first time, as
    // no signal has reached the new connections.
    update_statistics();
}

void CadImportDialog::update_statistics()
{
    // Read from the list on every call, so no second record of the ticks has to be kept in step.
    QSet<QString> checked;
    for (int row = 0; row < layers->count(); ++row)
        if (layers->item(row)->checkState() == Qt::Checked)
            checked.insert(layers->item(row)->text());
    const QString name = layout_combo->currentText();
    const model::Json& all_stats = entry(info, "layout_stats");
    const std::string key = name.toStdString();
    // Null means that the record has no statistics for this layout, which is different from
    // statistics that say 0. The pointer refers into `info`.
    const model::Json* stats = all_stats.is_object() && all_stats.contains(key) ? &all_stats[key] : nullptr;

    layer_count->setText(QString("勾选的图层会出图 · %1 / %2").arg(checked.size()).arg(layers->count()));
    QString objects;
    // A layout known to hold nothing would only fail once the import has run.
    bool empty = false;
    if (!stats) {
        const model::Json& entities = entry(info, "entities");
        // Without statistics only the record's total is known, and it is applied to "Model" alone.
        // Another layout, or a total that is not a number, is not called empty, so an unknown
        // count does not block the import.
        empty = name == "Model" && entities.is_number() && entities.get<long long>() <= 0;
        objects = name == "Model"
                      ? QString("%1 个对象").arg(entities.is_number() ? entities.get<long long>() : 0)
                      : QStringLiteral("当前布局对象数未读取");
    } else {
        // Sums the ticked layers and takes off their dimension objects when these are to be
        // removed. With 10 objects on one layer, 3 of them dimensions, and 5 on another, both
        // ticked, the sum is 15, or 12 with the box checked.
        long long selection = 0;
        for (const QString& layer : checked) {
            selection += count_of(entry(*stats, "layers"), layer);
            if (dim->isChecked())
                selection -= count_of(entry(*stats, "dimensions"), layer);
        }
        const model::Json& entities = entry(*stats, "entities");
        // The layout's total decides, not the selection, so the layer ticks do not affect the
        // confirm button.
        empty = entities.is_number() && entities.get<long long>() <= 0;
        objects = QString("%1 个对象 · 当前选择 %2 个")
                      .arg(entities.is_number() ? entities.get<long long>() : 0)
                      .arg(selection);
    }
    // "Model" is translated only for display; the combo box keeps the raw name, which is the key
    // into the statistics.
    summary->setText(text_of(entry(info, "source_name"), "CAD 文件") + " · " +
                     (name == "Model" ? QStringLiteral("模型空间") : name) + " · " + objects);

    QStringList lines = texts(entry(info, "conversion_warnings")) + texts(entry(info, "diagnostics"));
    if (stats) {
        const QStringList unsupported = texts(entry(*stats, "unsupported"));
        // Depends on the chosen layout, so this line comes and goes as the user switches.
        if (!unsupported.isEmpty())
            lines << "当前布局含未验证对象类型：" + unsupported.join(", ") + "；请对照原CAD核对。";
    }
    // Stands in when nothing was reported, so the details are not blank. It contains none of the
    // words searched for below and therefore does not show up as a failure.
    if (lines.isEmpty())
        lines << "读取器未报告结构异常；字体、外部参照及特殊对象的显示效果仍需对照原CAD核对。";
    diagnostic->setText(lines_once(lines));

    // Picks out the lines serious enough to show without opening the details. The first group
    // matches whole words only; the Chinese terms match anywhere, as Chinese text has no spaces to
    // mark a word. Being static, the pattern is built once.
    static const QRegularExpression failing(
        R"(\b(error|fatal|failed|cannot)\b|could not|失败|无法|错误|未完成)",
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QStringList failures;
    // The reason for a disabled button comes first, ahead of the reader's messages.
    if (empty)
        failures << QString::fromUtf8(EMPTY_LAYOUT);
    for (const QString& line : lines)
        if (failing.match(line).hasMatch())
            failures << line;
    // Only an empty layout blocks the import; reported failures are shown, but the decision stays
    // with the user.
    confirm_button->setEnabled(!empty);
    failure->setText(lines_once(failures));
    // Hidden when there is nothing to say, so the empty label takes no room in the column.
    failure->setVisible(!failures.isEmpty());
}

void CadImportDialog::toggle_details(bool show)
{
    // Only visibility changes here: update_statistics keeps the text current even while it is
    // hidden.
    diagnostic->setVisible(show);
    details->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
}

}  // namespace korvex::sources
