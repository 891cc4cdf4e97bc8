// app/output/canvas_panel.h
// The unified canvas block of the export settings: switch, size, margin and background, kept per user. An
// invalid edit only shows its reason; the last valid canvas stays in force and in the store.
#pragma once

#include "app/model/strict_json.h"

#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSettings;

namespace korvex::output {

// A form-row label: the glyph at 20 px, the text (buddy `buddy`) and a stretch.
QWidget* canvas_label(const QString& text, const QString& glyph, QWidget* buddy);

class CanvasPanel : public QWidget {
    Q_OBJECT
public:
    // `settings` must outlive the panel; none makes the panel its own store of the area "Export".
    explicit CanvasPanel(QWidget* parent = nullptr, QSettings* settings = nullptr);
    ~CanvasPanel() override;

    // With the switch off, the last valid canvas switched off; with it on, the controls cleaned (UserError with
    // the rule that failed).
    model::Json value();
    void update_enabled();
    // Every control's edit: keeps and stores a valid canvas, or shows why it was refused; emits `changed` once.
    void edited();
    void choose_color();

    QSettings* settings = nullptr;
    model::Json last_valid;
    QCheckBox* enabled = nullptr;
    QLabel* hint = nullptr;
    QDoubleSpinBox* width_cm = nullptr;
    QDoubleSpinBox* height_cm = nullptr;
    QDoubleSpinBox* margin_mm = nullptr;
    QComboBox* background = nullptr;
    QString color;
    QPushButton* choose = nullptr;
    QLabel* note = nullptr;
    QLabel* message = nullptr;

signals:
    void changed();

private:
    void show_record(const model::Json& record);
    std::unique_ptr<QSettings> m_own_settings;
    bool m_loading = false;
};

}  // namespace korvex::output
