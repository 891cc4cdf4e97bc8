/*
 * Shows the manual and keeps the text, the contents tree and the search in step. The constructor
 * loads the Markdown, then build_contents turns its headings into tree items and records their
 * text positions in ascending order in _headings. Clicks, scrolling and search steps all end in
 * sync_contents, which finds the heading for a position in that list. A change of the search text
 * rebuilds _matches, and find_next moves _match_index through them in a circle. Pictures are
 * fitted by a single-shot timer, started once at the end of construction and again whenever the
 * text area is resized.
 */
#include "app/shell/help_ui.h"

#include "app/model/text.h"
#include "app/shell/look/ui_style.h"
#include "app/shell/program_identity.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvex::shell {

namespace {

const QString FALLBACK_MANUAL = QStringLiteral("# 使用说明\n## 快速上手\n选择资料、提取视图、核对并导出。");

// The first six chapters form the quick-start group; the last glyph repeats for every further chapter.
const char* const CHAPTER_GLYPHS[] = {"gui-panel", "box",         "file-code", "image",
                                      "ruler",     "export-package", "circle-info", "mouse",
                                      "circle-question-mark", "clock"};

// Falls back to the short manual when the path does not exist, and also when the check itself
// fails, since the error code is not looked at.
QString read_manual(const std::optional<std::filesystem::path>& manual)
{
    const std::filesystem::path path = manual.value_or(manual_file());
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return FALLBACK_MANUAL;
    const std::string bytes = platform::read_file(path);  // its error names the real cause
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Assigning to a QString performs the conversion; decode alone returns only a description of
    // it. The error test below is therefore meaningful only after this line.
    QString markdown = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError())
        throw UserError("使用说明文件不是有效的 UTF-8 文本，请重新安装澜绘通。");
    return markdown;
}

}  // namespace

std::filesystem::path manual_file()
{
    return program_root() / "使用说明.md";
}

QString prepared_manual(const QString& markdown)
{
    // The lookahead requires an opening bracket but does not consume it, so "![](a.png)" becomes
    // "![提示图](a.png)". Pictures that already have alternative text do not match.
    static const QRegularExpression empty_alt(QStringLiteral(R"(!\[\](?=\s*\())"));
    QString result = markdown;
    return result.replace(empty_alt, QStringLiteral("![提示图]"));
}

