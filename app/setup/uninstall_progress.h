// app/setup/uninstall_progress.h
// The small window in which the uninstall shows how far it has got: a stage line, a detail line, a bar and the
// percentage. It is the deletion run's progress callback and handles its events only when entered or called,
// so it needs no thread or loop of its own. A close request leaves it open.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QWidget;

namespace korvex::setup {

inline constexpr const char* PROGRESS_DEFAULT_DETAIL = "软件文件将按清单移除，个人资料会保留。";

class UninstallProgress {
public:
    explicit UninstallProgress(std::string title = "正在卸载", std::filesystem::path root = {});
    ~UninstallProgress();  // leaves
    UninstallProgress(const UninstallProgress&) = delete;
    UninstallProgress& operator=(const UninstallProgress&) = delete;

    // Shows the window centred on the primary screen. Without a QApplication there is nothing to show on and
    // the object only counts.
    void enter();
    // Removes the window; later calls only count.
    void leave();
    // n of total (total <= 0 counts as 1), in thousandths, never moving back. "阶段：详情" splits at the first
    // full-width colon into the two lines; without one the detail line shows the default.
    void operator()(int n, int total, const std::string& text);

    int value() const { return m_value; }
    QWidget* window() const { return m_window.get(); }

private:
    std::string m_title;
    std::filesystem::path m_root;
    int m_value = 0;
    std::unique_ptr<QWidget> m_window;
    QLabel* m_stage = nullptr;
    QLabel* m_detail = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_count = nullptr;
};

// "12.5%": the position in thousandths with one decimal digit.
std::string percent_text(int value);

}  // namespace korvex::setup
