/*
 * Asks which outputs to write and where, and lets the dialog close only when the choice can be
 * carried out. The constructor merges the caller's list, the stored preferences and, if given, the
 * project's naming data into the controls. accept() then checks the choice, the file names and the
 * folder in turn, stores the preferences, and finally fills `export_options`, `outputs` and
 * `destination` for the caller. Each failure is shown through notify() and leaves the dialog open.
 * The real folder text lives in m_folder, while the line edit shows a readable form of it.
 */
#include "app/output/export_dialog.h"

#include "app/output/export_preferences.h"

#include "app/model/export_selection.h"
#include "app/model/project.h"
#include "app/shell/dialog_style.h"
#include "app/shell/presentation.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/qpath_text.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include <filesystem>
#include <set>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace korvex::output {

namespace {

struct OutputRow {
    const char* key;
    const char* label;
    const char* glyph;
};
// The order here is both the order of the check boxes and the order of the keys in `outputs`. The
// keys are looked up by text elsewhere, such as "brief" and "layout" for merging and "zip" for the
// stored choice.
constexpr std::array<OutputRow, 4> OUTPUT_ROWS{{
    {"jpg", "外观专利申请图片（JPEG）", "image"},
    {"brief", "外观设计简要说明（Word）", "document"},
    {"layout", "外观设计图片或照片（Word 排布）", "export-layout"},
    {"zip", "ZIP 压缩包", "export-archive"},
}};

// Only "~" alone or a leading "~/" is expanded: "~/Pictures" becomes the home folder plus
// "/Pictures". A form such as "~name" stays as typed.
QString home_expanded(const QString& folder)
{
    if (folder == "~" || folder.startsWith("~/"))
        return QDir::homePath() + folder.mid(1);
    return folder;
}

QHBoxLayout* glyph_row(const QString& glyph)
{
    auto* row = new QHBoxLayout;
    row->addWidget(shell::presentation::symbol(glyph, 22));
    return row;
}

}  // namespace

// Proves that the folder can be written by writing a small file to it, since permission bits alone
// do not tell about a full or read-only disk. Returns the canonical path, or throws a UserError
// with text fit for the user.
QString writable_destination(const QString& value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        throw UserError("请先选择导出位置。");
    // Qt's file classes would write a name that is not UTF-8 with other bytes.
    const std::filesystem::path folder = platform::qtext_path(home_expanded(trimmed));
    std::error_code error;
    // The overload with an error code answers false when the path cannot be examined, so such a
    // folder gets the same message instead of a filesystem exception.
    if (!std::filesystem::is_directory(folder, error))
        throw UserError("导出位置不存在或不是文件夹，请更改位置。");
    {
        // mkstemp creates a new file exclusively, never an existing one.
        std::string probe = (folder / ".korvex-export-XXXXXX").native();
        platform::Descriptor file(::mkostemp(probe.data(), O_CLOEXEC));
        if (file.get() < 0)
            throw UserError("无法写入此导出位置，请选择有写入权限的文件夹。");
        const std::string_view check = "Korvex destination check";
        // Creating a file can succeed where writing does not, as on a full disk. A short write
        // counts as a failure too.
        const bool written = ::write(file.get(), check.data(), check.size()) == ssize_t(check.size());
        // The probe is closed and removed before the result is looked at, so a failed write leaves
        // no file behind either.
        file.close_quietly();
        ::unlink(probe.c_str());
        if (!written)
            throw UserError("无法写入此导出位置，请选择有写入权限的文件夹。");
    }
    // Resolves links and relative parts, so the folder stored and handed to the caller does not
    // depend on the working directory. The folder may have vanished since the probe, hence the
    // second check.
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    if (error)
        throw UserError("无法写入此导出位置，请选择有写入权限的文件夹。");
    return platform::qpath_text(resolved);
}