// The order matters: the text is loaded before the contents are built from it, and the signals are
// connected only after that, so filling the widgets triggers no handler.
HelpDialog::HelpDialog(QWidget* parent, const std::optional<std::filesystem::path>& manual) : QDialog(parent)
{
    setObjectName(QStringLiteral("helpDialog"));
    setWindowTitle(QStringLiteral("使用说明"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);
    // An open manual does not keep the application running once its other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(680, 420);
    if (const QScreen* current = screen()) {
        const QRect available = current->availableGeometry();
        // On a screen with 1366 by 728 available pixels this gives 1120 by 668: the width reaches
        // its cap, and the height leaves 60 pixels free.
        resize(std::min(1120, available.width() - 40), std::min(780, available.height() - 60));
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 10, 12, 10);
    root->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->addWidget(new IconText(QStringLiteral("使用说明"), QStringLiteral("book-open")));
    header->addStretch();
    search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("搜索说明（Ctrl+F）"));
    search->setAccessibleName(QStringLiteral("搜索使用说明"));
    search->setMinimumWidth(200);
    search->setMaximumWidth(420);
    header->addWidget(search, 1);
    search_status = new QLabel;
    search_status->setProperty("muted", true);
    header->addWidget(search_status);
    previous = decorate(new QPushButton(QStringLiteral("上一个")), QStringLiteral("chevron-up"), QStringLiteral("blue"));
    header->addWidget(previous);
    next = decorate(new QPushButton(QStringLiteral("下一个")), QStringLiteral("chevron-down"), QStringLiteral("blue"));
    header->addWidget(next);
    root->addLayout(header);

    splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    toc = new QTreeWidget;
    toc->setObjectName(QStringLiteral("helpContents"));
    toc->setHeaderHidden(true);
    toc->setAccessibleName(QStringLiteral("使用说明目录"));
    toc->setMinimumWidth(170);
    toc->setMaximumWidth(360);
    toc->setIndentation(12);
    toc->setSelectionMode(QAbstractItemView::SingleSelection);
    text = new QTextEdit;
    text->setReadOnly(true);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setAccessibleName(QStringLiteral("使用说明正文"));

    // Relative picture paths resolve inside the program folder.
    text->document()->setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(program_root().string()) + QLatin1Char('/')));
    text->setMarkdown(prepared_manual(read_manual(manual)));

    splitter->addWidget(toc);
    splitter->addWidget(text);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 850});
    root->addWidget(splitter, 1);

    _headings.clear();
    _matches.clear();
    _match_index = -1;
    build_contents();

    connect(toc, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) { jump_to_heading(item); });
    connect(text->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { sync_contents(); });
    // Each edit of the search text repeats the whole search and goes to its first match.
    connect(search, &QLineEdit::textChanged, this, [this](const QString&) { start_search(); });
    connect(search, &QLineEdit::returnPressed, this, [this] { find_next(); });
    connect(next, &QPushButton::clicked, this, [this](bool) { find_next(); });
    connect(previous, &QPushButton::clicked, this, [this](bool) { find_next(true); });

    const std::pair<const char*, std::function<void()>> keys[] = {
        {"Ctrl+F", [this] { focus_search(); }},
        {"F3", [this] { find_next(); }},
        {"Shift+F3", [this] { find_next(true); }},
    };
    for (const auto& [key, action] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(key)), this);
        connect(shortcut, &QShortcut::activated, this, action);
        shortcuts.append(shortcut);
    }

    auto* footer = new QHBoxLayout;
    auto* version = new QLabel(QStringLiteral("V") + display_version() + QStringLiteral(" · Ctrl+F 搜索 · F3 查找下一处"));
    version->setProperty("muted", true);
    footer->addWidget(version, 1);
    close_button = decorate(new QPushButton(QStringLiteral("关闭")), QStringLiteral("x"), QStringLiteral("blue"));
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(close_button);
    // Return in the search field steps to the next match; it must not also press a default button.
    for (QPushButton* button : {previous, next, close_button})
        button->setAutoDefault(false);
    root->addLayout(footer);

    // With the field still empty, this only brings the controls to their resting state: both step
    // buttons disabled and no status text.
    start_search();

    _image_timer = new QTimer(this);
    _image_timer->setSingleShot(true);
    connect(_image_timer, &QTimer::timeout, this, &HelpDialog::fit_images);
    // Installed only now because eventFilter uses _image_timer, which has to exist before the
    // first resize arrives.
    text->viewport()->installEventFilter(this);
    // A zero delay runs the first fitting from the event loop, after construction has finished,
    // rather than with the widths of an unfinished layout.
    _image_timer->start(0);
}

void HelpDialog::focus_search()
{
    search->setFocus();
    // Selecting the old query lets the next typed character replace it.
    search->selectAll();
}

bool HelpDialog::eventFilter(QObject* obj, QEvent* event)
{
    // A burst of resizes restarts the timer each time and leads to one fitting pass after it.
    if (obj == text->viewport() && event->type() == QEvent::Resize)
        _image_timer->start(0);
    // The filter only watches; the resize still goes on to the viewport.
    return QDialog::eventFilter(obj, event);
}

