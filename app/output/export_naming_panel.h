// app/output/export_naming_panel.h
// The block "文件命名" of the export settings: the four name templates, checked on every keystroke against the
// open project, and saved per user.
#pragma once

#include "app/output/export_naming.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;

namespace korvex::model {
struct Project;
}

namespace korvex::output {

class ExportNamingPanel : public QWidget {
    Q_OBJECT
public:
    using ProjectProvider = std::function<const model::Project*()>;
    // `settings`: the store to use (it must outlive the panel); none makes the panel its own.
    explicit ExportNamingPanel(QWidget* parent = nullptr, QSettings* settings = nullptr,
                               ProjectProvider project_provider = {});
    ~ExportNamingPanel() override;

    // The stored merge switch (read anew) and the templates as typed, untrimmed.
    ExportOptions current_options();
    // The names of all four outputs for the open project, without looking at any folder.
    NamePlan name_plan();
    // Shows the first problem of the templates, or hides the message line.
    void update_preview();
    // Stores the templates when they are valid; false (and the reason shown) otherwise.
    bool save_options();

    QSettings* settings = nullptr;
    QString preview_error;
    std::vector<std::pair<std::string, QLineEdit*>> templates;  // in the order of DEFAULT_TEMPLATES
    QPushButton* save_button = nullptr;
    QLabel* message = nullptr;

private:
    std::unique_ptr<QSettings> m_own_settings;
    ProjectProvider m_project_provider;
};

}  // namespace korvex::output
