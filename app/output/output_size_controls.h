// app/output/output_size_controls.h
// The choice of a product group's output size ("保持原始大小" or "自动适配输出上限") with the view's size
// before and after it. A stored "multiply" record is kept and handed back until the user picks a mode.
#pragma once

#include "app/model/strict_json.h"

#include <QFrame>
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QToolButton;

namespace korvex::output {

class OutputSizeControls : public QFrame {
    Q_OBJECT
public:
    // UserError of clean_size when `value` is no valid output size record.
    explicit OutputSizeControls(const model::Json& value = model::Json(), QWidget* parent = nullptr);
    ~OutputSizeControls() override;

    // A card named "inlineDimension": the muted title and a value label reading "正在计算…".
    static std::pair<QFrame*, QLabel*> dimension_card(const QString& title);

    void set_value(const model::Json& value);
    model::Json value() const;
    // The user's choice of "original" or "fit": gives up a kept "multiply" record.
    void choose_mode(const std::string& key);
    void update_state();
    // Sizes in pixels; the Word size in millimetres is that of `after`, margins included.
    void show_dimensions(const QString& name, std::pair<int, int> before, std::pair<int, int> after, int dpi);

    QComboBox* mode = nullptr;
    std::vector<std::pair<std::string, QToolButton*>> radios;  // original, fit
    QButtonGroup* modes = nullptr;
    QLabel* view_name = nullptr;
    QFrame* before_box = nullptr;
    QLabel* before_text = nullptr;
    QFrame* after_box = nullptr;
    QLabel* after_text = nullptr;
    QLabel* word_size = nullptr;
    QLabel* limit_note = nullptr;

signals:
    void changed();

private:
    void select(const QString& key);
    std::optional<model::Json> m_legacy_policy;
};

}  // namespace korvex::output
