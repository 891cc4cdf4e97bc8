/*
 * Builds theme-dependent icons from SVG files and swaps them in live widgets after a style switch.
 * An icon built here is memoized per theme, and its recipe, a kind with arguments, is filed under
 * the icon's cache key. The refresh walks the widgets, looks up the recipe of each icon it finds,
 * rebuilds it for the theme in force and replaces the old one only if the cache keys differ.
 * Labels hold just a pixmap, so they carry their recipe in a dynamic property. The memos and
 * registries are unlocked statics shared by these functions, so calls belong on the GUI thread.
 */
#include "app/shell/theme.h"

#include "app/shell/look/ui_style.h"
#include "app/shell/program_identity.h"
#include "platform/errors.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTableWidget>

#include <map>
#include <set>
#include <tuple>

namespace korvex::shell {

namespace {

// The theme is not part of a recipe: a rebuild takes whichever theme is in force at that moment.
struct IconSpec {
    QString kind;
    QStringList args;
};

using StandardKey = std::tuple<QString, QString, QString, QString>;

// Keyed by theme, name, color and active. Entries are never dropped, so switching back to an
// earlier theme returns the same icons with the same cache keys.
std::map<StandardKey, QIcon>& standard_icons()
{
    static std::map<StandardKey, QIcon> memo;
    return memo;
}

std::map<std::pair<QString, QString>, QIcon>& rotation_icons()
{
    static std::map<std::pair<QString, QString>, QIcon> memo;
    return memo;
}

// Keyed by QIcon::cacheKey(), which copies of an icon share, so an icon read back from a button or
// an item still finds its recipe.
std::map<qint64, IconSpec>& icon_specs()
{
    static std::map<qint64, IconSpec> specs;
    return specs;
}

std::map<QString, IconBuilder>& icon_kinds()
{
    static std::map<QString, IconBuilder> kinds;
    return kinds;
}

// Dynamic property with name, color, width and height in that order; set_label_icon() writes it
// and refresh_one() reads it by position.
const char* const LABEL_SPEC = "_ui_icon_spec";

QString path_text(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Paints both glyphs into one pixmap for each mode. They come from icon(), which uses the theme in
// force, so `theme_id` must be that theme or the memo would file the picture under the wrong key.
QIcon _rotation_icon(const QString& theme_id, const QString& direction)
{
    auto& memo = rotation_icons();
    const auto key = std::make_pair(theme_id, direction);
    if (auto found = memo.find(key); found != memo.end())
        return found->second;
    QIcon result;
    const std::pair<QIcon::Mode, const char*> layers[] = {{QIcon::Normal, "blue"}, {QIcon::Disabled, "muted"}};
    for (const auto& [mode, variant] : layers) {
        QPixmap canvas(64, 64);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        icon(QStringLiteral("box"), QString::fromLatin1(variant)).paint(&painter, QRect(0, 9, 46, 46));
        // The box spans x 0 to 46 and the arrow x 35 to 64, so the arrow overlaps it by 11 pixels
        // and ends at the canvas edge.
        icon(QStringLiteral("arrow-") + direction, QString::fromLatin1(variant)).paint(&painter, QRect(35, 18, 29, 29));
        painter.end();
        result.addPixmap(canvas, mode, QIcon::Off);
    }
    // Adding a pixmap changes the cache key, so the recipe is filed only after the last layer.
    _remember_icon(result, QStringLiteral("rotation"), {direction});
    memo.emplace(key, result);
    return result;
}

void refresh_items(QWidget* widget)
{
    auto refresh = [](auto* item) {
        // Table cells and header sections that were never given an item yield null.
        if (item == nullptr)
            return;
        if (auto replacement = refreshed_icon(item->icon()))
            item->setIcon(*replacement);
    };
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
        for (int i = 0; i < list->count(); ++i)
            refresh(list->item(i));
    } else if (auto* table = qobject_cast<QTableWidget*>(widget)) {
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column)
                refresh(table->item(row, column));
        for (int column = 0; column < table->columnCount(); ++column)
            refresh(table->horizontalHeaderItem(column));
    }
}

void refresh_one(QWidget* widget, std::set<QAction*>& seen)
{
    // A new icon counts as a change of the item, so without the block a list or table would emit
    // itemChanged as if the user had edited it.
    const QSignalBlocker block(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (auto replacement = refreshed_icon(button->icon()))
            button->setIcon(*replacement);
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QVariantList recipe = label->property(LABEL_SPEC).toList();
        // A label that never went through set_label_icon() gives an empty list and keeps its
        // content.
        if (recipe.size() == 4)
            set_label_icon(label, recipe[0].toString(), recipe[1].toString(), recipe[2].toInt(), recipe[3].toInt());
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        for (int i = 0; i < combo->count(); ++i)
            if (auto replacement = refreshed_icon(combo->itemIcon(i)))
                combo->setItemIcon(i, *replacement);
    }
    if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i)
            if (auto replacement = refreshed_icon(tabs->tabIcon(i)))
                tabs->setTabIcon(i, *replacement);
    }
    refresh_items(widget);
    for (QAction* action : widget->actions()) {
        // One action can sit in several widgets, such as a menu and a tool bar; it is handled at
        // the first one only.
        if (!seen.insert(action).second)
            continue;
        if (auto replacement = refreshed_icon(action->icon())) {
            const QSignalBlocker block_action(action);
            action->setIcon(*replacement);
        }
    }
    // ThemeRefresh is not a QObject, hence dynamic_cast. It runs after the icon swaps above, so
    // what the widget sets itself stands.
    if (auto* themed = dynamic_cast<ThemeRefresh*>(widget))
        themed->refresh_theme();
    // Delegates are not widgets, so the walk reaches them only through their view. A delegate
    // shared by several views is refreshed once for each.
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        if (auto* delegate = dynamic_cast<ThemeRefresh*>(view->itemDelegate()))
            delegate->refresh_theme();
        view->viewport()->update();
    }
}

}  // namespace

