/*
 * Lets the user set the unified canvas, the file name templates and the contents and place of an
 * export, and keeps these choices in one shared settings store. The two panels check each edit as
 * it is made; the canvas panel stores a valid one at once, the naming panel only when its button
 * is pressed. The dialog checks everything on confirmation and fills its result members last, so a
 * refused attempt leaves it open. Each write is followed by sync() and a look at the status, since
 * setValue() itself reports no failure.
 */
#include "app/window/stand_ins_export.h"

#include "app/window/widget_helpers.h"

#include "app/model/project.h"
#include "app/model/unified_canvas.h"
#include "app/shell/program_identity.h"
#include "app/shell/theme_widgets.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace korvex::window {

namespace {

constexpr const char* CANVAS_KEY = "export/unifiedCanvas";
constexpr const char* DESTINATION_KEY = "export/defaultDirectory";
constexpr const char* MERGE_KEY = "export/mergeDocuments";
constexpr const char* ZIP_KEY = "export/includeZip";
constexpr const char* NAMING_PREFIX = "export/naming/";

// Reads the flag as text, because some settings formats return a stored bool as a string.
// Everything except "false" and "0" counts as on, whatever the case: "False" is off, while "no" or
// an empty value is on.
bool stored_flag(const QVariant& value)
{
    const QString text = value.toString().toLower();
    return text != "false" && text != "0";
}

struct OutputEntry {
    const char* key;
    const char* label;
};
// This is the order of the check boxes and of the resulting `outputs`. The ZIP entry has to stay
// last, because accept() reads its box as the last one.
constexpr OutputEntry OUTPUT_ENTRIES[] = {
    {"jpg", "外观专利申请图片（JPEG）"},
    {"brief", "外观设计简要说明（Word）"},
    {"layout", "外观设计图片或照片（Word 排布）"},
    {"zip", "ZIP 压缩包"},
};

}  // namespace

std::unique_ptr<QSettings> export_settings()
{
    return std::make_unique<QSettings>(shell::SETTINGS_ORGANIZATION, "Export");
}

// Gives every default template a text, stored or built in, so callers may look up each of those
// keys without a test.
output::ExportOptions saved_options(QSettings& settings)
{
    output::ExportOptions options;
    options.merge_documents = stored_flag(settings.value(MERGE_KEY, "true"));
    options.templates = model::Json::object();
    for (const output::TemplateDefault& entry : output::DEFAULT_TEMPLATES) {
        const QString key = qs(entry.key);
        std::string text = settings.value(NAMING_PREFIX + key, qs(entry.text)).toString().toStdString();
        // The old name is replaced on reading only; the store keeps it until the naming settings
        // are saved.
        if (entry.key == "layout" && text == "外观设计视图排布")  // the name older versions stored
            text = std::string(entry.text);
        options.templates[std::string(entry.key)] = text;
    }
    return options;
}

// ---- unified canvas panel ----------------------------------------------------------------------------------

CanvasPanel::CanvasPanel(QWidget* parent) : QWidget(parent), m_settings(export_settings())
{
    bool restored_invalid = false;
    // An unset key reads as "{}" and passes through the same cleaning as a stored record.
    const QVariant stored = m_settings->value(CANVAS_KEY, "{}");
    try {
        if (stored.typeId() != QMetaType::QString)
            throw UserError("stored canvas is no text");
        last_valid = model::clean_canvas(model::json_loads(stored.toString().toStdString()));
    } catch (const Error&) {
        // The defaults apply in memory only. The unusable stored value stays until the next
        // accepted edit overwrites it.
        last_valid = model::canvas_defaults();
        restored_invalid = true;
    }

    // Filling the boxes below fires their signals. Without this flag edited() would run on a
    // half-built panel and write to the settings.
    m_loading = true;
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 8, 0, 8);
    form->setSpacing(6);
    enabled = new QCheckBox("统一画布");
    enabled->setObjectName("unifiedCanvasEnabled");
    form->addRow(enabled);
    hint = new QLabel("勾选后四周留白较多，请按需勾选。");
    hint->setObjectName("unifiedCanvasHint");
    hint->setWordWrap(false);
    form->addRow(hint);
    const auto spin = [this, form](const char* key, const QString& row, double low, double high, const char* suffix) {
        auto* box = new QDoubleSpinBox;
        box->setObjectName(QString("canvas_") + key);
        box->setRange(low, high);
        box->setDecimals(2);
        box->setSuffix(suffix);
        // Reports a number only when typing is finished, so entering 12 does not first apply 1.
        box->setKeyboardTracking(false);
        form->addRow(row, box);
        connect(box, &QDoubleSpinBox::valueChanged, this, [this](double) { edited(); });
        return box;
    };
    width_cm = spin("width_cm", "画布宽", model::DIMENSION_RANGES[0].low_cm, model::DIMENSION_RANGES[0].high_cm, " cm");
    height_cm = spin("height_cm", "画布高", model::DIMENSION_RANGES[1].low_cm, model::DIMENSION_RANGES[1].high_cm, " cm");
    margin_mm = spin("margin_mm", "最小边距", 0, 1000, " mm");
    message = new QLabel;
    message->setWordWrap(true);
    form->addRow(message);
    show_record(last_valid);
    if (restored_invalid)
        message->setText("已保存的画布设置无效，已恢复10×10 cm并关闭统一画布，请核对后启用。");
    // Set before the signal is connected, so restoring the state is not taken for an edit.
    enabled->setChecked(last_valid.value("enabled", false));
    connect(enabled, &QCheckBox::toggled, this, [this](bool) { edited(); });
    m_loading = false;
    update_enabled();
}

