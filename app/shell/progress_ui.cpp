/*
 * Keeps a progress dialog at one size whatever its message says. The constructor picks a width
 * from the screen, installs its own label and bar, fixes the size and only then sets the text,
 * because setLabelText shortens lines by the dialog's current width. The whole message stays in
 * full_text.
 */
#include "app/shell/progress_ui.h"

#include "app/shell/line_breaks.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>

namespace korvex::shell {

int progress_dialog_width(std::optional<int> available_width)
{
    if (!available_width)
        return 480;
    // The lower bound wins on narrow screens: 300 leaves 260, which is raised to 280.
    return std::min(480, std::max(280, *available_width - 40));
}

StableProgressDialog::StableProgressDialog(const QString& text, const QString& cancel, int minimum, int maximum,
                                           QWidget* parent)
    : QProgressDialog(QString(), cancel, minimum, maximum, parent)
{
    setObjectName(QStringLiteral("kxProgressDialog"));
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    const int width = progress_dialog_width(screen != nullptr ? std::optional<int>(screen->availableGeometry().width())
                                                              : std::nullopt);

    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Ignoring the width hint keeps a long line from asking for a wider dialog.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setFixedHeight(2 * QFontMetrics(label->font()).lineSpacing() + 4);
    label->setMaximumWidth(width - 44);
    // The dialog takes ownership of the label, as it does of the bar below; message and bar are
    // only borrowed pointers.
    setLabel(label);
    message = label;

    auto* progress = new QProgressBar(this);
    progress->setTextVisible(true);
    progress->setFormat(QStringLiteral("%p%"));
    progress->setAccessibleName(QStringLiteral("处理进度百分比"));
    progress->setRange(minimum, maximum);
    setBar(progress);
    bar = progress;

    setFixedSize(width, 132);
    setSizeGripEnabled(false);
    setLabelText(text);
}

void StableProgressDialog::setLabelText(const QString& text)
{
    full_text = text;
    if (message == nullptr) {
        QProgressDialog::setLabelText(text);
        return;
    }
    QStringList lines = split_lines(full_text);
    // Guarantees at least one line, so an empty text clears the label.
    if (lines.isEmpty())
        lines.append(QString());
    const QFontMetrics metrics(message->font());
    // With a width of 480 a line gets 424 pixels, 12 less than the label's maximum of 436.
    const int line_width = width() - 56;
    QStringList shown;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, lines.size()); ++i)
        shown.append(metrics.elidedText(lines[i], Qt::ElideMiddle, line_width));
    // The mark goes after the shortening, so that line may be a mark wider than the others; the label clips it.
    if (lines.size() > 2)
        shown[1] = QStringLiteral("… ") + shown[1];
    // The base class may resize the dialog to suit a new text; the fixed size prevents that.
    QProgressDialog::setLabelText(shown.join(QLatin1Char('\n')));
    message->setToolTip(full_text);
    message->setAccessibleDescription(full_text);
}

}  // namespace korvex::shell
