// app/window/widget_helpers.h
// Small widgets built the same way wherever the window and other dialogs need them.
#pragma once

#include "app/model/strict_json.h"
#include "app/shell/pixmaps.h"

#include <QString>

#include <array>
#include <functional>
#include <string_view>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace korvex::sources {
class CadImportDialog;
}

namespace korvex::window {

// Model text (UTF-8) as a QString.
inline QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Sets one of the window's guard flags for a scope and puts back the value it had, on every exit.
class FlagScope {
public:
    explicit FlagScope(bool& flag, bool value = true) : flag_(flag), saved_(flag) { flag = value; }
    ~FlagScope() { flag_ = saved_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool saved_;
};

using shell::pixmap;
// A push button with the property `primary` always set; `slot` connected to clicked when given.
QPushButton* button(const QString& text, std::function<void()> slot = {}, bool primary = false);
// A word-wrapping label with the property `muted` always set.
QLabel* label(const QString& text, bool muted = false);
// The CAD line-width chooser, at "uniform_005".
QComboBox* cad_width_combo();
// The options dialog of a CAD import, not yet shown; its line-width chooser is a fresh cad_width_combo. The
// dialog keeps its own copy of `info` (a CadInfo's record), which may go before it.
sources::CadImportDialog* cad_import_dialog(const model::Json& info, QWidget* parent = nullptr);

}  // namespace korvex::window