ExportDialog::ExportDialog(const std::vector<std::string>& chosen, const std::vector<std::string>& warnings,
                           QWidget* parent, QSettings* given, const model::Project* project,
                           std::optional<ExportOptions> export_options)
    : QDialog(parent)
{
    namespace ui = shell::presentation;
    setWindowTitle("澜绘通 · 选择导出内容");
    setObjectName("kxExportDialog");
    setMinimumSize(440, 260);
    resize(540, warnings.empty() ? 390 : 440);
    if (given == nullptr)
        m_own_settings = export_settings();
    settings = given != nullptr ? given : m_own_settings.get();
    // Options passed by the caller win; the saved ones are read only when none are given.
    options = export_options ? std::move(*export_options) : saved_options(*settings);
    // The names are computed once from the project as it is now. Without a project the context
    // stays empty and name_plan() uses a default one.
    if (project != nullptr) {
        naming_context = context_for(*project);
        image_names = output::image_names(*project, model::export_views(*project));
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_scroll = shell::vertical_scroll();
    outer->addWidget(m_scroll, 1);
    auto* body = new QWidget;
    body->setObjectName("exportBody");
    m_scroll->setWidget(body);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 12, 16, 10);
    layout->setSpacing(8);
    layout->addLayout(ui::technical_heading("导出内容", "download", true));
    if (!warnings.empty()) {
        QStringList lines;
        for (const std::string& warning : warnings)
            lines << QString::fromStdString(warning);
        QLabel* warning = ui::note("待核对：" + lines.join("\n"));
        warning->setObjectName("exportWarnings");
        layout->addWidget(warning);
    }

    // The ZIP choice of the last accepted export wins over the project's output list.
    std::set<std::string> selected = output_choices(chosen);
    // Testing for the key separates "never stored", where the project's list decides, from "stored
    // as off", which removes the ZIP even if the list asks for it.
    if (settings->contains(ZIP_KEY)) {
        if (stored_flag(settings->value(ZIP_KEY)))
            selected.insert("zip");
        else
            selected.erase("zip");
    }
    for (const OutputRow& entry : OUTPUT_ROWS) {
        QHBoxLayout* row = glyph_row(entry.glyph);
        auto* check = new QCheckBox(entry.label);
        check->setObjectName(QString("export_") + entry.key);
        check->setChecked(selected.count(entry.key) > 0);
        row->addWidget(check, 1);
        layout->addLayout(row);
        checks.emplace_back(entry.key, check);
    }
    QHBoxLayout* merge_row = glyph_row("export-merge");
    merge = new QCheckBox("将简要说明与视图排布合并为一个文件");
    merge->setObjectName("exportMergeDocuments");
    merge->setChecked(options.merge_documents);
    merge->setToolTip("只有两项 Word 都勾选时才合并；单选仍单独输出。确认导出后记住选择。");
    merge_row->addWidget(merge, 1);
    layout->addLayout(merge_row);
    document_note = ui::note(QString());
    layout->addWidget(document_note);
    layout->addWidget(ui::note("文件命名请在主界面右侧“导出设置”中设置。"));

    QHBoxLayout* place = glyph_row("folder");
    place->addWidget(new QLabel("位置"));
    // m_folder keeps the text that leads back to the exact path; the field gets only its readable
    // form. folder_text() picks between the two.
    m_folder = saved_destination(*settings);
    path = new QLineEdit(platform::qreadable_name(m_folder));
    path->setObjectName("exportDestination");
    path->setReadOnly(true);
    path->setPlaceholderText("请选择保存文件的文件夹");
    place->addWidget(path, 1);
    change_button = new QPushButton("更改位置");
    // A push button in a dialog is an auto-default button and would take over Enter while focused.
    // Switching that off here and on the cancel button leaves Enter to the confirm button.
    change_button->setAutoDefault(false);
    connect(change_button, &QPushButton::clicked, this, [this] { choose_destination(); });
    place->addWidget(change_button);
    layout->addLayout(place);
    remember = new QCheckBox("记住此位置，下次默认使用");
    remember->setChecked(true);
    layout->addWidget(remember);
    message = ui::note(QString());
    message->setObjectName("exportMessage");
    message->hide();
    layout->addWidget(message);
    layout->addStretch();

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 10, 16, 10);
    footer->addStretch();
    confirm_button = new QPushButton("确认导出");
    confirm_button->setObjectName("exportConfirm");
    confirm_button->setProperty("primary", true);
    confirm_button->setDefault(true);
    connect(confirm_button, &QPushButton::clicked, this, &ExportDialog::accept);
    footer->addWidget(confirm_button);
    auto* cancel = new QPushButton("取消");
    cancel->setObjectName("exportCancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &ExportDialog::reject);
    footer->addWidget(cancel);
    outer->addLayout(footer);

    // Connected after the initial states are set, so the note is worked out once by the direct
    // call below and not for each box.
    for (const auto& [key, check] : checks)
        connect(check, &QCheckBox::toggled, this, [this](bool) { update_preview(); });
    connect(merge, &QCheckBox::toggled, this, [this](bool) { update_preview(); });
    connect(path, &QLineEdit::textChanged, this, [this](const QString&) { update_preview(); });
    update_preview();
}

ExportDialog::~ExportDialog() = default;

// A key without a check box counts as not checked.
bool ExportDialog::checked(const std::string& key) const
{
    for (const auto& [name, check] : checks)
        if (name == key)
            return check->isChecked();
    return false;
}

ExportOptions ExportDialog::current_options() const
{
    ExportOptions current;
    current.merge_documents = merge->isChecked();
    // The dialog has no control for the name templates, so they are passed on as they came in;
    // leaving them out would reset them to the defaults.
    current.templates = options.templates;
    return current;
}

