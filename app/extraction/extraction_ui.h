// app/extraction/extraction_ui.h
// The review of extraction plans before anything changes in the project: pages, options, display modes, the
// candidate list, range and brush tools and a correction history per page. Works on its own copies.
#pragma once

#include "app/extraction/extraction_canvas.h"
#include "app/extraction/extraction_plans.h"

#include <QDialog>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QWidget;

namespace korvex::shell {
class IconText;
}

namespace korvex::extraction {

// The reviewable state of one page.
struct PageSnapshot {
    std::vector<Region> regions;
    std::vector<Stroke> strokes;
    bool remove_background = false;
    bool remove_auxiliary = true;
    bool correct_skew = true;
    bool enabled = true;
};

inline constexpr const char* BACKGROUND_HINT_TIP =
    "不分离底色时，提取的视图连同纸面的颜色、颗粒和明暗一起保留，屏幕上和导出图片中都看得到；"
    "勾选后只保留线条与产品。";

// How many corrections of one page can be undone.
inline constexpr std::size_t PAGE_UNDO_LIMIT = 20;

class ExtractionDialog : public QDialog {
    Q_OBJECT
public:
    // `plans` holds at least one plan; the caller's plans are never changed.
    explicit ExtractionDialog(const std::vector<ExtractionPlan>& plans, QWidget* parent = nullptr);

    static PageSnapshot snapshot(const ExtractionPlan& plan);
    ExtractionPlan& plan();
    std::vector<int> selected() const;
    void checkpoint();
    void load_page();
    void refresh_regions(std::optional<std::vector<int>> rows = std::nullopt);
    void update_count();
    void view_changed();
    void sync_tool_buttons();
    void redraw(bool fit = false);
    void set_tool(const QString& mode);
    void rectangle(const std::array<double, 4>& box);
    void stroke(const Stroke& value);
    void background_changed(bool checked);
    void options_changed();
    void item_changed(QListWidgetItem* item);
    void merge();
    void remove_selected();  // the "删除范围" button
    void restore_snapshot(const PageSnapshot& state);
    void undo();
    void reset();
    void batch();
    // The accept button: accepts, but asks first when the furniture cleaning would leave a range without its ink.
    void confirm();
    // Independent copies of the enabled plans, disabled regions included; read after exec() accepted.
    std::vector<ExtractionPlan> accepted_plans() const;

    std::vector<ExtractionPlan> plans;
    bool _background_enabled = false;
    bool loading = false;
    // The page and box of the region the result view last showed; none outside that view.
    std::optional<std::pair<int, Box>> shown_region;
    std::vector<std::vector<PageSnapshot>> undo_states;
    std::vector<PageSnapshot> initial;

    QComboBox* pages = nullptr;
    QCheckBox* include = nullptr;
    QPushButton* batch_button = nullptr;
    shell::IconText* summary = nullptr;
    QCheckBox* background = nullptr;
    QLabel* background_hint = nullptr;  // beside `background`: what of the page's paper its views would keep
    QCheckBox* auxiliary = nullptr;
    QCheckBox* skew = nullptr;
    std::map<QString, QPushButton*> tool_buttons;
    QWidget* brush_group = nullptr;
    QLabel* brush_label = nullptr;
    QSpinBox* brush = nullptr;
    QPushButton* fit_button = nullptr;
    QListWidget* regions = nullptr;
    std::map<QString, QPushButton*> range_buttons;
    QComboBox* mode = nullptr;
    ExtractionCanvas* canvas = nullptr;
    QWidget* notice = nullptr;
    QLabel* note = nullptr;
    QLabel* feedback = nullptr;
    QPushButton* apply_button = nullptr;
    shell::IconText* legend = nullptr;

private:
    // The current page at its own size, for the preview to reduce to the zoom: its thin lines then stay whole where
    // the analysis image holds them faintly. Read once per page; empty when unreadable or not the analysed size.
    const cv::Mat& full_page();
    int _full_index = -1;
    cv::Mat _full;

    void build_ui();
    void connect_signals();
    void recolour_legend();
    void show_background_hint();
};

}  // namespace korvex::extraction