// Works in two passes: it first collects the new format of each picture whose size is off, then
// applies them. Sizes are derived from the picture resource and not from the current format, so
// pictures grow back when the window widens.
void HelpDialog::fit_images()
{
    QTextDocument* doc = text->document();
    // Leaves 28 pixels of the viewport width free and never goes below 100, so a very narrow
    // window cannot give a zero or negative width.
    const int limit = std::max(100, text->viewport()->width() - 28);
    std::vector<std::pair<int, QTextImageFormat>> changes;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QVariant resource = doc->resource(QTextDocument::ImageResource, QUrl(format.name()));
            QSize natural;
            if (resource.typeId() == QMetaType::QImage)
                natural = resource.value<QImage>().size();
            else if (resource.typeId() == QMetaType::QPixmap)
                natural = resource.value<QPixmap>().size();
            else
                continue;
            // A picture without width cannot be scaled, and the height calculation below divides
            // by it.
            if (natural.width() <= 0)
                continue;
            const int target_width = std::min(limit, natural.width());
            // Keeps the proportions: in a viewport 850 wide the limit is 822, so a picture of 1644
            // by 1000 is shown at 822 by 500.
            const double target_height = double(target_width) * natural.height() / natural.width();
            // Pictures that already fit are left alone, so a repeated pass at the same width
            // changes nothing in the document. The tolerance absorbs rounding in the height.
            if (std::abs(format.width() - target_width) > 0.1 || std::abs(format.height() - target_height) > 0.1) {
                format.setWidth(target_width);
                format.setHeight(target_height);
                changes.emplace_back(fragment.position(), format);
            }
        }
    }
    // Changed only after the walk: the fragments must not move while they are being read.
    for (const auto& [position, format] : changes) {
        QTextCursor cursor(doc);
        cursor.setPosition(position);
        // A picture occupies one character in the text, so selecting one character covers it.
        // Changing its format keeps the text length, and the positions collected later in the list
        // remain valid.
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
    }
}

// Level 2 headings become chapters and level 3 headings their sections. Other levels are left out,
// and so is a level 3 heading that comes before the first chapter.
void HelpDialog::build_contents()
{
    toc->clear();
    _headings.clear();
    auto* quick = new QTreeWidgetItem(toc, {QStringLiteral("快速上手")});
    auto* other = new QTreeWidgetItem(toc, {QStringLiteral("其他")});
    for (QTreeWidgetItem* group : {quick, other}) {
        // The two group rows are mere captions: they cannot be selected and carry no text
        // position, so clicking one makes jump_to_heading return.
        group->setFlags(group->flags() & ~Qt::ItemIsSelectable);
        group->setExpanded(true);
    }
    QTreeWidgetItem* chapter = nullptr;
    int count = 0;
    constexpr int glyph_count = int(std::size(CHAPTER_GLYPHS));
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level == 2) {
            chapter = new QTreeWidgetItem(count < 6 ? quick : other, {block.text()});
            // Counting starts at 0, so the seventh chapter is the first under the second group.
            // The twelfth has count 11 and takes the glyph at index 9, the last one.
            chapter->setIcon(0, icon(QString::fromLatin1(CHAPTER_GLYPHS[std::min(count, glyph_count - 1)]),
                                     QStringLiteral("blue")));
            chapter->setData(0, Qt::UserRole, block.position());
            // Blocks are visited from top to bottom, which keeps the list sorted by position, as
            // the binary search in sync_contents requires.
            _headings.emplace_back(block.position(), chapter);
            ++count;
        } else if (level == 3 && chapter != nullptr) {
            auto* section = new QTreeWidgetItem(chapter, {block.text()});
            section->setData(0, Qt::UserRole, block.position());
            _headings.emplace_back(block.position(), section);
        }
    }
    sync_contents();
}

