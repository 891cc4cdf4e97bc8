#include "app/three_d/view_tile.h"

#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"

#include <QLabel>
#include <QLayoutItem>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>

namespace korvex::three_d {

namespace {

// The layout's side margins (7 + 7), and its top and bottom margins, spacing and caption height (6 + 5 + 3 + 20).
constexpr int SIDE_PX = 14;
constexpr int STACK_PX = 34;

}  // namespace

ViewTile::ViewTile(const QString& name) : QToolButton(nullptr)
{
    const QString caption_text = name + QStringLiteral("图");
    QToolButton::setText(caption_text);
    setAccessibleName(caption_text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 6, 7, 5);
    layout->setSpacing(3);

    thumbnail = new QLabel;
    thumbnail->setAlignment(Qt::AlignCenter);
    thumbnail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);

    caption = new shell::IconText(caption_text, QStringLiteral("box"), QStringLiteral("blue"),
                                  QStringLiteral("viewTileName"));
    caption->layout()->setAlignment(Qt::AlignCenter);
    // Without the trailing stretch the caption is only as wide as its glyph and text, so it can be centred.
    if (QLayoutItem* stretch = caption->layout()->takeAt(2))
        delete stretch;
    caption->symbol->setFixedSize(18, 20);
    shell::set_label_icon(caption->symbol, QStringLiteral("box"), QStringLiteral("blue"), 17);

    layout->addWidget(thumbnail, 1);
    layout->addWidget(caption, 0, Qt::AlignHCenter);
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void ViewTile::setIcon(const QIcon& value)
{
    QToolButton::setIcon(value);
    refresh_thumbnail();
}

void ViewTile::setIconSize(const QSize& size)
{
    QToolButton::setIconSize(size);
    refresh_thumbnail();
}

QSize ViewTile::thumbnail_box() const
{
    return {std::max(1, std::min(iconSize().width(), width() - SIDE_PX)),
            std::max(1, std::min(iconSize().height(), height() - STACK_PX))};
}

void ViewTile::refresh_thumbnail()
{
    if (thumbnail == nullptr)
        return;
    // Always from the stored full-size image, never from the label's last pixmap, so shrinking loses nothing.
    thumbnail->setPixmap(icon().pixmap(thumbnail_box(), QIcon::Normal, QIcon::Off));
}

void ViewTile::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
    refresh_thumbnail();
}

void ViewTile::paintEvent(QPaintEvent*)
{
    // Only the panel and frame in the tile's state; the label and the caption paint the picture and the name.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text = QString();
    option.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

}  // namespace korvex::three_d
