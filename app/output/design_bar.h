// app/output/design_bar.h
// The main window's strip for the project's design groups: grouping mode, the member the next import joins,
// adding and managing members, and the members' export checklist shown in the view list pane.
#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace korvex::model {
struct Project;
}

namespace korvex::output {

// What the bar needs of the window that shows it. The window may replace its project at any time, so the bar
// asks for it on every access.
struct DesignBarHost {
    std::function<model::Project&()> project;
    std::function<void()> commit_view;         // writes the inspector's pending edits as their own undo step
    std::function<void()> refresh;             // rebuilds the window from the project; calls sync
    std::function<void()> sync_export_checks;  // view-list ticks and counts; calls sync_checks
    std::function<void(const QString&)> show_status;
    QWidget* dialog_parent = nullptr;  // parent of the groups dialog
};

class DesignBar : public QWidget {
    Q_OBJECT
public:
    explicit DesignBar(DesignBarHost host);

    model::Project& project() const { return m_host.project(); }

    // Rebuilds every control from the design state; never writes to it.
    void sync();
    void change_mode();
    void change_current();
    // A click on a checklist row makes its member the next-import member.
    void pick(QListWidgetItem* item);
    // A tick or untick of a checklist row selects or deselects the member's views, as one undo step.
    void check(QListWidgetItem* item);
    // Recomputes only the check marks of the checklist.
    void sync_checks();
    void add();
    void manage();

    bool loading = false;
    QComboBox* mode = nullptr;
    QComboBox* current = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* manage_button = nullptr;
    QListWidget* list = nullptr;  // no parent: the window places it in its view list pane
    QLabel* title = nullptr;      // likewise

private:
    bool holds(const QListWidgetItem* item) const;

    DesignBarHost m_host;
};

}  // namespace korvex::output
