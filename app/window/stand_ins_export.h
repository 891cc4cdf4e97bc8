// app/window/stand_ins_export.h
// Stand-ins until the export dialogs are built: the unified canvas panel, the naming panel and the export dialog,
// each with the interface and the behaviour the window relies on, no more.
#pragma once

#include "app/model/strict_json.h"
#include "app/output/export_naming.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSettings;

namespace korvex::model {
struct Project;
}

namespace korvex::window {

// The per-user export preferences: organisation "Korvex", application "Export".
std::unique_ptr<QSettings> export_settings();
// Stored templates (defaults for absent keys) and the merge switch: off exactly for "false" or "0" in any case.
output::ExportOptions saved_options(QSettings& settings);

// Stand-in until the unified canvas panel is built: switch, size and margin, the stored preference and the
// refusal of an invalid canvas.
class CanvasPanel : public QWidget {
    Q_OBJECT
public:
    explicit CanvasPanel(QWidget* parent = nullptr);
    ~CanvasPanel() override;

    // The canvas the panel stands for; with the switch on, the entered values cleaned (UserError when refused).
    model::Json value();

    QCheckBox* enabled = nullptr;
    QLabel* hint = nullptr;
    QDoubleSpinBox* width_cm = nullptr;
    QDoubleSpinBox* height_cm = nullptr;
    QDoubleSpinBox* margin_mm = nullptr;
    QLabel* message = nullptr;
    model::Json last_valid;

signals:
    void changed();

private:
    void edited();
    void update_enabled();
    void show_record(const model::Json& record);
    std::unique_ptr<QSettings> m_settings;
    bool m_loading = false;
};

// Stand-in until the export naming panel is built: the four templates, their check and their storage.
class ExportNamingPanel : public QWidget {
    Q_OBJECT
public:
    using ProjectProvider = std::function<const model::Project*()>;
    explicit ExportNamingPanel(QWidget* parent = nullptr, ProjectProvider project_provider = {});
    ~ExportNamingPanel() override;

    void update_preview();
    bool save_options();
    output::ExportOptions current_options();

    std::vector<std::pair<std::string, QLineEdit*>> templates;  // in the order of the default templates
    QLabel* message = nullptr;
    QString preview_error;

private:
    std::unique_ptr<QSettings> m_settings;
    ProjectProvider m_project_provider;
};

// Stand-in until the export dialog is built: outputs, merge switch, warnings and destination; its accept step
// proves the destination writable and remembers the choices.
class ExportDialog : public QDialog {
    Q_OBJECT
public:
    ExportDialog(const std::vector<std::string>& outputs, const std::vector<std::string>& warnings,
                 QWidget* parent, const model::Project* project, output::ExportOptions export_options);
    ~ExportDialog() override;

    void accept() override;
    bool choose_destination();

    // Read after an accepted run.
    std::vector<std::string> outputs;
    QString destination;
    output::ExportOptions export_options;

    std::vector<std::pair<std::string, QCheckBox*>> checks;  // jpg, brief, layout, zip
    QCheckBox* merge = nullptr;
    QLineEdit* path = nullptr;
    QCheckBox* remember = nullptr;
    QLabel* message = nullptr;

private:
    void notify(const QString& text);
    std::unique_ptr<QSettings> m_settings;
};

// The folder's absolute, resolved path once a probe file could be created, written and removed in it.
// UserError: "请先选择导出位置。", "导出位置不存在或不是文件夹，请更改位置。",
// "无法写入此导出位置，请选择有写入权限的文件夹。".
QString writable_destination(const QString& value);

}  // namespace korvex::window
