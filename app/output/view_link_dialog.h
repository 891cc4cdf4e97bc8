// app/output/view_link_dialog.h
// The review of a rebase onto a new main view: per picture of the anchor's product group its old role, and
// on every change the plan's new names, turns and turned previews, or the plan's refusal. It changes nothing;
// after "应用关联" the caller reads the anchor, the assignments, the up role and the plan shown.
#pragma once

#include "app/output/view_link.h"

#include <QDialog>

#include <opencv2/core.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace korvex::output {

class ViewLinkDialog : public QDialog {
    Q_OBJECT
public:
    // Fails with ProgrammingError when no view has `anchor_uid`.
    ViewLinkDialog(std::vector<model::View> views, std::string anchor_uid, QWidget* parent = nullptr);

    // Each row's view uid and its chosen old role (none for the first entry), in row order.
    Assignments assignments() const;
    // Recomputes the plan and refreshes the up choice, the rows and the status line.
    void update_plan();
    // The old role chosen for the new top; empty when none is offered.
    std::string up_role() const;

    std::vector<model::View> views;
    std::string anchor_uid;
    std::vector<std::pair<std::string, QComboBox*>> combos;  // in row order
    std::map<std::string, QLabel*> results;
    std::map<std::string, QLabel*> rotations;
    std::map<std::string, QLabel*> thumbnails;
    std::map<std::string, cv::Mat> images;  // opaque RGB previews of at most 80 x 80
    std::optional<std::vector<PlanEntry>> plan;
    QComboBox* up = nullptr;
    QLabel* status = nullptr;
    QPushButton* apply_button = nullptr;
};

// "保持", "逆时针90°", "顺时针90°", "逆时针180°".
QString rotation_text(int rotation);

}  // namespace korvex::output
