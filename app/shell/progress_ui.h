// app/shell/progress_ui.h
// The progress dialog of background jobs: its size is fixed when built and never follows its text.
#pragma once

#include <QProgressDialog>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;

namespace korvex::shell {

class StableProgressDialog : public QProgressDialog {
    Q_OBJECT
public:
    StableProgressDialog(const QString& text, const QString& cancel, int minimum, int maximum,
                         QWidget* parent = nullptr);

    // Shows at most two lines, each shortened in the middle to fit; the full text is the tooltip and the
    // accessible description. QProgressDialog's own is not virtual: callers hold the dialog by this type.
    void setLabelText(const QString& text);

    QLabel* message = nullptr;
    QProgressBar* bar = nullptr;
    QString full_text;
};

// The dialog width for a work area `available_width` pixels wide (none: 480).  1000 -> 480, 400 -> 360, 250 -> 280
int progress_dialog_width(std::optional<int> available_width);

}  // namespace korvex::shell
