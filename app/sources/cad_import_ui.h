// app/sources/cad_import_ui.h
// The CAD import dialog: what the inspection found, and the layout, layers, dimension removal and line width.
#pragma once

#include "app/model/strict_json.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QToolButton;
class QWidget;

namespace korvex::sources {

// The Chinese name of a DXF drawing-unit code; "未知单位" outside the table.
QString unit_name(int code);

// Shown, with "确认导入" disabled, while the chosen layout is known to hold no object.
inline constexpr const char* EMPTY_LAYOUT = "当前布局没有可导入的对象，请选择其他布局。";

class CadImportDialog : public QDialog {
    Q_OBJECT
public:
    // `info` is the inspection record (the dialog keeps a copy); `width_factory` makes the line-width chooser,
    // whose current item data is the preset key.
    CadImportDialog(const model::Json& info, const std::function<QWidget*()>& width_factory,
                    QWidget* parent = nullptr);

    void update_statistics();
    void toggle_details(bool show);

    const model::Json info;
    QLabel* summary = nullptr;
    QComboBox* layout_combo = nullptr;
    QWidget* line_width = nullptr;
    QLabel* layer_count = nullptr;
    QListWidget* layers = nullptr;
    QCheckBox* dim = nullptr;
    QLabel* notice = nullptr;
    QLabel* failure = nullptr;
    QToolButton* details = nullptr;
    QLabel* diagnostic = nullptr;
    QScrollArea* body_scroll = nullptr;
    QLabel* units = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

}  // namespace korvex::sources
