// app/shell/tooltip_ui.h
// Hover tips bounded in width by their screen, kept on the screen and drawn with rounded corners.
#pragma once

#include <QFont>
#include <QObject>
#include <QString>

class QApplication;
class QScreen;
class QWidget;

namespace korvex::shell {

inline constexpr int MAX_TEXT_WIDTH = 340;
inline constexpr int CORNER_RADIUS = 7;

// The widest line a tip may show on `screen`: 340, less on narrow screens, never under 80; 340 without a screen.
int tooltip_width_bound(const QScreen* screen);

// `text` unchanged when its widest line fits `max_width`, else wrapped in a one-cell table of that width.
QString formatted_tooltip(const QString& text, const QFont& font, int max_width = MAX_TEXT_WIDTH);

// Formats every widget's tip before Qt shows it, and re-formats, re-fits and rounds Qt's tooltip window.
class TooltipController : public QObject {
    Q_OBJECT
public:
    explicit TooltipController(QApplication* app);

    static void round_window(QWidget* widget);

    bool eventFilter(QObject* obj, QEvent* event) override;

    QApplication* app = nullptr;
};

// The application's one controller; further calls return it and install nothing.
TooltipController* install_tooltips(QApplication* app);

}  // namespace korvex::shell
