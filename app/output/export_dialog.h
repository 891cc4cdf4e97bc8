// app/output/export_dialog.h
// The modal choice before an export: which outputs, whether the two Word documents merge, and where they go.
// Confirming checks the planned names and proves the destination writable before the caller starts the job.
#pragma once

#include "app/output/export_naming.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSettings;

namespace korvex::model {
struct Project;
}

namespace korvex::output {

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    // `outputs`: the project's output list ("docx" stands for both documents). `settings` must outlive the dialog;
    // none makes the dialog its own store. Without `export_options` the stored ones are used.
    ExportDialog(const std::vector<std::string>& outputs, const std::vector<std::string>& warnings = {},
                 QWidget* parent = nullptr, QSettings* settings = nullptr, const model::Project* project = nullptr,
                 std::optional<ExportOptions> export_options = std::nullopt);
    ~ExportDialog() override;

    // Shows `text` in the message line (scrolled into view), or hides the line for "".
    void notify(const QString& text);
    // The merge switch as it stands and a copy of the templates in force.
    ExportOptions current_options() const;
    // Opens the folder chooser; true when a folder was picked.
    bool choose_destination();
    // Refreshes the note that says whether the two documents merge.
    void update_preview();
    // The names of the checked outputs in the current destination; UserError with the user's sentence.
    NamePlan name_plan() const;
    // Checks outputs, names and destination, remembers the choices, then closes as accepted; any refusal is
    // shown in the message line and the dialog stays open.
    void accept() override;

    QSettings* settings = nullptr;
    ExportOptions options;
    std::optional<NamingContext> naming_context;
    std::vector<std::string> image_names;

    // The result, meaningful once accepted: a path text (platform/qpath_text.h).
    QString destination;
    std::vector<std::string> outputs;
    ExportOptions export_options;

    std::vector<std::pair<std::string, QCheckBox*>> checks;  // jpg, brief, layout, zip
    QCheckBox* merge = nullptr;
    QLabel* document_note = nullptr;
    QLineEdit* path = nullptr;
    QPushButton* change_button = nullptr;
    QCheckBox* remember = nullptr;
    QLabel* message = nullptr;
    QPushButton* confirm_button = nullptr;

private:
    bool checked(const std::string& key) const;
    // The path text of the folder the line shows: the one chosen or remembered, or else what was put there.
    QString folder_text() const;
    QString m_folder;
    std::unique_ptr<QSettings> m_own_settings;
    QScrollArea* m_scroll = nullptr;
};

// The folder's absolute, resolved path once a probe file could be created exclusively, written and removed in
// it; `value` and the result are path texts (platform/qpath_text.h). UserError: "请先选择导出位置。", "导出位置不存在或不是文件夹，请更改位置。",
// "无法写入此导出位置，请选择有写入权限的文件夹。".
QString writable_destination(const QString& value);

}  // namespace korvex::output