CanvasPanel::~CanvasPanel() = default;

void CanvasPanel::show_record(const model::Json& record)
{
    width_cm->setValue(record.value("width_cm", 10.0));
    height_cm->setValue(record.value("height_cm", 10.0));
    margin_mm->setValue(record.value("margin_mm", 5.0));
}

void CanvasPanel::update_enabled()
{
    for (QDoubleSpinBox* box : {width_cm, height_cm, margin_mm})
        box->setEnabled(enabled->isChecked());
}

// Returns the canvas as it stands. Switched off, it is the last valid record with `enabled` false,
// so the sizes survive for the next time. Switched on, the boxes are read and cleaned, and a
// refused record leaves as a UserError.
model::Json CanvasPanel::value()
{
    if (!enabled->isChecked()) {
        model::Json record = last_valid;
        record["enabled"] = false;
        return record;
    }
    // Takes over text that is typed but not yet confirmed, as the boxes do not report it while
    // typing. This can itself emit a change and so run edited().
    for (QDoubleSpinBox* box : {width_cm, height_cm, margin_mm})
        box->interpretText();
    // Starting from the last valid record carries over any fields that have no box here.
    model::Json record = last_valid;
    record["enabled"] = true;
    record["width_cm"] = width_cm->value();
    record["height_cm"] = height_cm->value();
    record["margin_mm"] = margin_mm->value();
    return model::clean_canvas(record);
}

void CanvasPanel::edited()
{
    if (m_loading)
        return;
    if (!enabled->isChecked()) {
        m_loading = true;  // a refused edit still shown gives way to the last valid canvas
        show_record(last_valid);
        m_loading = false;
    }
    update_enabled();
    model::Json record;
    try {
        record = value();
    } catch (const UserError& error) {
        message->setText(QString::fromUtf8(error.what()));
        // Listeners hear of a refused edit too, while `last_valid` and the store keep the earlier
        // canvas.
        emit changed();
        return;
    }
    // Taken over before saving, so a failed write costs only the stored preference and the canvas
    // still applies in this session.
    last_valid = record;
    m_settings->setValue(CANVAS_KEY, QString::fromStdString(model::json_dumps(record)));
    m_settings->sync();
    message->setText(m_settings->status() == QSettings::NoError ? QString()
                                                                 : QString("无法保存画布偏好；本次设置仍可使用。"));
    emit changed();
}

// ---- naming panel ------------------------------------------------------------------------------------------

