// app/window/stand_ins_import.h
// Stand-ins until the DWG converter choice and the CAD import dialog are built: each keeps the interface the
// import flow uses, no more.
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"
#include "platform/job.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QListWidget;

namespace korvex::model {
struct Project;
}

namespace korvex::window {

// Stand-in until the DWG converters are built: the converter stored under "oda_converter" (settings "CAD") or
// found on the PATH, else a box that lets the user pick one (stored) or cancel. No value: the user was told why.
std::optional<std::string> ensure_converter_ui(QWidget* parent);

// Stand-in until the CAD import dialog is built: layout, layers, dimension removal and line width.
class CadImportDialog : public QDialog {
    Q_OBJECT
public:
    CadImportDialog(const model::Json& info, const std::function<QComboBox*()>& width_combo, QWidget* parent);

    QComboBox* layout_combo = nullptr;
    QComboBox* line_width = nullptr;
    QListWidget* layers = nullptr;
    QCheckBox* dim = nullptr;
};

// The CAD dialog with the line-width chooser of the inspector.
CadImportDialog* cad_import_dialog(const model::Json& info, QWidget* parent);

}  // namespace korvex::window
