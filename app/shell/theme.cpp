#include "app/shell/theme.h"

#include "app/shell/input_guard.h"
#include "app/shell/localization.h"
#include "app/shell/program_identity.h"
#include "app/shell/ui_style.h"
#include "platform/errors.h"
#include "platform/message_box.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QRawFont>
#include <QSet>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTableWidget>

#include <map>
#include <set>
#include <tuple>

namespace korvex::shell {

namespace {

struct IconSpec {
    QString kind;
    QStringList args;
};

using StandardKey = std::tuple<QString, QString, QString, QString>;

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

const char* const LABEL_SPEC = "_ui_icon_spec";

QString path_text(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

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
        icon(QStringLiteral("arrow-") + direction, QString::fromLatin1(variant)).paint(&painter, QRect(35, 18, 29, 29));
        painter.end();
        result.addPixmap(canvas, mode, QIcon::Off);
    }
    _remember_icon(result, QStringLiteral("rotation"), {direction});
    memo.emplace(key, result);
    return result;
}

void refresh_items(QWidget* widget)
{
    auto refresh = [](auto* item) {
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
    const QSignalBlocker block(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (auto replacement = refreshed_icon(button->icon()))
            button->setIcon(*replacement);
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QVariantList recipe = label->property(LABEL_SPEC).toList();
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
        if (!seen.insert(action).second)
            continue;
        if (auto replacement = refreshed_icon(action->icon())) {
            const QSignalBlocker block_action(action);
            action->setIcon(*replacement);
        }
    }
    if (auto* themed = dynamic_cast<ThemeRefresh*>(widget))
        themed->refresh_theme();
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        if (auto* delegate = dynamic_cast<ThemeRefresh*>(view->itemDelegate()))
            delegate->refresh_theme();
        view->viewport()->update();
    }
}

// Every character must have a glyph in the interface font.
const QString FONT_SAMPLE = QStringLiteral("外观专利图设置说明删除复制保存字体");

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

QIcon _themed_icon(const QString& theme_id, const QString& name, const QString& color, const QString& active)
{
    auto& memo = standard_icons();
    const StandardKey key{theme_id, name, color, active};
    if (auto found = memo.find(key); found != memo.end())
        return found->second;
    const QString folder = icon_directory(theme_id) + QLatin1Char('/');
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
    label->setProperty(LABEL_SPEC, QVariantList{name, color, width, h});
    label->setPixmap(icon(name, color).pixmap(QSize(width, h), label->devicePixelRatioF()));
}

void detail::decorate_button(QAbstractButton* button, const QString& name, const QString& color, const QString& role)
{
    button->setIcon(icon(name, color));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    if (!role.isEmpty())
        button->setProperty("role", role);
}

QIcon _remember_icon(const QIcon& value, const QString& kind, const QStringList& args)
{
    icon_specs()[value.cacheKey()] = IconSpec{kind, args};
    return value;
}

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
    if (rebuilt.cacheKey() == value.cacheKey())
        return std::nullopt;
    return rebuilt;
}

void refresh_widget_icons(QApplication* app)
{
    Q_UNUSED(app);
    std::set<QAction*> seen;
    for (QWidget* widget : QApplication::allWidgets()) {
        refresh_one(widget, seen);
        widget->update();
    }
}

QIcon rotation_icon(const QString& direction)
{
    return _rotation_icon(current_theme(), direction);
}

const std::filesystem::path& FONT_DIR()
{
    static const std::filesystem::path folder = assets_folder() / "fonts";
    return folder;
}

std::vector<std::filesystem::path> UI_FONTS()
{
    return {FONT_DIR() / "SourceHanSansSC-Regular.otf", FONT_DIR() / "SourceHanSansSC-Bold.otf"};
}

FontCandidates default_font_candidates()
{
    return {
        {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei")},
        UI_FONTS(),
        {QStringLiteral("Source Han Sans SC"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
         QStringLiteral("PingFang SC"), QStringLiteral("WenQuanYi Micro Hei")},
    };
}

bool _valid_family(const QString& family)
{
    for (QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
        const QFont font(family, 10, weight);
        // A different reported family means Qt substituted another font for this one.
        if (QFontInfo(font).family().toCaseFolded() != family.toCaseFolded())
            return false;
        const QRawFont raw = QRawFont::fromFont(font);
        if (!raw.isValid())
            return false;
        for (char32_t c : FONT_SAMPLE.toUcs4())
            if (!raw.supportsCharacter(uint(c)))
                return false;
    }
    return true;
}

QString resolve_ui_font(const FontCandidates& candidates)
{
    const QStringList listed = QFontDatabase::families();
    const QSet<QString> available(listed.begin(), listed.end());
    for (const QString& family : candidates.preferred)
        if (available.contains(family) && _valid_family(family))
            return family;
    QStringList loaded;
    for (const std::filesystem::path& path : candidates.files) {
        QFile file(path_text(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
        if (id < 0)
            continue;
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!loaded.contains(family))
                loaded.append(family);
    }
    // The family the font data declares, never one guessed from a file name.
    for (const QString& family : loaded)
        if (_valid_family(family))
            return family;
    for (const QString& family : candidates.fallbacks)
        if (available.contains(family) && _valid_family(family))
            return family;
    throw UserError("无法加载中文界面字体。请完整解压软件，确认 app/assets/fonts 内的字体文件存在，或在系统中安装微软雅黑。");
}

QString load_ui_font()
{
    static QString resolved;
    if (resolved.isEmpty())
        resolved = resolve_ui_font(default_font_candidates());
    return resolved;
}

namespace {

constexpr const char* UI_FONT_APPLIED = "korvex_ui_font";

}  // namespace

QString apply_ui_font()
{
    install_wheel_guard();
    install_chinese();
    const QString family = load_ui_font();
    QFont font(family, 10);
    if (QFontDatabase::families().contains(QStringLiteral("Segoe UI")))
        font.setFamilies({QStringLiteral("Segoe UI"), family});
    font.setHintingPreference(QFont::PreferDefaultHinting);
    QApplication::setFont(font);
    apply_palette(qApp);
    qApp->setProperty(UI_FONT_APPLIED, family);
    return family;
}

void style_message_boxes()
{
    platform::set_box_style([] {
        if (qApp->property(UI_FONT_APPLIED).isValid())
            return;  // the program set its application up itself
        try {
            apply_ui_font();  // the Chinese texts come first, so a missing font leaves them in place
        } catch (const UserError&) {
            // no Chinese font here: the box keeps Qt's own
        }
    });
}

}  // namespace korvex::shell
