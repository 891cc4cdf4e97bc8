/*
 * Draws view names with a pencil at the right edge, and edits the project's grouping of views
 * through a bar of controls. Painting and hit testing use the same pencil rectangle, so the drawn
 * mark and the clickable area agree; a click there or F2 emits the entry's uid and leaves the
 * renaming to the receiver. The grouping controls hold no state of their own: sync() fills them
 * from the design state, and the handlers change the project and then have the controls or the
 * window updated. While controls are filled, m_loading and blocked signals keep the handlers from
 * taking the refill for user input.
 */
#include "app/window/stand_ins_list.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/shell/theme.h"
#include "app/window/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QToolTip>

namespace korvex::window {
namespace {

constexpr int PENCIL_PX = 16;
constexpr int PENCIL_MARGIN_PX = 6;

// Passes the length explicitly, because a string_view need not end in a null character.
QString text_of(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

// Wraps each paragraph at the given width to count the lines. Up to two are joined as wrapped;
// with more, the first is kept and everything after it is squeezed into the second.
QString elide_two_lines(const QString& text, const QFont& font, int width_px)
{
    const QFontMetrics metrics(font);
    QStringList lines;
    for (const QString& paragraph : text.split('\n')) {
        QTextLayout layout(paragraph);
        layout.setFont(font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before textStart() and textLength() are read, since it
            // decides where the line breaks.
            line.setLineWidth(width_px);
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines << QString();
    }
    if (lines.size() <= 2)
        return lines.join('\n');
    // The second line takes the rest, elided, so nothing is silently cut without the mark.
    const qsizetype rest_from = lines[0].size() + (text.at(lines[0].size()) == '\n' ? 1 : 0);
    // lines[0] is an exact prefix of the text, so its length is where the rest begins, plus one to
    // skip a newline there. With ample width "ab\ncd\nef" gives three lines; the rest starts at 3,
    // "cd\nef" becomes "cd ef", and the result is "ab\ncd ef" with no mark, as it fits.
    QString rest = text.mid(rest_from);
    rest.replace('\n', ' ');
    return lines[0] + '\n' + metrics.elidedText(rest, Qt::ElideRight, width_px);
}

QRect ViewNameDelegate::pencil_rect(const QRect& item_rect)
{
    // QRect::right() is the last pixel inside, hence the + 1. For an item at 0,0 of 200 x 40,
    // right() is 199 and the pencil starts at 199 - 6 - 16 + 1 = 178, covering 178 to 193 with 6
    // pixels free after it. Its top is 19 - 8 = 11.
    return {item_rect.right() - PENCIL_MARGIN_PX - PENCIL_PX + 1, item_rect.center().y() - PENCIL_PX / 2, PENCIL_PX,
            PENCIL_PX};
}

void ViewNameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Thumbnails of any proportion take the list's full icon box, so the names line up.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget))
        opt.decorationSize = view->iconSize();
    // Taken from the untouched option.rect, because ViewList tests clicks against the item's full
    // visual rectangle. Only the copy in opt is narrowed, which keeps the text clear of the
    // pencil.
    const QRect pencil = pencil_rect(option.rect);
    opt.rect.setRight(pencil.left() - PENCIL_MARGIN_PX);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    // The style computes the text area from the narrowed rectangle and the icon size set above, so
    // both must be in place first. The floor of 20 in the next step keeps the width positive in a
    // very narrow list.
    const int text_width = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget).width() - 4;
    opt.text = elide_two_lines(opt.text, opt.font, std::max(20, text_width));
    // The text is already cut to fit; the style must not elide it a second time.
    opt.textElideMode = Qt::ElideNone;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    shell::icon("pencil", "muted").paint(painter, pencil);
}

ViewList::ViewList(QWidget* parent) : QListWidget(parent)
{
    setObjectName("viewList");
    setItemDelegate(new ViewNameDelegate(this));
    // Without tracking, move events arrive only while a button is down, and the hand cursor over a
    // pencil would not appear.
    setMouseTracking(true);
}

// Works in viewport coordinates, as indexAt() and visualRect() do. Press, move, release and
// tooltip all ask here.
QModelIndex ViewList::pencil_at(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (index.isValid() && ViewNameDelegate::pencil_rect(visualRect(index)).contains(pos))
        return index;
    return {};
}

void ViewList::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = event->button() == Qt::LeftButton ? pencil_at(event->position().toPoint()) : QModelIndex();
    if (!index.isValid()) {
        // Drops a pencil press that never got its release, so that this press is handled by the
        // list as usual.
        m_pencil_press = QPersistentModelIndex();
        QListWidget::mousePressEvent(event);
        return;
    }
    // The pencil makes its entry current but never starts a drag.
    setCurrentIndex(index);
    // A persistent index follows its entry when rows move and turns invalid when the row is
    // removed, in which case the release goes to the base class.
    m_pencil_press = index;
    event->accept();
}

void ViewList::mouseMoveEvent(QMouseEvent* event)
{
    // Moves during a pencil press are swallowed; the base class could otherwise start a drag or
    // change the selection.
    if (m_pencil_press.isValid()) {
        event->accept();
        return;
    }
    if (event->buttons() == Qt::NoButton) {
        if (pencil_at(event->position().toPoint()).isValid())
            viewport()->setCursor(Qt::PointingHandCursor);
        else
            viewport()->unsetCursor();
    }
    QListWidget::mouseMoveEvent(event);
}

void ViewList::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pencil_press.isValid()) {
        QListWidget::mouseReleaseEvent(event);
        return;
    }
    // The press is copied and cleared before the signal goes out, since a receiver may open a
    // dialog or rebuild the list and must not meet a pending press.
    const QPersistentModelIndex pressed = m_pencil_press;
    m_pencil_press = QPersistentModelIndex();
    event->accept();
    // Only a release on the same entry's pencil counts, so sliding off before letting go cancels
    // the rename.
    if (event->button() == Qt::LeftButton && pencil_at(event->position().toPoint()) == QModelIndex(pressed))
        emit renameRequested(pressed.data(Qt::UserRole).toString());
}

