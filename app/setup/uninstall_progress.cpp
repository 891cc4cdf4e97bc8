/*
 * Shows the deletion's progress in a Qt window without an event loop. enter() builds the window
 * and processes events once; each later call raises the stored position, splits its text into
 * stage and detail, and processes events again so that the window repaints while the caller keeps
 * working. The label and bar pointers are valid only while m_window is set, which operator() tests
 * before using them. m_value does not depend on the window.
 */
#include "app/setup/uninstall_progress.h"

#include "app/model/text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace korvex::setup {

namespace {

// Closing it would hide the only sign that files are still being removed.
class ProgressWindow : public QWidget {
public:
    // CustomizeWindowHint drops the default decorations, so just the title and the minimise button
    // are asked for, and no close button.
    ProgressWindow()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint)
    {
    }

protected:
    // Covers close requests that arrive by other ways than a button. leave() destroys the window
    // rather than closing it, so this does not hold it up.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

QFont sized(const QFont& base, int points, bool bold)
{
    QFont font = base;
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// The layout is already installed on the window, so addWidget makes the label the window's child.
// The returned pointer is for updates only and must not be deleted.
QLabel* add_label(QVBoxLayout* layout, const char* name, const QString& text, const QFont& font, int height)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    label->setMinimumHeight(height);
    layout->addWidget(label);
    return label;
}

}  // namespace

std::string percent_text(int value)
{
    // Integer arithmetic for a value of 0 or more: 7 gives "0.7%", 1000 gives "100.0%".
    return std::to_string(value / 10) + "." + std::to_string(value % 10) + "%";
}

UninstallProgress::UninstallProgress(std::string title, std::filesystem::path root)
    : m_title(std::move(title)), m_root(std::move(root))
{
}

UninstallProgress::~UninstallProgress()
{
    leave();
}

void UninstallProgress::enter()
{
    // A plain QCoreApplication fails the cast too, since widgets need a QApplication. A second
    // enter() keeps the open window.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || m_window)
        return;
    auto window = std::make_unique<ProgressWindow>();
    window->setObjectName("kxUninstallProgress");
    window->setWindowTitle(QString::fromStdString(m_title));
    window->setFixedSize(740, 290);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(28, 22, 28, 22);
    layout->setSpacing(12);
    const QFont body = sized(window->font(), 13, false);
    const QFont heading = sized(window->font(), 16, true);
    m_stage = add_label(layout, "stage", "正在准备卸载…", heading, 36);
    m_detail = add_label(layout, "detail", PROGRESS_DEFAULT_DETAIL, body, 56);
    m_bar = new QProgressBar;
    m_bar->setRange(0, 1000);
    m_bar->setValue(m_value);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(28);
    layout->addWidget(m_bar);
    m_count = add_label(layout, "count", "0%", heading, 34);
    add_label(layout, "footer", "请等待处理完成。", body, 30);
    // On a 1920x1080 screen at the origin the window goes to x = (1920 - 740) / 2 = 590 and y =
    // (1080 - 290) / 2 = 395. Negative results become 0.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        window->move(std::max(0, area.x() + (area.width() - window->width()) / 2),
                     std::max(0, area.y() + (area.height() - window->height()) / 2));
    }
    window->show();
    m_window = std::move(window);
    QCoreApplication::processEvents();
}

void UninstallProgress::leave()
{
    // Deletes the labels and the bar with their parent, so the pointers are cleared next. Calling
    // it again does no harm.
    m_window.reset();
    m_stage = m_detail = m_count = nullptr;
    m_bar = nullptr;
}

void UninstallProgress::operator()(int n, int total, const std::string& text)
{
    const double share = double(n) * 1000.0 / double(std::max(1, total));
    // 1 of 3 gives 333; a later 1 of 4 would be 250 and leaves 333 standing.
    m_value = std::max(m_value, int(std::min<std::int64_t>(1000, model::round_half_even(share))));
    if (!m_window)
        return;
    const std::string colon = "：";
    const std::size_t split = text.find(colon);
    const std::string stage = split == std::string::npos ? text : text.substr(0, split);
    // The colon takes several bytes in UTF-8, so its whole size is skipped.
    const std::string detail = split == std::string::npos ? std::string() : text.substr(split + colon.size());
    m_stage->setText(QString::fromStdString(stage));
    m_detail->setText(QString::fromStdString(detail.empty() ? std::string(PROGRESS_DEFAULT_DETAIL) : detail));
    m_count->setText(QString::fromStdString(percent_text(m_value)));
    m_bar->setValue(m_value);
    QCoreApplication::processEvents();
}

}  // namespace korvex::setup