ExportNamingPanel::ExportNamingPanel(QWidget* parent, ProjectProvider project_provider)
    : QWidget(parent), m_settings(export_settings()), m_project_provider(std::move(project_provider))
{
    setObjectName("exportNamingPanel");
    const output::ExportOptions stored = saved_options(*m_settings);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(5);
    column->addWidget(new QLabel("文件命名"));
    const std::map<std::string, QString> titles{
        {"folder", "导出文件夹"}, {"brief", "简要说明 / 合并文档"}, {"layout", "图片或照片排布"}, {"zip", "ZIP 压缩包"}};
    // Each default template needs a title in the map above: at() throws for a key without one.
    for (const output::TemplateDefault& entry : output::DEFAULT_TEMPLATES) {
        const std::string key(entry.key);
        column->addWidget(new QLabel(titles.at(key)));
        auto* edit = new QLineEdit(QString::fromStdString(stored.templates[key].get<std::string>()));
        edit->setObjectName(QString::fromStdString("exportTemplate_" + key));
        edit->setAccessibleName(titles.at(key) + "命名模板");
        edit->setMinimumWidth(0);
        column->addWidget(edit);
        templates.emplace_back(key, edit);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* save = new QPushButton("保存命名设置");
    connect(save, &QPushButton::clicked, this, [this] { save_options(); });
    row->addWidget(save);
    column->addLayout(row);
    message = new QLabel;
    message->setObjectName("exportMessage");
    message->setWordWrap(true);
    message->setProperty("muted", true);
    column->addWidget(message);
    message->hide();
    // Connected after all fields exist, since update_preview() reads every one of them. The call
    // that follows shows a problem in stored templates at once.
    for (const auto& [key, edit] : templates)
        connect(edit, &QLineEdit::textChanged, this, [this](const QString&) { update_preview(); });
    update_preview();
}

ExportNamingPanel::~ExportNamingPanel() = default;

// Combines the stored merge choice with the texts in the fields, saved or not.
output::ExportOptions ExportNamingPanel::current_options()
{
    output::ExportOptions options = saved_options(*m_settings);
    for (const auto& [key, edit] : templates)
        options.templates[key] = edit->text().toStdString();
    return options;
}

// Plans the names only to see whether that fails; the result is dropped. The provider is asked
// each time, so a project opened later is used, and without one an empty context serves.
void ExportNamingPanel::update_preview()
{
    const model::Project* project = m_project_provider ? m_project_provider() : nullptr;
    try {
        output::plan_names(current_options(), project != nullptr ? output::context_for(*project)
                                                                 : output::NamingContext{});
        preview_error.clear();
    } catch (const UserError& error) {
        preview_error = QString::fromUtf8(error.what());
    }
    message->setText(preview_error);
    message->setVisible(!preview_error.isEmpty());
}

bool ExportNamingPanel::save_options()
{
    // Checked again here, because the project may have changed since the last keystroke.
    update_preview();
    if (!preview_error.isEmpty())
        return false;
    const output::ExportOptions current = current_options();
    // Read before the first write, as it is the only copy of the old texts.
    const output::ExportOptions previous = saved_options(*m_settings);
    for (const auto& [key, text] : current.templates.items())
        m_settings->setValue(NAMING_PREFIX + QString::fromStdString(key), QString::fromStdString(text.get<std::string>()));
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        // Puts the old texts back into the settings object, so later reads in this session do not
        // return names that were never saved.
        for (const auto& [key, text] : previous.templates.items())
            m_settings->setValue(NAMING_PREFIX + QString::fromStdString(key),
                                 QString::fromStdString(text.get<std::string>()));
        message->setText("无法保存设置，请检查权限。");
        message->show();
        return false;
    }
    // Stays until the next keystroke, when update_preview() replaces or hides it.
    message->setText("已保存命名设置。");
    message->show();
    return true;
}

// ---- export dialog -----------------------------------------------------------------------------------------

QString writable_destination(const QString& value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        throw UserError("请先选择导出位置。");
    QString folder = trimmed;
    // Qt does not expand the home sign itself. "~/Desktop" becomes the home path plus "/Desktop",
    // while "~name" is left as it is and has to exist under that name.
    if (folder == "~" || folder.startsWith("~/"))
        folder = QDir::homePath() + folder.mid(1);
    const QFileInfo info(folder);
    if (!info.isDir())
        throw UserError("导出位置不存在或不是文件夹，请更改位置。");
    {
        // QTemporaryFile creates a new file exclusively and removes it when it goes.
        QTemporaryFile probe(QDir(folder).filePath(".korvex-export-XXXXXX"));
        const QByteArray check("Korvex destination check");
        // Permission bits do not tell for sure whether a folder takes files, so one is really
        // written. flush() matters because write() may only fill a buffer, and a full disk would
        // go unnoticed.
        if (!probe.open() || probe.write(check) != check.size() || !probe.flush())
            throw UserError("无法写入此导出位置，请选择有写入权限的文件夹。");
    }
    // Resolves links and ".." parts, so the caller gets one absolute path. An empty result means
    // the folder has gone since the test above.
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty())
        throw UserError("无法写入此导出位置，请选择有写入权限的文件夹。");
    return resolved;
}