const std::filesystem::path& ICONS()
{
    static const std::filesystem::path folder = assets_folder() / "icons";
    return folder;
}

QString icon_directory(const QString& theme_id)
{
    const QString id = theme_id.isEmpty() ? current_theme() : theme_id;
    const char* folder = theme_text(THEME_ICON_FOLDERS, id.toStdString());
    if (folder == nullptr)
        throw ProgrammingError("icon_directory: no icon folder for theme " + id.toStdString());
    return path_text(ICONS() / folder);
}

// For name "box", color "normal" and active "blue" the Off state loads box-normal.svg, the On
// state box-accent.svg and the disabled mode box-muted.svg, from the folder of `theme_id`.
QIcon _themed_icon(const QString& theme_id, const QString& name, const QString& color, const QString& active)
{
    auto& memo = standard_icons();
    const StandardKey key{theme_id, name, color, active};
    if (auto found = memo.find(key); found != memo.end())
        return found->second;
    const QString folder = icon_directory(theme_id) + QLatin1Char('/');
    // Only the file name is mapped; key and recipe keep "blue", so a rebuild passes through the
    // same mapping again.
    const QString on_variant = active == QLatin1String("blue") ? QStringLiteral("accent") : active;
    const QString off_file = folder + name + QLatin1Char('-') + color + QStringLiteral(".svg");
    const QString on_file = folder + name + QLatin1Char('-') + on_variant + QStringLiteral(".svg");
    const QString muted_file = folder + name + QStringLiteral("-muted.svg");
    QIcon result;
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected}) {
        result.addFile(off_file, QSize(), mode, QIcon::Off);
        result.addFile(on_file, QSize(), mode, QIcon::On);
    }
    result.addFile(muted_file, QSize(), QIcon::Disabled, QIcon::On);
    result.addFile(muted_file, QSize(), QIcon::Disabled, QIcon::Off);
    _remember_icon(result, QStringLiteral("standard"), {name, color, active});
    memo.emplace(key, result);
    return result;
}

QIcon icon(const QString& name, const QString& color, const QString& active)
{
    return _themed_icon(current_theme(), name, color, active);
}

void set_label_icon(QLabel* label, const QString& name, const QString& color, int width, std::optional<int> height)
{
    const int h = height.value_or(width);
    // The height is stored resolved, so the recipe has four entries even when the caller gave only
    // a width.
    label->setProperty(LABEL_SPEC, QVariantList{name, color, width, h});
    label->setPixmap(icon(name, color).pixmap(QSize(width, h), label->devicePixelRatioF()));
}

void detail::decorate_button(QAbstractButton* button, const QString& name, const QString& color, const QString& role)
{
    button->setIcon(icon(name, color));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    // An empty role leaves a role set earlier untouched.
    if (!role.isEmpty())
        button->setProperty("role", role);
}

// Call this once the icon is complete: a later addFile() or addPixmap() gives it a new cache key,
// under which no recipe is found.
QIcon _remember_icon(const QIcon& value, const QString& kind, const QStringList& args)
{
    icon_specs()[value.cacheKey()] = IconSpec{kind, args};
    return value;
}

// A second registration of a kind replaces the first. The builder should pass its result through
// _remember_icon(), or the next style switch cannot rebuild it, and should memoize per theme, or
// each refresh sees a new cache key and replaces the icon needlessly.
void register_icon_kind(const QString& kind, IconBuilder builder)
{
    icon_kinds()[kind] = std::move(builder);
}

std::optional<QIcon> refreshed_icon(const QIcon& value)
{
    const auto found = icon_specs().find(value.cacheKey());
    if (found == icon_specs().end())
        return std::nullopt;
    const IconSpec recipe = found->second;  // a copy: rebuilding adds entries to the registry
    QIcon rebuilt;
    if (recipe.kind == QLatin1String("standard")) {
        rebuilt = icon(recipe.args.value(0), recipe.args.value(1), recipe.args.value(2));
    } else if (recipe.kind == QLatin1String("rotation")) {
        rebuilt = rotation_icon(recipe.args.value(0));
    } else {
        const auto builder = icon_kinds().find(recipe.kind);
        if (builder == icon_kinds().end())
            return std::nullopt;
        rebuilt = builder->second(recipe.args);
    }
    // The memos return the same icon for the same theme and arguments, so equal keys mean that no
    // switch has happened since `value` was built.
    if (rebuilt.cacheKey() == value.cacheKey())
        return std::nullopt;
    return rebuilt;
}

void refresh_widget_icons(QApplication* app)
{
    Q_UNUSED(app);
    std::set<QAction*> seen;
    // The list is a snapshot of raw pointers that includes hidden widgets, so a refresh_theme()
    // called from here must not delete other widgets.
    for (QWidget* widget : QApplication::allWidgets()) {
        refresh_one(widget, seen);
        widget->update();
    }
}

QIcon rotation_icon(const QString& direction)
{
    return _rotation_icon(current_theme(), direction);
}

}  // namespace korvex::shell