void ExportDialog::update_preview()
{
    // Merging takes effect only when both Word outputs are chosen. With the merge box ticked and
    // just "brief" chosen, the note still speaks of separate files.
    const bool merged = merge->isChecked() && checked("brief") && checked("layout");
    document_note->setText(merged ? "两项 Word 将合并，使用简要说明命名规则。"
                                  : "按勾选的内容分别输出，不自动增加其他项目。");
}

// An empty text hides the label. Otherwise the message is scrolled into view, as it sits inside
// the scroll area and might appear below the visible part.
void ExportDialog::notify(const QString& text)
{
    message->setText(text);
    message->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        m_scroll->ensureWidgetVisible(message);
}

// False means the user cancelled, and then neither the folder nor the message changes.
bool ExportDialog::choose_destination()
{
    const QString folder = QFileDialog::getExistingDirectory(this, "选择导出位置", folder_text());
    if (folder.isEmpty())
        return false;
    m_folder = platform::chosen_path(folder);
    path->setText(platform::qreadable_name(m_folder));
    notify(QString());
    return true;
}

QString ExportDialog::folder_text() const
{
    const QString shown = path->text();
    // While the field shows the readable form of m_folder, the stored text is returned, because
    // the readable form need not lead back to the same path. Any other text in the field is taken
    // as it stands.
    return shown == platform::qreadable_name(m_folder) ? m_folder : shown;
}

NamePlan ExportDialog::name_plan() const
{
    const QString folder = folder_text().trimmed();
    std::vector<std::string> chosen;
    for (const auto& [key, check] : checks)
        if (check->isChecked())
            chosen.push_back(key);
    try {
        // An empty folder passes, since accept() asks for one only after this check. This overload
        // of is_directory throws on access errors, which the handler below turns into a UserError,
        // so callers need to catch just that type.
        if (!folder.isEmpty() && !std::filesystem::is_directory(platform::qtext_path(home_expanded(folder))))
            throw UserError("导出位置不存在或不可用，请更改位置。");
        return plan_names(current_options(), naming_context.value_or(NamingContext{}),
                          platform::qtext_path(folder), chosen, image_names);
    } catch (const std::filesystem::filesystem_error&) {
        throw UserError("无法读取导出位置，无法检查重名。请更改位置或恢复文件夹访问权限。");
    }
}

// The checks run before anything is stored, and the results are filled last, so an early return
// leaves the caller's view of the dialog unchanged.
void ExportDialog::accept()
{
    std::vector<std::string> chosen;
    for (const auto& [key, check] : checks)
        if (check->isChecked())
            chosen.push_back(key);
    // A ZIP alone would have nothing to pack, so it counts as an empty choice. {"jpg", "zip"}
    // passes.
    if (chosen.empty() || chosen == std::vector<std::string>{"zip"}) {
        notify("请至少勾选图片、简要说明或图片排布中的一项。");
        return;
    }
    try {
        // The plan itself is not used here; the call is made for the UserError it throws when the
        // names do not work out.
        name_plan();
    } catch (const UserError& error) {
        notify(QString::fromUtf8(error.what()));
        return;
    }
    // The folder dialog opens only when no place is set yet; cancelling it keeps this dialog open.
    if (path->text().trimmed().isEmpty() && !choose_destination()) {
        notify("请先选择导出位置。");
        return;
    }
    QString folder;
    try {
        folder = writable_destination(folder_text());
    } catch (const UserError& error) {
        notify(QString::fromUtf8(error.what()));
        return;
    }
    if (remember->isChecked()) {
        // Read before the new value is set, so that it can be put back if the write fails. sync()
        // has to come before the status check, as setValue() alone may only change the value in
        // memory.
        const QString previous = saved_destination(*settings);
        settings->setValue(DESTINATION_KEY, folder);
        settings->sync();
        if (settings->status() != QSettings::NoError) {
            settings->setValue(DESTINATION_KEY, previous);
            notify("无法保存默认位置，可取消记住位置后继续。");
            return;
        }
    }
    // An absent key is recorded as an invalid variant, so a failed write removes it again.
    std::vector<std::pair<QString, QVariant>> previous;
    for (const char* key : {MERGE_KEY, ZIP_KEY})
        previous.emplace_back(key, settings->contains(key) ? settings->value(key) : QVariant());
    // Both choices are stored whether or not the location is to be remembered. Until this point a
    // cancelled or refused dialog has not touched them.
    settings->setValue(MERGE_KEY, merge->isChecked());
    settings->setValue(ZIP_KEY, checked("zip"));
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        for (const auto& [key, value] : previous) {
            if (value.isValid())
                settings->setValue(key, value);
            else
                settings->remove(key);
        }
        notify("无法保存导出选项，请检查权限。");
        return;
    }
    // The results must be complete before QDialog::accept(), which ends exec() and signals
    // acceptance; whoever reacts to that reads these members at once.
    export_options = current_options();
    outputs = std::move(chosen);
    destination = folder;
    QDialog::accept();
}

}  // namespace korvex::output
