/*
 * Builds the shared pieces of the dialogs and fits dialogs to the screen. dialog_header() and
 * style_dialog() are tied together by an object name: the one names the subtitle label, the other
 * finds it by that name and hides it in a small dialog. The widgets made here start without a
 * parent and belong to the layout's widget or the caller that takes them in.
 */
#include "app/shell/dialog_style.h"

#include "app/model/settings.h"
#include "app/model/unified_canvas.h"
#include "app/shell/theme.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace korvex::shell {

void style_dialog(QWidget* dialog)
{
    // One short side is enough: 1300 x 750 is compact because of its height.
    const bool compact = dialog->width() < COMPACT_WIDTH || dialog->height() < COMPACT_HEIGHT;
    // CompactSetting is a plain interface outside Qt's object system, hence dynamic_cast. A widget
    // that has the name but not the interface is passed over.
    for (QWidget* grid : dialog->findChildren<QWidget*>(QStringLiteral("scaleGrid")))
        if (auto* setting = dynamic_cast<CompactSetting*>(grid))
            setting->set_compact(compact);
    for (QLabel* subtitle : dialog->findChildren<QLabel*>(QStringLiteral("dialogSubtitle")))
        subtitle->setVisible(!compact);
}

void dialog_header(QVBoxLayout* root, const QString& text, const QString& icon_name, const QString& subtitle)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 2);
    row->setSpacing(10);
    auto* symbol = new QLabel;
    set_label_icon(symbol, icon_name, QStringLiteral("blue"), 30, 30);
    symbol->setFixedWidth(32);
    row->addWidget(symbol);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = new QLabel(text);
    title->setObjectName(QStringLiteral("dialogTitle"));
    column->addWidget(title);
    if (!subtitle.isEmpty()) {
        QLabel* line = note(subtitle);
        line->setObjectName(QStringLiteral("dialogSubtitle"));
        column->addWidget(line);
    }
    row->addLayout(column, 1);
    root->addLayout(row);
}

QScrollArea* vertical_scroll(QWidget* content)
{
    auto* scroll = new QScrollArea;
    // Makes the content follow the width of the view. With the horizontal bar switched off,
    // anything wider could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (content != nullptr)
        scroll->setWidget(content);
    return scroll;
}

QLabel* note(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setProperty("muted", true);
    return label;
}

QLabel* heading(const QString& text)
{
    auto* label = new QLabel(text);
    label->setProperty("role", QStringLiteral("sectionTitle"));
    return label;
}

QString canvas_description(const model::Settings& settings)
{
    const model::CanvasPixels pixels = model::canvas_pixels(settings);
    const model::Json canvas = model::clean_canvas(settings.canvas);
    // At most six significant digits, no trailing zeros: 10.0 -> "10", 12.5 -> "12.5".
    auto number = [&](const char* key) { return QString::number(canvas[key].get<double>(), 'g', 6); };
    const QString times = QStringLiteral(" × ");
    return QStringList{
        QStringLiteral("统一画布  ") + number("width_cm") + times + number("height_cm") + QStringLiteral(" cm"),
        QStringLiteral("输出像素  ") + QString::number(pixels.width) + times + QString::number(pixels.height),
        QStringLiteral("分辨率  ") + QString::number(settings.dpi) + QStringLiteral(" DPI"),
        QStringLiteral("最小边距  ") + number("margin_mm") + QStringLiteral(" mm"),
        QStringLiteral("在主窗口的导出设置中调整画布。"),
    }.join(QLatin1Char('\n'));
}

// The floor of 900 x 580 wins over the screen: 800 x 600 available gives 750 x 530, raised to 900
// x 580. A preferred size below the floor is returned unchanged.
QSize fitted_dialog_size(QSize available, int w, int h)
{
    return {std::min(w, std::max(900, available.width() - 50)), std::min(h, std::max(580, available.height() - 70))};
}

void fit_dialog(QDialog* dialog, int w, int h)
{
    QScreen* screen = dialog->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    // Without any screen there is nothing to measure; the preferred size is all we know.
    const QSize available = screen != nullptr ? screen->availableGeometry().size() : QSize(w + 50, h + 70);
    // The size assumed without a screen includes the 50 and 70 that are subtracted here, so w and
    // h come out unchanged as long as they are at least 900 and 580: 1270 x 890 gives 1220 x 820.
    dialog->resize(fitted_dialog_size(available, w, h));
    // Also enlarges a dialog that was asked to be smaller than this.
    dialog->setMinimumSize(900, 580);
}

}  // namespace korvex::shell
