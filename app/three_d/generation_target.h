// app/three_d/generation_target.h
// The model dialog's "生成到" row: which design-group member receives the generated views, with a button that
// adds a member. Works on a private copy of the design state; the caller commits state() after generating.
#pragma once

#include "app/model/project.h"
#include "app/model/strict_json.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QPushButton;

namespace korvex::three_d {

class GenerationTarget : public QWidget {
    Q_OBJECT
public:
    explicit GenerationTarget(const model::Project& project, QWidget* parent = nullptr);

    // Adds an unlabelled member to the copy and makes it the chosen one.
    void add_member();
    // A new copy of the design state whose `current` is the chosen member's id (null when none is chosen).
    model::Json state() const;

    // A project-like record holding only the copied design state (no work folder of its own).
    std::unique_ptr<model::Project> draft;
    QComboBox* combo = nullptr;
    QPushButton* add_button = nullptr;
};

}  // namespace korvex::three_d
