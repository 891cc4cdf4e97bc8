// app/output/groups_dialog.h
// The modal dialog that manages a project's design members: export ticks, remarks, adding, removing empty
// members and moving a batch of images into one member. Nothing reaches the project before "保存".
#pragma once

#include "app/model/project.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QListWidget;
class QTableWidget;

namespace korvex::output {

class GroupsDialog : public QDialog {
    Q_OBJECT
public:
    explicit GroupsDialog(model::Project& project, QWidget* parent = nullptr);

    // Ticks (true) or unticks every image of the batch move.
    void check_views(bool value);
    // Reads the table back into the working copy and the pending selection changes.
    void collect();
    // Rebuilds the table and the target list from the working copy.
    void populate();
    void add();
    // Deletes the member of the current row when it holds no image and no omission and is not the last one.
    void remove();
    // Checks the working copy and the batch target first, then writes everything under one undo step, or
    // nothing with the refusal in a box.
    void accept() override;

    model::Project& project;
    std::vector<std::pair<std::string, bool>> selection_changes;  // member id -> select all (in recorded order)
    model::Project draft;  // the project with its own design state; its views are only read
    QTableWidget* table = nullptr;
    QListWidget* views = nullptr;
    QComboBox* target = nullptr;

private:
    void set_change(const std::string& id, std::optional<bool> value);
};

}  // namespace korvex::output
