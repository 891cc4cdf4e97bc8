// app/shell/help_ui.h
// The manual: a non-modal window with a contents tree, the rendered manual and a search that steps through matches.
#pragma once

#include <QDialog>
#include <QList>
#include <QTextCursor>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QSplitter;
class QTextEdit;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvex::shell {

// program folder / "使用说明.md"
std::filesystem::path manual_file();

// The manual's Markdown as shown: pictures without alternative text get "提示图".
QString prepared_manual(const QString& markdown);

class HelpDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the manual once (the built-in short manual when the file does not exist). A manual that exists but
    // cannot be read or is not UTF-8 throws, and no dialog is made.
    explicit HelpDialog(QWidget* parent = nullptr, const std::optional<std::filesystem::path>& manual = std::nullopt);

    void focus_search();
    bool eventFilter(QObject* obj, QEvent* event) override;
    // Scales every picture to the reader's width, never beyond its natural size.
    void fit_images();

    // Contents and search.
    void build_contents();
    void jump_to_heading(QTreeWidgetItem* item);
    void sync_contents(std::optional<int> position = std::nullopt);
    void start_search();
    void find_next(bool backward = false);

    QLineEdit* search = nullptr;
    QLabel* search_status = nullptr;
    QPushButton* previous = nullptr;
    QPushButton* next = nullptr;
    QSplitter* splitter = nullptr;
    QTreeWidget* toc = nullptr;
    QTextEdit* text = nullptr;
    std::vector<std::pair<int, QTreeWidgetItem*>> _headings;
    QList<QTextCursor> _matches;
    int _match_index = -1;
    QList<QShortcut*> shortcuts;
    QPushButton* close_button = nullptr;
    QTimer* _image_timer = nullptr;
};

}  // namespace korvex::shell
