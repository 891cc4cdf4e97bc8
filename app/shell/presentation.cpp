/*
 * Builds the small pieces of dialogs: glyph icons, heading rows, notes and dividers. A glyph name
 * becomes an SVG path under GLYPHS() in dimensional_icon, which symbol, heading and
 * set_command_icon go through, while technical_heading takes its icon from the theme helpers.
 * Widgets and rows are returned without a parent, so the caller must add them to a layout or
 * widget that takes ownership.
 */
#include "app/shell/presentation.h"

#include "app/shell/program_identity.h"
#include "app/shell/theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace korvex::shell::presentation {

const std::filesystem::path& GLYPHS()
{
    // Built on the first call and then kept, so the returned reference stays valid between calls.
    static const std::filesystem::path folder = assets_folder() / "icons" / "dimensional";
    return folder;
}

QIcon dimensional_icon(const QString& name)
{
    const std::filesystem::path path = GLYPHS() / (name + QStringLiteral(".svg")).toStdString();
    return QIcon(QDir::toNativeSeparators(QString::fromStdString(path.string())));
}

QLabel* symbol(const QString& name, int size)
{
    auto* label = new QLabel;
    label->setFixedSize(size, size);
    // At size 28 and a ratio of 2 the pixmap holds 56 x 56 pixels and still covers 28 x 28 on
    // screen.
    label->setPixmap(dimensional_icon(name).pixmap(QSize(size, size), label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QHBoxLayout* heading(const QString& text, const QString& name, int size, bool title)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(symbol(name, size));
    auto* caption = new QLabel(text);
    caption->setWordWrap(true);
    // Plain text keeps characters such as < in a caption from being read as markup.
    caption->setTextFormat(Qt::PlainText);
    caption->setProperty("role", title ? QStringLiteral("dialogHeading") : QStringLiteral("sectionTitle"));
    row->addWidget(caption, 1);
    return row;
}

QFrame* line()
{
    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("uiDivider"));
    divider->setFixedHeight(1);
    return divider;
}

// The non-template half of command_icon: the header can then do with a forward declaration of
// QAbstractButton.
void detail::set_command_icon(QAbstractButton* button, const QString& name, int size)
{
    button->setIcon(dimensional_icon(name));
    button->setIconSize(QSize(size, size));
}

QLabel* note(const QString& text, const QString& role)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", role);
    return label;
}

QHBoxLayout* technical_heading(const QString& text, const QString& name, bool title)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const int side = title ? 24 : 20;
    auto* glyph = new QLabel;
    set_label_icon(glyph, name, QStringLiteral("blue"), side);
    glyph->setFixedSize(side, side);
    glyph->setAlignment(Qt::AlignCenter);
    row->addWidget(glyph);
    QLabel* caption = note(text, title ? QStringLiteral("dialogHeading") : QStringLiteral("sectionTitle"));
    if (title)
        caption->setObjectName(QStringLiteral("exportTitle"));
    row->addWidget(caption, 1);
    return row;
}

}  // namespace korvex::shell::presentation
