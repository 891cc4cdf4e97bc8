/*
 * Lets the user pick one of two output size modes and shows the resulting sizes. A hidden combo
 * box holds the current mode, and the checkable buttons mirror it. A click goes through
 * choose_mode, while loading a record goes through set_value; both move the combo silently and
 * then call update_state, which repaints the buttons and emits changed. A change made directly on
 * the combo reaches update_state through its own signal. value() builds the record from the combo,
 * unless a kept "multiply" record stands in for "original".
 */
#include "app/output/output_size_controls.h"

#include "app/model/output_size.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvex::output {

namespace {

struct ModeButton {
    const char* key;
    const char* title;
    const char* icon;
    const char* tip;
};
// The order matters: update_state relabels radios.front(), so "original" must stay first.
constexpr std::array<ModeButton, 2> MODE_BUTTONS{{
    {"original", "保持原始大小", "image", "保持原图的输出像素大小"},
    {"fit", "自动适配输出上限", "maximize", "保持比例，适配设置的输出尺寸上限"},
}};

QString size_text(std::pair<int, int> size)
{
    return QString("%1 × %2 像素").arg(size.first).arg(size.second);
}

}  // namespace

std::pair<QFrame*, QLabel*> OutputSizeControls::dimension_card(const QString& title)
{
    auto* card = new QFrame;
    card->setObjectName("inlineDimension");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(2);
    column->addWidget(shell::note(title));
    auto* value = new QLabel("正在计算…");
    value->setWordWrap(true);
    column->addWidget(value);
    return {card, value};
}

OutputSizeControls::OutputSizeControls(const model::Json& value, QWidget* parent) : QFrame(parent)
{
    setObjectName("inlineSizePanel");
    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(6);
    panel->addWidget(new shell::IconText("整组出图大小", "maximize", "blue", "scaleSectionTitle"));
    // Never shown, but it is the one place the current mode is stored; value() and update_state
    // read it, not the buttons.
    mode = new QComboBox(this);
    mode->hide();
    modes = new QButtonGroup(this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(7);
    for (const ModeButton& entry : MODE_BUTTONS) {
        mode->addItem(entry.title, QString(entry.key));
        auto* button = new QToolButton;
        button->setText(entry.title);
        button->setCheckable(true);
        button->setProperty("role", "sizeMode");
        button->setAccessibleName(entry.title);
        button->setIcon(shell::icon(entry.icon, "blue"));
        button->setIconSize(QSize(18, 18));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setToolTip(entry.tip);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        radios.emplace_back(entry.key, button);
        modes->addButton(button);
        buttons->addWidget(button, 1);
        // clicked comes from user clicks and not from setChecked, so update_state can check
        // buttons without looping back here. Clicking the button that is already checked still
        // arrives, which is how a user gives up a "multiply" record shown as "original".
        connect(button, &QToolButton::clicked, this, [this, key = std::string(entry.key)](bool) { choose_mode(key); });
    }
    panel->addLayout(buttons);
    view_name = shell::note(QString());
    // Plain text keeps a view name that contains markup characters from being rendered as rich
    // text.
    view_name->setTextFormat(Qt::PlainText);
    view_name->setObjectName("outputViewName");
    panel->addWidget(view_name);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    std::tie(before_box, before_text) = dimension_card("原始出图");
    cards->addWidget(before_box, 1);
    auto* arrow = new QLabel;
    shell::set_label_icon(arrow, "arrow-right", "blue", 24);
    arrow->setFixedWidth(26);
    cards->addWidget(arrow);
    std::tie(after_box, after_text) = dimension_card("调整后");
    cards->addWidget(after_box, 1);
    panel->addLayout(cards);
    word_size = shell::note(QString());
    panel->addWidget(word_size);
    panel->addStretch(1);
    limit_note = shell::note(QString());
    panel->addWidget(limit_note);
    connect(mode, &QComboBox::currentIndexChanged, this, [this](int) { update_state(); });
    set_value(value);
}

OutputSizeControls::~OutputSizeControls() = default;

void OutputSizeControls::select(const QString& key)
{
    // Without the blocker the combo's signal would run update_state here and the caller would run
    // it again, emitting changed twice. A key the combo does not hold gives index -1, so no mode
    // is current.
    const QSignalBlocker quiet(mode);
    mode->setCurrentIndex(mode->findData(key));
}

void OutputSizeControls::set_value(const model::Json& value)
{
    const model::Json record = model::clean_size(value);  // refused before anything changes
    m_legacy_policy.reset();
    // "multiply" has no button. The cleaned record is kept aside and "original" is selected in its
    // place, so a record with factor 2 comes back from value() with its factor until a mode is
    // picked.
    if (record["mode"] == "multiply")
        m_legacy_policy = record;
    select(m_legacy_policy ? QString("original") : QString::fromStdString(record["mode"].get<std::string>()));
    update_state();
}

model::Json OutputSizeControls::value() const
{
    const QString current = mode->currentData().toString();
    if (m_legacy_policy && current == "original")
        return *m_legacy_policy;
    // Both modes offered here carry factor 1.0; only the kept record can hold another one.
    return model::clean_size({{"mode", current.toStdString()}, {"factor", 1.0}});
}

void OutputSizeControls::choose_mode(const std::string& key)
{
    m_legacy_policy.reset();
    select(QString::fromStdString(key));
    update_state();
}

void OutputSizeControls::update_state()
{
    const QString current = mode->currentData().toString();
    // Reached with a kept record when the combo itself is moved to "fit". The record is gone from
    // then on: going back to "original" does not restore it.
    if (current != "original")
        m_legacy_policy.reset();
    radios.front().second->setText(m_legacy_policy ? "保持当前大小" : "保持原始大小");
    // In an exclusive group Qt ignores unchecking the checked button, so a pass that clears the
    // old button first still works: checking the new one releases the old.
    for (const auto& [key, button] : radios)
        button->setChecked(QString::fromStdString(key) == current);
    emit changed();
}

void OutputSizeControls::show_dimensions(const QString& name, std::pair<int, int> before, std::pair<int, int> after,
                                         int dpi)
{
    // Pixels become millimetres as pixels × 25.4 / dpi: 600 pixels at 300 DPI read 50.80.
    view_name->setText("当前尺寸：" + name);
    before_text->setText(size_text(before));
    after_text->setText(size_text(after));
    word_size->setText(QString("Word 中约 %1 × %2 毫米\n（%3 DPI，含四边留白）")
                           .arg(after.first * 25.4 / dpi, 0, 'f', 2)
                           .arg(after.second * 25.4 / dpi, 0, 'f', 2)
                           .arg(dpi));
}

}  // namespace korvex::output
