/*
 * Lets the user edit the four naming templates and store them in the settings. Each edit runs
 * update_preview, which plans names from the current texts and shows the refusal, if there is one,
 * in the message line. save_options repeats that check and writes only templates that pass it. The
 * merge switch is read from the store and left as it is there.
 */
#include "app/output/export_naming_panel.h"

#include "app/output/export_preferences.h"

#include "app/shell/presentation.h"
#include "platform/errors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace korvex::output {

namespace {

struct TemplateRow {
    std::string_view key;
    const char* title;
    const char* glyph;
};
// The keys are those of DEFAULT_TEMPLATES, which plan_names looks up. The brief's row also covers
// the merged document, since merging uses the brief's name.
constexpr std::array<TemplateRow, 4> ROWS{{
    {"folder", "导出文件夹", "folder"},
    {"brief", "简要说明 / 合并文档", "document"},
    {"layout", "图片或照片排布", "export-layout"},
    {"zip", "ZIP 压缩包", "export-archive"},
}};

QString template_key(const std::string& key)
{
    return NAMING_PREFIX + QString::fromStdString(key);
}

}  // namespace

// A store passed in is borrowed and must outlive the panel; otherwise the panel keeps its own.
// `settings` has to be set before saved_options and the first preview read it.
ExportNamingPanel::ExportNamingPanel(QWidget* parent, QSettings* given, ProjectProvider project_provider)
    : QWidget(parent), m_project_provider(std::move(project_provider))
{
    namespace ui = shell::presentation;
    setObjectName("exportNamingPanel");
    if (given == nullptr)
        m_own_settings = export_settings();
    settings = given != nullptr ? given : m_own_settings.get();
    const ExportOptions stored = saved_options(*settings);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(5);
    column->addLayout(ui::heading("文件命名", "settings", 22));
    for (const TemplateRow& row : ROWS) {
        const std::string key(row.key);
        // Widgets created here without a parent pass to the panel once their layout belongs to
        // `column`.
        auto* title = new QHBoxLayout;
        title->setSpacing(5);
        title->addWidget(ui::symbol(row.glyph, 20));
        title->addWidget(new QLabel(row.title));
        title->addStretch();
        column->addLayout(title);
        auto* edit = new QLineEdit(QString::fromStdString(stored.templates[key].get<std::string>()));
        edit->setObjectName(QString::fromStdString("exportTemplate_" + key));
        edit->setAccessibleName(QString(row.title) + "命名模板");
        edit->setMinimumWidth(0);
        column->addWidget(edit);
        templates.emplace_back(key, edit);
    }
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    save_button = ui::command_icon(new QPushButton("保存命名设置"), "save");
    connect(save_button, &QPushButton::clicked, this, [this] { save_options(); });
    actions->addWidget(save_button);
    column->addLayout(actions);
    message = ui::note(QString());
    message->setObjectName("exportMessage");
    column->addWidget(message);
    message->hide();
    // Connected only after all fields and the message label exist, because update_preview reads
    // every field and writes the label.
    for (const auto& [key, edit] : templates)
        connect(edit, &QLineEdit::textChanged, this, [this](const QString&) { update_preview(); });
    update_preview();
}

ExportNamingPanel::~ExportNamingPanel() = default;

// Takes the texts as typed, without checking them; plan_names does that.
ExportOptions ExportNamingPanel::current_options()
{
    ExportOptions options;
    options.merge_documents = saved_options(*settings).merge_documents;
    options.templates = model::Json::object();
    for (const auto& [key, edit] : templates)
        options.templates[key] = edit->text().toStdString();
    return options;
}

// The provider is asked on each call, so the check follows the project of the moment; without one,
// placeholder values are used. No destination is passed, so no folder is read and nothing gets
// numbered.
NamePlan ExportNamingPanel::name_plan()
{
    const model::Project* project = m_project_provider ? m_project_provider() : nullptr;
    return plan_names(current_options(), project != nullptr ? context_for(*project) : NamingContext{});
}

void ExportNamingPanel::update_preview()
{
    try {
        // Called only for its refusal; the plan is dropped. Errors other than UserError pass
        // through to the caller.
        name_plan();
        preview_error.clear();
    } catch (const UserError& error) {
        preview_error = QString::fromUtf8(error.what());
    }
    // Also clears an earlier save notice as soon as a text changes.
    message->setText(preview_error);
    message->setVisible(!preview_error.isEmpty());
}

bool ExportNamingPanel::save_options()
{
    update_preview();
    if (!preview_error.isEmpty())
        return false;
    const ExportOptions current = current_options();
    // Read before the first setValue, as the old templates could not be recovered from the store
    // afterwards.
    const ExportOptions previous = saved_options(*settings);
    for (const auto& [key, text] : current.templates.items())
        settings->setValue(template_key(key), QString::fromStdString(text.get<std::string>()));
    // setValue may only change memory; sync attempts the write, so that status() can report a
    // failure.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        // Puts the old values back so that later reads through this QSettings object do not return
        // templates reported as unsaved.
        for (const auto& [key, text] : previous.templates.items())
            settings->setValue(template_key(key), QString::fromStdString(text.get<std::string>()));
        message->setText("无法保存设置，请检查权限。");
        message->show();
        return false;
    }
    message->setText("已保存命名设置。");
    // update_preview has just hidden the empty line, so it must be shown again.
    message->show();
    return true;
}

}  // namespace korvex::output
