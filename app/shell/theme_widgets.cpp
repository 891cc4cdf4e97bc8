/*
 * Builds small composite widgets whose glyphs follow the theme. Glyphs shown in labels go through
 * set_label_icon(), so the icon refresh can redraw them without help from the widget around them.
 * A widget that keeps an icon itself or picks its size by mode implements refresh_theme(), which
 * its constructor also calls for the first drawing. Properties such as "role", "tone" and
 * "compact" are there for style sheet rules to match.
 */
#include "app/shell/theme_widgets.h"

#include "app/shell/look/ui_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace korvex::shell {

ImportCard::ImportCard(const QString& title, const QString& subtitle, const QString& name, std::function<void()> slot,
                       const QString& color)
{
    setProperty("role", QStringLiteral("import"));
    setMinimumHeight(46);
    setAccessibleName(title);
    setToolTip(title + QStringLiteral("：") + subtitle);

    row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(9);

    auto* box = new QLabel;
    box->setFixedSize(32, 32);
    box->setAlignment(Qt::AlignCenter);
    box->setProperty("role", QStringLiteral("importIcon"));
    box->setProperty("tone", color);
    row->addWidget(box);

    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    auto* heading = new QLabel(title);
    heading->setProperty("role", QStringLiteral("cardTitle"));
    heading->setWordWrap(true);
    // The ignored width hint keeps a long title from forcing the card wider; the title wraps
    // within the width it gets.
    heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* subtitle_label = new QLabel(subtitle);
    subtitle_label->setProperty("muted", true);
    subtitle_label->setProperty("role", QStringLiteral("cardNote"));

    note = subtitle_label;
    symbol = box;
    icon_name = name;
    icon_color = color;

    column->addWidget(heading);
    column->addWidget(subtitle_label);
    row->addLayout(column, 1);

    auto* chevron = new QLabel;
    set_label_icon(chevron, QStringLiteral("chevron-right"), QStringLiteral("muted"), 14);
    chevron->setFixedWidth(14);
    row->addWidget(chevron);

    // Clicks and hover anywhere on the card belong to the button itself.
    for (QWidget* child : {static_cast<QWidget*>(box), static_cast<QWidget*>(heading),
                           static_cast<QWidget*>(subtitle_label), static_cast<QWidget*>(chevron)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    // An empty `slot` is allowed and makes the click do nothing.
    connect(this, &QPushButton::clicked, this, [slot = std::move(slot)](bool) {
        if (slot)
            slot();
    });
    setCursor(Qt::PointingHandCursor);
    // Must come after `symbol`, `icon_name` and `icon_color` are set, since it reads all three.
    refresh_theme();
}

// Until set_compact() is first called the property is invalid and reads as false, so a new card
// gets the 24 pixel glyph.
void ImportCard::refresh_theme()
{
    const bool compact = property("compact").toBool();
    const int size = compact ? 22 : 24;
    set_label_icon(symbol, icon_name, icon_color, size);
}

void ImportCard::set_compact(bool compact)
{
    const QVariant current = property("compact");
    // The first call passes even for false, because the property is not yet valid, and so replaces
    // the constructor's minimum height with a fixed 50. Repeated calls with the same mode stop
    // here and save the re-polish.
    if (current.isValid() && current.toBool() == compact)
        return;
    // Set before the steps below: refresh_theme() reads it for the glyph size and the style sheet
    // tests it during polish.
    setProperty("compact", compact);
    if (compact)
        row->setContentsMargins(8, 4, 8, 4);
    else
        row->setContentsMargins(10, 6, 10, 6);
    refresh_theme();
    // The style sheet rules that test `compact` only apply after a re-polish.
    style()->unpolish(this);
    style()->polish(this);
    setFixedHeight(compact ? 46 : 50);
    updateGeometry();
}

InspectorSection::InspectorSection(const QString& title, const QString& name) : QGroupBox(title), icon_name(name)
{
    refresh_theme();
    setProperty("role", QStringLiteral("inspectorSection"));
}

// Only swaps the stored icon; after a style switch the repaint comes from the update() in
// refresh_widget_icons().
void InspectorSection::refresh_theme()
{
    symbol = icon(icon_name, QStringLiteral("blue"));
}

void InspectorSection::paintEvent(QPaintEvent* event)
{
    // The group box paints first, so the icon lands on top of its frame and background.
    QGroupBox::paintEvent(event);
    QPainter painter(this);
    painter.drawPixmap(0, 1, symbol.pixmap(18, 18));
    painter.end();
}

IconText::IconText(const QString& text, const QString& name, const QString& color, const QString& role, bool tile,
                   QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    symbol = new QLabel;
    symbol->setAlignment(Qt::AlignCenter);
    if (tile)
        symbol->setFixedSize(26, 26);
    else
        symbol->setFixedSize(18, 20);
    // The glyph is smaller than its fixed cell, 18 in 26 x 26 as a tile and 17 in 18 x 20
    // otherwise, and is centred in it.
    set_label_icon(symbol, name, color, tile ? 18 : 17);
    if (tile)
        symbol->setProperty("role", QStringLiteral("headingIcon"));
    title = new QLabel(text);
    title->setWordWrap(false);
    if (!role.isEmpty())
        title->setProperty("role", role);
    layout->addWidget(symbol);
    layout->addWidget(title);
    layout->addStretch(1);
    setAccessibleName(text);
}

void IconText::setText(const QString& text)
{
    title->setText(text);
    // The accessible name was copied from the text at construction, so it has to follow each
    // change.
    setAccessibleName(text);
}

QString IconText::text() const
{
    return title->text();
}

void IconText::setWordWrap(bool value)
{
    title->setWordWrap(value);
}

Switch::Switch(const QString& text) : QCheckBox(text)
{
    // The text is never painted, so the accessible name is what tells assistive tools what the
    // switch is for.
    setAccessibleName(text);
    setFixedSize(40, 24);
    setCursor(Qt::PointingHandCursor);
}

void Switch::paintEvent(QPaintEvent*)
{
    // The check box's own indicator and text are never drawn; COLORS is read at every paint, so a style switch
    // needs no refresh here.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(COLORS.color(isChecked() ? "brand" : "switch_off"));
    painter.drawRoundedRect(QRectF(2, 3, 36, 18), 9, 9);
    painter.setBrush(QColor(QStringLiteral("white")));
    // The track spans x 2 to 38. The 14 pixel knob covers 4 to 18 when off and 22 to 36 when on,
    // leaving 2 pixels at the near end both times.
    painter.drawEllipse(QRectF(isChecked() ? 22 : 4, 5, 14, 14));
    if (hasFocus()) {
        painter.setPen(QPen(COLORS.color("focus"), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel offsets centre the one-pixel pen on whole pixels and keep the ring inside
        // the 40 x 24 widget.
        painter.drawRoundedRect(QRectF(0.5, 1.5, 39, 21), 10.5, 10.5);
    }
    painter.end();
}

// The inherited test follows the style's own indicator and text, which are not what is drawn here;
// this makes the whole rectangle clickable.
bool Switch::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

QFrame* divider(bool vertical)
{
    auto* line = new QFrame;
    // The object name lets a style sheet rule address dividers apart from other frames.
    line->setObjectName(QStringLiteral("uiDivider"));
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

QWidget* icon_label(const QString& text, const QString& name, QWidget* buddy, const QString& color)
{
    auto* container = new QWidget;
    container->setProperty("role", QStringLiteral("iconLabel"));
    container->setAccessibleName(text);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* glyph = new QLabel;
    set_label_icon(glyph, name, color, 17);
    glyph->setFixedSize(18, 20);
    auto* label = new QLabel(text);
    label->setWordWrap(false);
    // The buddy goes on the inner text label, since QLabel handles the shortcut and the returned
    // container is a plain QWidget.
    if (buddy != nullptr)
        label->setBuddy(buddy);
    layout->addWidget(glyph);
    layout->addWidget(label);
    // The stretch takes up spare width, so glyph and text stay together at the leading edge.
    layout->addStretch(1);
    return container;
}

}  // namespace korvex::shell