ExportDialog::ExportDialog(const std::vector<std::string>& chosen, const std::vector<std::string>& warnings,
                           QWidget* parent, const model::Project*, output::ExportOptions options)
    : QDialog(parent), export_options(std::move(options)), m_settings(export_settings())
{
    setWindowTitle("澜绘通 · 选择导出内容");
    setObjectName("kxExportDialog");
    setModal(true);
    auto* column = new QVBoxLayout(this);
    const std::set<std::string> preset = output::output_choices(chosen);
    for (const OutputEntry& entry : OUTPUT_ENTRIES) {
        auto* box = new QCheckBox(entry.label);
        bool on = preset.count(entry.key) > 0;
        // A ZIP choice stored by an earlier export wins over the caller's preset; the other boxes
        // follow the preset alone.
        if (std::string_view(entry.key) == "zip" && m_settings->contains(ZIP_KEY))
            on = stored_flag(m_settings->value(ZIP_KEY));
        box->setChecked(on);
        column->addWidget(box);
        checks.emplace_back(entry.key, box);
    }
    merge = new shell::Switch("将简要说明与视图排布合并为一个文件");
    merge->setChecked(export_options.merge_documents);
    column->addWidget(merge);
    if (!warnings.empty()) {
        QString text = "待核对：";
        for (const std::string& warning : warnings)
            text += "\n" + QString::fromStdString(warning);
        auto* note = new QLabel(text);
        // Shows warnings literally, so a name containing angle brackets is not read as markup.
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        column->addWidget(note);
    }
    auto* row = new QHBoxLayout;
    path = new QLineEdit(m_settings->value(DESTINATION_KEY).toString());
    // Typing is blocked, so the path changes only through the folder picker.
    path->setReadOnly(true);
    path->setPlaceholderText("请选择导出位置");
    row->addWidget(path, 1);
    auto* change = new QPushButton("更改位置");
    connect(change, &QPushButton::clicked, this, [this] { choose_destination(); });
    row->addWidget(change);
    column->addLayout(row);
    remember = new QCheckBox("记住此位置，下次默认使用");
    remember->setChecked(true);
    column->addWidget(remember);
    message = new QLabel;
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    message->hide();
    column->addWidget(message);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton("确认导出", QDialogButtonBox::AcceptRole);
    ok->setProperty("primary", true);
    buttons->addButton("取消", QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExportDialog::reject);
    column->addWidget(buttons);
}

ExportDialog::~ExportDialog() = default;

void ExportDialog::notify(const QString& text)
{
    message->setText(text);
    message->show();
}

// Returns false when the picker is cancelled and then keeps the path and message as they were.
bool ExportDialog::choose_destination()
{
    const QString folder = QFileDialog::getExistingDirectory(this, "选择导出位置", path->text().trimmed());
    if (folder.isEmpty())
        return false;
    path->setText(folder);
    message->clear();
    message->hide();
    return true;
}

void ExportDialog::accept()
{
    std::vector<std::string> checked;
    for (const auto& [key, box] : checks)
        if (box->isChecked())
            checked.push_back(key);
    // An archive needs something to pack: {"zip"} alone is refused, {"jpg", "zip"} passes.
    if (checked.empty() || checked == std::vector<std::string>{"zip"}) {
        notify("请至少勾选图片、简要说明或图片排布中的一项。");
        return;
    }
    // The picker opens only when no path is set, and the note appears only if the user cancels it.
    if (path->text().trimmed().isEmpty() && !choose_destination()) {
        notify("请先选择导出位置。");
        return;
    }
    QString folder;
    try {
        folder = writable_destination(path->text());
    } catch (const UserError& error) {
        notify(QString::fromUtf8(error.what()));
        return;
    }
    if (remember->isChecked()) {
        // Kept so that a failed save does not leave the new folder as the default for this
        // session.
        const QString previous = m_settings->value(DESTINATION_KEY).toString();
        m_settings->setValue(DESTINATION_KEY, folder);
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError) {
            m_settings->setValue(DESTINATION_KEY, previous);
            notify("无法保存默认位置，可取消记住位置后继续。");
            return;
        }
    }
    // Keeps the raw values, as an invalid one means the key was never set. On failure such a key
    // is removed again, not stored empty, because the constructor takes a ZIP key that exists as
    // the user's choice.
    const std::vector<std::pair<QString, QVariant>> previous{{MERGE_KEY, m_settings->value(MERGE_KEY)},
                                                             {ZIP_KEY, m_settings->value(ZIP_KEY)}};
    m_settings->setValue(MERGE_KEY, merge->isChecked());
    m_settings->setValue(ZIP_KEY, checks.back().second->isChecked());
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        for (const auto& [key, value] : previous) {
            if (value.isValid())
                m_settings->setValue(key, value);
            else
                m_settings->remove(key);
        }
        notify("无法保存导出选项，请检查权限。");
        return;
    }
    // Reached only after all checks and saves have succeeded, so the caller never sees a partly
    // filled result.
    export_options.merge_documents = merge->isChecked();
    outputs = std::move(checked);
    destination = folder;
    QDialog::accept();
}

}  // namespace korvex::window
