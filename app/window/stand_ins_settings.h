// app/window/stand_ins_settings.h
// The inspector settings' neighbours: the colour selector and eyedropper, the full short-description editor and
// the CAD line-width services. Stand-ins where the owning module is not built yet, each marked.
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

// The export-colour combo: the background table with swatches, then "自定义颜色…" and optionally "吸管取色…".
class ColorSelector : public QComboBox {
    Q_OBJECT
public:
    // `user_activation`: react only to the user's own choice (activated), never to programmatic changes.
    explicit ColorSelector(bool user_activation = false, bool allow_transparent = true, bool pixel_sampling = false,
                           QWidget* parent = nullptr);

    QString value() const { return m_value; }
    // Shows `key` without reporting a change; an unknown colour text gets its own entry ("#00ff7f" -> "#00FF7F").
    void set_value(const QString& key);

signals:
    void changed(const QString& key);
    void sample_requested();

private:
    void choose(int index);
    int action_index() const;  // the first entry that is no colour ("自定义颜色…")

    QString m_value = QStringLiteral("white");
};

// The eyedropper: a left click on the picture samples the stored pixel under it.
class ColorSampleDialog : public QDialog {
    Q_OBJECT
public:
    // `image`: 8-bit grey, RGB (RGBA order) or RGBA; the dialog keeps its own RGBA copy.
    explicit ColorSampleDialog(const cv::Mat& image, QWidget* parent = nullptr);

    // "#" and the sampled pixel's R, G, B as lower-case hex; none until a valid sample.
    std::optional<QString> key;

    // Samples the pixel at image coordinates (what a click does once mapped from the screen).
    void sample(int x, int y);
    bool flagged() const { return m_flagged; }

    QLabel* message = nullptr;
    QCheckBox* confirm_box = nullptr;
    QPushButton* confirm_button = nullptr;

private:
    void refresh();

    cv::Mat m_image;  // RGBA
    bool m_flagged = false;
};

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

// The CAD line-width services of the drawing reader: presets, which views can be drawn again, and the commit.
namespace cad_width {

struct Preset {
    std::string_view key;
    std::string_view label;
    double factor = 1.0;  // on the drawing's own line weights; uniform_005 draws every stroke at 0.05 mm
};
inline constexpr std::array<Preset, 6> PRESETS{{
    {"uniform_005", "统一 0.05 mm（默认）", 1.0},
    {"very_thin", "很细（25%）", 0.25},
    {"thin", "细（50%）", 0.5},
    {"default", "原图线宽（100%）", 1.0},
    {"thick", "粗（150%）", 1.5},
    {"very_thick", "很粗（200%）", 2.0},
}};

// The preset of `key`, or null.
const Preset* preset(std::string_view key);

// The preset a view was drawn with: meta "cad_line_width", "default" when absent.
std::string view_preset(const model::View& view);

// A CAD view that can be drawn again: kind "dxf", a non-empty meta "native_dxf" and no raster edit steps.
bool available(const model::View* view);

// The available views, in project order, that are `view` itself or (with `same_group`) share its group.
std::vector<const model::View*> targets(const model::Project& project, const model::View& view,
                                        bool same_group = true);

// One view drawn anew: the files and meta that replace the view's own.
struct Update {
    std::string uid;
    std::string image;
    std::optional<std::string> repair;
    model::Json meta;
};
using Updates = std::optional<std::vector<Update>>;  // none: the user cancelled

// Stand-in until the DXF renderer is built: checks the key and the targets and honours cancel like the real
// preparation, then refuses, since no drawing can be rendered again yet. Changes no view.
Updates prepare_change(const model::Project& project, const std::vector<model::View>& targets,
                       std::string_view key, const Progress& progress, const Cancel& cancel);

// Applies the updates as one undo step and clears each view's `confirmed`; returns how many. None or an empty
// list changes nothing. An update for a view no longer in the project refuses everything, before the checkpoint.
int commit_change(model::Project& project, const Updates& updates);

}  // namespace cad_width

}  // namespace korvex::window
