// app/shell/dialog_style.h
// One look for the dialogs of the whole system: header rows, notes, section headings and the compact rule.
#pragma once

#include <QSize>
#include <QString>

class QDialog;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace korvex::model {
struct Settings;
}

namespace korvex::shell {

// Offered by widgets named "scaleGrid" (the scale workbench's view grid): takes the dialog's compact flag.
class CompactSetting {
public:
    virtual ~CompactSetting() = default;
    virtual void set_compact(bool compact) = 0;
};

inline constexpr int COMPACT_WIDTH = 1200;
inline constexpr int COMPACT_HEIGHT = 800;

// A dialog narrower than 1200 or lower than 800 is compact: its "scaleGrid" descendants get the flag and its
// "dialogSubtitle" labels hide. Call it at the end of the resize handling.
void style_dialog(QWidget* dialog);

// Appends a header row to `root`: a blue 30 px glyph, the title "dialogTitle" and an optional "dialogSubtitle".
void dialog_header(QVBoxLayout* root, const QString& text, const QString& icon_name = QStringLiteral("ruler"),
                   const QString& subtitle = {});

// Resizes to min(w, max(900, available width - 50)) x min(h, max(580, available height - 70)) of `available`,
// the minimum size being 900 x 580.  1280 x 680 -> 1220 x 610
QSize fitted_dialog_size(QSize available, int w = 1220, int h = 820);

// The same on the dialog's screen (the primary screen before it has one); the minimum becomes 900 x 580.
void fit_dialog(QDialog* dialog, int w = 1220, int h = 820);

// A frameless scroll area that scrolls only up and down, its content resized to its width; `content` may be null.
QScrollArea* vertical_scroll(QWidget* content = nullptr);

// A muted, word-wrapped explanatory label.
QLabel* note(const QString& text);

// A section heading label (role "sectionTitle").
QLabel* heading(const QString& text);

// The five lines that describe the unified export canvas of `settings`; fails as model::canvas_pixels does.
//   "统一画布  10 × 10 cm\n输出像素  1181 × 1181\n分辨率  300 DPI\n最小边距  5 mm\n在主窗口的导出设置中调整画布。"
QString canvas_description(const model::Settings& settings);

}  // namespace korvex::shell
