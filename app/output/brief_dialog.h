// app/output/brief_dialog.h
// The structured editor of the short description: the brief's clauses in seven tabs with the representative
// view, basic design, omitted views and interface flag of the design state, a live preview and the export's
// consistency messages. The widgets are the working state; the project changes only on "保存".
#pragma once

#include "app/model/project.h"

#include <QDialog>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QTabWidget;
class QTableWidget;
class QTextEdit;

namespace korvex::output {

// "套件1为茶壶；套件2为茶杯": the labelled members among those the export takes; empty without any.
std::string group_info(const model::Project& project);

class BriefDialog : public QDialog {
    Q_OBJECT
public:
    explicit BriefDialog(model::Project& project, QWidget* parent = nullptr);

    // The ticked design-point words, in their fixed order, become the whole design-points text.
    void change_points();
    // The four interface editors follow the interface box.
    void gui_changed();
    // A chosen representative view locks the name editor and shows the view's name.
    void rep_changed();
    // Appends one omission row from a stored record, or a new one (null or empty record).
    void add_omission(const model::Json& o = model::Json());
    // The project with the dialog's entries, cleaned as they would be stored; throws UserError on refusal.
    model::Project draft() const;
    // Refreshes the preview tab; a refusal goes to the check line.
    void update_preview();
    // Saves under one undo step, or shows the refusal in a box and stays open.
    void accept() override;

    // The editor of a brief key: a QLineEdit or a QTextEdit; null for a key without one.
    QWidget* editor(std::string_view key) const;

    model::Project& project;
    std::vector<std::pair<std::string, QWidget*>> fields;  // brief key -> editor, in build order
    bool loading = true;
    QTabWidget* tabs = nullptr;
    std::array<QCheckBox*, 3> points{};  // 形状, 图案, 色彩
    QComboBox* rep = nullptr;
    QComboBox* basic = nullptr;
    QTableWidget* omissions = nullptr;
    QCheckBox* gui = nullptr;
    QTextEdit* preview = nullptr;
    QLabel* checks = nullptr;

private:
    QFormLayout* tab(const QString& name);
    void field(QFormLayout* form, std::string_view key, const QString& title, bool multi = true);
};

}  // namespace korvex::output
