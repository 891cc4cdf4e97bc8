// app/window/stand_ins_settings.h
// The inspector settings' neighbour the full short-description editor, a stand-in until its module is built.
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"
#include "platform/job.h"

#include <QComboBox>
#include <QDialog>
#include <QString>

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace korvex::model {
struct Project;
}

namespace korvex::window {

// Stand-in until the design-group and brief dialogs are built: the full short-description editor with the
// four fixed clauses, the free "其他说明" and a preview; omissions, basic design and GUI notes are not edited.
class BriefDialog : public QDialog {
    Q_OBJECT
public:
    BriefDialog(model::Project& project, QWidget* parent = nullptr);

    // Cleans the edited brief; a refusal is shown in "填写内容" and the dialog stays open. Otherwise one undo
    // checkpoint, then the brief and design state are stored.
    void accept() override;

    std::vector<std::pair<std::string, QWidget*>> fields;  // clause key -> QLineEdit or QPlainTextEdit
    QTabWidget* tabs = nullptr;

private:
    model::Json edited_brief() const;
    void update_preview();

    model::Project& m_project;
    model::Json m_design_state;
    QWidget* m_preview = nullptr;
};

}  // namespace korvex::window