void HelpDialog::jump_to_heading(QTreeWidgetItem* item)
{
    const QVariant stored = item->data(0, Qt::UserRole);
    if (!stored.isValid())
        return;
    const int position = stored.toInt();
    QTextCursor cursor(text->document());
    cursor.setPosition(position);
    text->setTextCursor(cursor);
    const double top = text->document()->documentLayout()->blockBoundingRect(cursor.block()).top();
    // Setting the cursor only makes the heading visible somewhere; this scrolls its top edge to
    // the top of the view, as far as the scroll range allows.
    text->verticalScrollBar()->setValue(int(model::round_half_even(top)));
    text->setFocus();
    // Scrolling has already synchronised the tree with the top of the view. Near the end of the
    // manual the heading may not reach the top, so its own position is passed to mark the item
    // that was clicked.
    sync_contents(position);
}

// Marks the last heading at or before the given position, or before the top of the visible text
// when none is given.
void HelpDialog::sync_contents(std::optional<int> position)
{
    if (_headings.empty())
        return;
    // The point lies just inside the upper left corner of the view, so it yields the first visible
    // text.
    const int at = position.value_or(text->cursorForPosition(QPoint(4, 4)).position());
    const auto after = std::upper_bound(_headings.begin(), _headings.end(), at,
                                        [](int value, const auto& heading) { return value < heading.first; });
    // With headings at 10, 50 and 90, position 60 finds 90 as the first later one and steps back
    // to 50. Position 5 has nothing before it and takes the first heading.
    const std::size_t index = after == _headings.begin() ? 0 : std::size_t(after - _headings.begin() - 1);
    QTreeWidgetItem* item = _headings[index].second;
    // The tree follows the reader; none of its own signals may fire from that.
    toc->blockSignals(true);
    toc->setCurrentItem(item);
    for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent())
        parent->setExpanded(true);
    toc->scrollToItem(item);
    toc->blockSignals(false);
}

// Rebuilds the match list from scratch; surrounding spaces in the query are ignored.
void HelpDialog::start_search()
{
    const QString query = search->text().trimmed();
    _matches.clear();
    _match_index = -1;
    if (!query.isEmpty()) {
        QTextCursor cursor(text->document());
        while (true) {
            // Each search continues behind the previous match, so matches do not overlap, and a
            // null cursor marks the end of the document.
            cursor = text->document()->find(query, cursor);
            if (cursor.isNull())
                break;
            _matches.append(cursor);
        }
    }
    next->setEnabled(!_matches.isEmpty());
    previous->setEnabled(!_matches.isEmpty());
    QTextCursor reader = text->textCursor();
    // Drops the selection left by the previous match but keeps the reading position.
    reader.clearSelection();
    text->setTextCursor(reader);
    text->setExtraSelections({});
    search_status->setText(!query.isEmpty() && _matches.isEmpty() ? QStringLiteral("未找到") : QString());
    // The index is still -1 here, so this step lands on match 0.
    if (!_matches.isEmpty())
        find_next();
}

void HelpDialog::find_next(bool backward)
{
    if (_matches.isEmpty())
        return;
    const int count = int(_matches.size());
    // Adding count before the second remainder handles negative values: of three matches, stepping
    // back from index 0 gives (-1 + 3) % 3 = 2, the last one, and stepping on from 2 gives 0.
    _match_index = ((_match_index + (backward ? -1 : 1)) % count + count) % count;
    const QTextCursor& current = _matches[_match_index];
    text->setTextCursor(current);
    text->ensureCursorVisible();
    QList<QTextEdit::ExtraSelection> selections;
    for (int i = 0; i < count; ++i) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = _matches[i];
        // All matches stay highlighted, the current one in a different colour, so the whole list
        // is rebuilt at each step.
        selection.format.setBackground(COLORS.color(i == _match_index ? "selected" : "warning_surface"));
        selection.format.setForeground(COLORS.color("text"));
        selections.append(selection);
    }
    text->setExtraSelections(selections);
    search_status->setText(QString::number(_match_index + 1) + QStringLiteral(" / ") + QString::number(count));
    // Uses the start of the match instead of the top of the view, so the tree shows the section
    // that contains the match.
    sync_contents(current.selectionStart());
}

}  // namespace korvex::shell
