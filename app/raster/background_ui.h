// app/raster/background_ui.h
// The "去除背景" workspace: smart separation run as a job on the dialog's own thread, or editable pen rings, both
// on one working mask; hands the cut-out mask and the edit label back to the window after an accepted end.
#pragma once

#include "app/model/view.h"
#include "app/raster/pen_ui.h"

#include <QDialog>

#include <opencv2/core.hpp>

#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QSplitter;

namespace korvex::shell {
class JobThread;
}

namespace korvex::raster {

class ColorSelector;

// One undo snapshot. Masks are shared with the dialog: it never draws into a stored mask, it assigns new ones.
struct BackgroundState {
    cv::Mat base;
    cv::Mat smart_mask;  // empty: none
    cv::Mat auto_mask;   // empty: none
    std::vector<PenRing> rings;
    int action = 0;
    QString method;  // empty: none chosen
    std::optional<PhotoBox> box;
    bool known_mask = false;
    bool stale = false;
    int mode = 0;
    int simplify = 2;
};

class BackgroundDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int HISTORY_LIMIT = 40;

    // Reads the view's current image and whether it already carries a cut-out; keeps no reference to the view.
    explicit BackgroundDialog(const model::View& view, QWidget* parent = nullptr);
    ~BackgroundDialog() override;

    // The label of the edit that applies `result_mask`: "钢笔抠图" for the pen, otherwise "自动背景分离".
    QString operation() const;

    BackgroundState state() const;
    void remember();
    void changed();
    void edited();
    bool open_path() const;
    void choose_method(const QString& key);
    void sync_method();
    void set_tool(const QString& key);
    void fit();
    void background(const QString& key);
    void framed(const std::optional<PhotoBox>& box);
    void model_changed();
    void update_preview(bool message = true);
    void redraw();
    void continue_path();
    void clear();
    void undo();
    void resimplify();
    void busy(bool flag);
    void start();
    void auto_contour();
    void start_job(const QString& kind);
    void completed(const cv::Mat& mask);
    // `text`: the failure's sentence of ours, empty when it has none to show.
    void failed(const QString& text);
    void job_finished();
    void reject() override;
    void accept() override;

    // Working state.
    cv::Mat source;  // RGBA
    cv::Mat initial_mask;
    cv::Mat base;
    QString method;
    cv::Mat smart_mask;
    cv::Mat auto_mask;
    cv::Mat result_mask;  // what the window applies after an accepted end
    bool known_mask = false;
    bool initial_known_mask = false;
    shell::JobThread* worker = nullptr;
    QString job_kind;
    bool close_pending = false;
    std::vector<BackgroundState> history;  // oldest first
    std::optional<BackgroundState> last_state;
    bool stale = false;

    // Widgets.
    ColorSelector* preview_color = nullptr;
    std::map<QString, QPushButton*> method_buttons;
    QLabel* hint = nullptr;
    std::map<QString, QPushButton*> tools;
    QPushButton* fit_button = nullptr;
    QWidget* smart_bar = nullptr;
    QComboBox* mode = nullptr;
    QPushButton* run_button = nullptr;
    QWidget* pen_bar = nullptr;
    QPushButton* auto_button = nullptr;
    QSpinBox* simplify = nullptr;
    QComboBox* action = nullptr;
    QPushButton* continue_button = nullptr;
    QPushButton* redraw_button = nullptr;
    PenCanvas* left = nullptr;
    PhotoCanvas* right = nullptr;
    QSplitter* panels = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* clear_button = nullptr;
    QLabel* status = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* apply_button = nullptr;

    // Keys in the order their buttons appear.
    static const std::vector<QString> METHOD_KEYS;
    static const std::vector<QString> TOOL_KEYS;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui();
    void connect_signals();
    void set_action_quietly(int index);
};

}  // namespace korvex::raster
