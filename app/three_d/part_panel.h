// app/three_d/part_panel.h
// The model dialog's part column: a searchable list whose check boxes decide which parts are shown and whose
// selection is tinted, three batch buttons, the colour and opacity controls of the selected parts, a status line.
#pragma once

#include "app/three_d/mesh_record.h"
#include "app/three_d/model_parts.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace korvex::three_d {

// Visibility actions and their status labels; "custom" also stands for any action a stored state names wrongly.
struct VisibilityAction {
    const char* key;
    const char* label;
};
inline constexpr VisibilityAction VISIBILITY_ACTIONS[] = {
    {"only", "仅显示所选"}, {"hide", "已隐藏所选"}, {"all", "显示全部"}, {"custom", "自定义显示"}};

// The common colours of the appearance controls: text and colour name.
struct CommonColor {
    const char* text;
    const char* name;
};
inline constexpr CommonColor COMMON_COLORS[] = {
    {"银灰", "#aebbc8"}, {"蓝色", "#368fe3"}, {"红色", "#e65a53"}, {"绿色", "#49a978"},
    {"金色", "#e6b847"}, {"紫色", "#9d71cb"}, {"白色", "#f2f4f7"}, {"深灰", "#465262"}};

// The colour dialog opened by choose_color(): start colour, parent and title in, an invalid colour when cancelled.
using ColorPicker = std::function<QColor(const QColor& start, QWidget* parent, const QString& title)>;

// Signals carry nothing; receivers read visible_ids(), selected_ids(), visibility_action and preview_overrides.
class PartsPanel : public QWidget {
    Q_OBJECT
public:
    explicit PartsPanel(const ModelMesh& mesh, QWidget* parent = nullptr);

    // Rebuilds the rows without emitting: `visible` none checks every listed part; an empty `action` is derived.
    void populate(const ModelMesh& mesh, const std::optional<std::vector<int>>& visible = std::nullopt,
                  const std::vector<int>& selected = {}, const std::string& action = {});
    std::vector<int> visible_ids() const;   // checked rows, in row order (search-hidden rows included)
    std::vector<int> selected_ids() const;  // in the order the list reports them; use as a set

    void update_status(const QString& text = {});
    void changed(QListWidgetItem* item);
    void batch(const std::string& action);  // "only", "hide" or "all"
    void filter();

    // Appearance of the selected parts. `style` none keeps the stored display style.
    void sync_appearance_controls(const std::optional<std::string>& style = std::nullopt);
    void apply_opacity(int value);
    void apply_color(const QColor& color);
    void common_color(int index);
    void choose_color();
    void clear_color();

    QLineEdit* search = nullptr;
    QListWidget* list = nullptr;
    QPushButton* only_button = nullptr;
    QPushButton* hide_button = nullptr;
    QPushButton* all_button = nullptr;
    Overrides preview_overrides;
    std::string appearance_style = "shaded";
    QLabel* appearance_note = nullptr;
    QWidget* appearance_controls = nullptr;
    QPushButton* transparent = nullptr;
    QPushButton* restore_opacity = nullptr;
    QSlider* opacity = nullptr;
    QSpinBox* opacity_value = nullptr;
    QComboBox* part_color = nullptr;
    QPushButton* custom_color = nullptr;
    QPushButton* reset_part_color = nullptr;
    QLabel* status = nullptr;
    std::string visibility_action = "all";
    ColorPicker color_picker;  // QColorDialog::getColor unless a test puts its own

signals:
    void visibility_changed();
    void selection_changed();
    void appearance_changed();

private:
    void build_appearance_controls(QVBoxLayout* layout);
    std::vector<QListWidgetItem*> rows() const;

    std::vector<std::string> m_folded;  // each row's searched text, case-folded once per populate
};

// The status label of an action key; an unknown key reads as "custom".
const char* visibility_label(const std::string& action);

}  // namespace korvex::three_d