void ViewList::keyPressEvent(QKeyEvent* event)
{
    // Handled before the base class, for which F2 can be the key that starts editing in place.
    if (event->key() == Qt::Key_F2 && currentItem() != nullptr) {
        emit renameRequested(currentItem()->data(Qt::UserRole).toString());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

bool ViewList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // The event was sent to the viewport, so pos() can go straight to pencil_at(). Elsewhere
        // the base class shows the entry's own tooltip.
        if (pencil_at(help->pos()).isValid()) {
            QToolTip::showText(help->globalPos(), "重命名该视图", viewport());
            return true;
        }
    }
    return QListWidget::viewportEvent(event);
}

DesignBar::DesignBar(MainWindow* window) : QWidget(window), m_window(window)
{
    setObjectName("designBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel("分组方式", this));
    mode = new QComboBox(this);
    mode->setFixedWidth(166);
    // The label is shown and the key travels as item data; sync() finds the entry by that key and
    // change_mode() reads it back.
    for (const model::ModeEntry& entry : model::MODES)
        mode->addItem(text_of(entry.label), text_of(entry.key));
    row->addWidget(mode);
    row->addWidget(new QLabel("本次导入归属", this));
    current = new QComboBox(this);
    current->setFixedWidth(240);
    current->setMinimumContentsLength(8);
    row->addWidget(current);
    add_button = new QPushButton("新增分组", this);
    manage_button = new QPushButton("管理分组", this);
    manage_button->setToolTip("分组管理将在后续版本提供。");
    row->addWidget(add_button);
    row->addWidget(manage_button);
    row->addStretch(1);
    // Single mode until the first sync: nothing to add or choose yet.
    current->setEnabled(false);
    add_button->setEnabled(false);
    manage_button->setEnabled(false);
    // Title and list get no parent here, as they are laid out outside the bar. The explicit hide()
    // keeps them hidden when their later parent is shown, until sync() finds a grouped mode.
    title = new QLabel("设计清单");
    list = new QListWidget;
    list->setMaximumHeight(110);
    title->hide();
    list->hide();
    // activated fires only on a user's choice, not on setCurrentIndex(). itemChanged below also
    // fires for changes made in code, which is why check() depends on m_loading.
    connect(mode, &QComboBox::activated, this, [this] { change_mode(); });
    connect(current, &QComboBox::activated, this, [this] { change_current(); });
    connect(add_button, &QPushButton::clicked, this, [this] { add(); });
    connect(manage_button, &QPushButton::clicked, this, [this] { manage(); });
    connect(list, &QListWidget::itemChanged, this, &DesignBar::check);
}

void DesignBar::sync()
{
    const model::Project& project = *m_window->project;
    const model::Json& stored_mode = model::record_entry(project.design_state, "mode");
    // A mode that is not a string counts as "single", which hides the checklist and disables
    // adding.
    const QString key = QString::fromStdString(stored_mode.is_string() ? stored_mode.get<std::string>() : "single");
    const bool grouped = key != "single";
    m_loading = true;
    {
        const QSignalBlocker b1(mode), b2(current), b3(list);
        // findData gives -1 for an unknown key, and the max turns that into the first entry.
        mode->setCurrentIndex(std::max(0, mode->findData(key)));
        current->clear();
        list->clear();
        const model::Json& members = model::record_entry(project.design_state, "members");
        if (grouped && members.is_array()) {
            for (const model::Json& m : members) {
                const QString id = QString::fromStdString(m.value("id", std::string()));
                const QString name = QString::fromStdString(model::member_name(project, &m, true));
                current->addItem(name, id);
                const auto count = model::member_views(project, m.value("id", model::Json(""))).size();
                auto* row = new QListWidgetItem(QString("%1 · %2 张").arg(name).arg(count), list);
                row->setData(Qt::UserRole, id);
                // Only makes the row checkable; its state is filled in by sync_checks() at the
                // end.
                row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            }
            const QString next = QString::fromStdString(
                model::record_entry(project.design_state, "current").is_string()
                    ? model::record_entry(project.design_state, "current").get<std::string>()
                    : std::string());
            // If the stored member is not in the list, the index is -1 and the combo shows no
            // choice instead of a wrong one.
            current->setCurrentIndex(current->findData(next));
        }
        current->setEnabled(grouped && current->count() > 0);
        add_button->setEnabled(grouped);
        manage_button->setEnabled(false);
        title->setVisible(grouped);
        list->setVisible(grouped);
    }
    // Reset before sync_checks(), which raises and lowers the flag itself.
    m_loading = false;
    sync_checks();
}

void DesignBar::sync_checks()
{
    const model::Project& project = *m_window->project;
    m_loading = true;
    // Silences only the widget's own signals. Its model still reports the changes to the view, so
    // the boxes are repainted.
    const QSignalBlocker block(list);
    for (int r = 0; r < list->count(); ++r) {
        QListWidgetItem* row = list->item(r);
        const int state = model::member_selection(project, model::Json(row->data(Qt::UserRole).toString().toStdString()));
        // 2 means all of the member's views are selected and shows a tick, 1 shows the partial
        // mark, anything else an empty box.
        row->setCheckState(state == 2 ? Qt::Checked : state == 1 ? Qt::PartiallyChecked : Qt::Unchecked);
    }
    m_loading = false;
}

void DesignBar::change_mode()
{
    if (m_loading || m_window->busy())
        return;
    model::Project& project = *m_window->project;
    const model::Json key(mode->currentData().toString().toStdString());
    // Picking the entry that is already current also fires activated; returning here avoids a
    // checkpoint for a change that is none.
    if (!model::is_mode(key) || model::record_entry(project.design_state, "mode") == key)
        return;
    // The checkpoint comes before the first change to the project, as in the other handlers; keep
    // that order when adding one.
    project.checkpoint();
    model::set_mode(project, key.get<std::string>());
    m_window->refresh();
}

void DesignBar::add()
{
    if (m_loading || m_window->busy())
        return;
    m_window->project->checkpoint();
    model::add_member(*m_window->project);
    m_window->refresh();
}

// Stand-in until the member management dialog is built.
void DesignBar::manage() {}

void DesignBar::check(QListWidgetItem* row)
{
    if (m_loading || row == nullptr || m_window->busy())
        return;
    model::Project& project = *m_window->project;
    const model::Json id(row->data(Qt::UserRole).toString().toStdString());
    // A click always toggles the whole member: all of its views on unless all are on already.
    const bool selected = model::member_selection(project, id) != 2;
    // The box state Qt has just set is not read: from selection 0 or 1 the member goes fully on,
    // from 2 fully off.
    project.checkpoint();
    model::set_member_selected(project, id, selected);
    m_window->sync_export_checks();
    // Rewrites the states in place. A full sync() would clear the list and delete the very row
    // whose itemChanged is still being handled.
    sync_checks();
}

void DesignBar::change_current()
{
    if (m_loading || m_window->busy())
        return;
    model::Project& project = *m_window->project;
    const model::Json id(current->currentData().toString().toStdString());
    if (model::record_entry(project.design_state, "current") == id)
        return;
    project.checkpoint();
    // Stores the member's id, not its name or position, so sync() can find it again after the list
    // is refilled.
    project.design_state["current"] = id;
    m_window->refresh();
}

}  // namespace korvex::window
