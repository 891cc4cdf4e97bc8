// app/window/stand_ins_settings.h
// The inspector settings' neighbours: the colour selector and the eyedropper.
// Stand-ins where the owning module is not built yet, each marked.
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

}  // namespace korvex::window
