// Choosing and dropping files, the import flows by source kind and adding the imported views.
#include "app/window/main_window.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/import_groups.h"
#include "app/model/photo_import.h"
#include "app/model/text.h"
#include "app/shell/diagnostics.h"
#include "app/sources/cad_import_ui.h"
#include "app/sources/pdf_document.h"
#include "app/sources/readers.h"
#include "app/three_d/mesh_files.h"
#include "app/three_d/model_loading.h"
#include "app/window/import_pages.h"
#include "app/window/import_refusal.h"
#include "app/window/path_texts.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/path_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>

#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace korvex::window {
namespace {

// The kind of a file by the last dot-part of its name, in lower case: "plan.rev.DWG" -> dxf. A name whose only
// dot leads it (".pdf") has no suffix and no kind.
QString import_kind(const QString& path)
{
    const QString name = path.section('/', -1);
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0)
        return {};
    static const std::map<QString, QString> KINDS{
        {".dxf", "dxf"}, {".dwg", "dxf"},   {".stp", "step"}, {".step", "step"}, {".igs", "step"},
        {".iges", "step"}, {".pdf", "pdf"}, {".jpg", "photo"}, {".jpeg", "photo"}, {".png", "photo"},
        {".bmp", "photo"}, {".tif", "photo"}, {".tiff", "photo"},
    };
    const auto it = KINDS.find(name.mid(dot).toLower());
    return it == KINDS.end() ? QString() : it->second;
}

// What the "导入资料" job hands to its completion.
struct Batch {
    std::vector<model::View> views;
    QStringList errors;
    QStringList details;  // what the libraries said, per failed file
};

// The paths as the user reads them, for names made of them.
std::vector<std::string> readable_paths(const QStringList& paths)
{
    std::vector<std::string> result;
    for (const QString& path : paths)
        result.push_back(platform::readable_name(path.toStdString()));
    return result;
}

QString file_name(const QString& path)
{
    return QString::fromStdString(platform::readable_name(qtext_path(path).filename().native()));
}

QStringList chosen_paths(const QStringList& paths)
{
    QStringList result;
    for (const QString& path : paths)
        result << chosen_path(path);
    return result;
}

// A refusal box: the same icon, plain text (a file name stays text), the details behind their button.
void show_refusal(QWidget* parent, const QString& title, const QString& text, const QString& details)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

// A chosen file that cannot be read: the box names the file and says what is wrong in our words; what a
// library said goes to the details and the log.
void refuse_file(QWidget* parent, const QString& title, const QString& path, const std::exception& error)
{
    shell::record_error(error_report(std::current_exception()), title.toStdString());
    const std::string name = file_name(path).toStdString();
    show_refusal(parent, title, QString::fromStdString(refusal_text(name, error)),
                 QString::fromStdString(refusal_details(error)));
}

}  // namespace

void MainWindow::choose_any()
{
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, "选择资料", QString(),
        "支持的文件 (*.dxf *.dwg *.stp *.step *.igs *.iges *.pdf *.jpg *.jpeg *.png *.bmp *.tif *.tiff)");
    if (!paths.isEmpty())
        import_files(chosen_paths(paths));
}

void MainWindow::choose(const QString& kind)
{
    static const std::map<QString, QString> FILTERS{
        {"photo", "图片 (*.jpg *.jpeg *.png *.bmp *.tif *.tiff)"},
        {"dxf", "二维CAD (*.dxf *.dwg)"},
        {"step", "三维模型 (*.stp *.step *.igs *.iges)"},
        {"pdf", "PDF (*.pdf)"},
    };
    const auto filter = FILTERS.find(kind);
    if (filter == FILTERS.end())
        return;
    const QStringList paths = QFileDialog::getOpenFileNames(this, "选择文件", QString(), filter->second);
    if (!paths.isEmpty())
        import_paths(kind, chosen_paths(paths));
}

void MainWindow::import_files(const QStringList& files)
{
    if (files.isEmpty())
        return;
    std::set<QString> kinds;
    for (const QString& path : files)
        kinds.insert(import_kind(path));
    if (kinds.size() != 1 || kinds.begin()->isEmpty()) {
        QMessageBox::information(this, "请选择同类资料", "每次选择同一种类型的文件；不同类型可分别追加。");
        return;
    }
    import_paths(*kinds.begin(), files);
}

void MainWindow::import_paths(const QString& kind, const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // Taken now: the batch joins the member chosen when the import started, whatever is selected meanwhile.
    std::optional<QString> import_target;
    if (const model::Json& current = model::record_entry(project->design_state, "current");
        current.is_string() && !current.get_ref<const std::string&>().empty())
        import_target = QString::fromStdString(current.get<std::string>());

    if (kind == "step") {
        const QString path = paths.front();
        if (paths.size() > 1)
            QMessageBox::information(this, "模型导入", "每次导入一个装配模型，避免不同产品混用。其余模型可继续追加。");
        run_job(
            "读取三维模型",
            [path](const Progress& progress, const Cancel& cancel) -> std::any {
                return naming_file(path.toStdString(),
                                   [&] { return three_d::read_model(qtext_path(path), "fast", progress, cancel); });
            },
            [this, path](std::any result) {
                guarded([&] { edit_model(std::any_cast<const three_d::ModelMesh&>(result), path); });
            });
        return;
    }

    if (kind == "dxf") {
        // Layers are set for one drawing at a time: a batch is refused whole, none of it imported.
        if (paths.size() > 1) {
            QMessageBox::information(this, "CAD导入", "每次选择一个CAD文件进行图层设置，其余文件可继续追加。");
            return;
        }
        const QString path = paths.front();
        std::optional<std::string> converter;
        if (path.toLower().endsWith(".dwg")) {
            converter = sources::ensure_converter_ui(this);
            if (!converter)
                return;  // the converter check has told the user why
        }
        const model::Project* source = project.get();
        auto configure = [this, path, import_target](sources::CadInfo inspected) {
            const sources::PreparedCAD prepared = std::move(inspected.prepared);
            sources::CadImportDialog* dialog = cad_import_dialog(inspected.info, this);
            const bool accepted = dialog->exec() == QDialog::Accepted;
            std::vector<std::string> hidden;
            std::string layout_name, line_width;
            bool clear_dimensions = false;
            if (accepted) {
                for (int row = 0; row < dialog->layers->count(); ++row) {
                    const QListWidgetItem* item = dialog->layers->item(row);
                    if (item->checkState() != Qt::Checked)
                        hidden.push_back(item->text().toStdString());
                }
                layout_name = dialog->layout_combo->currentText().toStdString();
                clear_dimensions = dialog->dim->isChecked();
                if (const auto* widths = qobject_cast<const QComboBox*>(dialog->line_width))
                    line_width = widths->currentData().toString().toStdString();
            }
            dialog->deleteLater();
            if (!accepted)
                return;
            const model::Project* target = project.get();
            // The import is not interrupted: what a cancel meets is finished and added.
            run_job(
                "读取CAD矢量",
                [target, path, prepared, layout_name, hidden, clear_dimensions, line_width](
                    const Progress& progress, const Cancel&) -> std::any {
                    return naming_file(path.toStdString(), [&] {
                        return sources::import_cad(*target, prepared, layout_name, hidden, clear_dimensions,
                                                   progress, line_width);
                    });
                },
                [this, path, import_target](std::any result) {
                    guarded([&] {
                        add(std::any_cast<std::vector<model::View>>(std::move(result)), QStringList{path},
                            import_target);
                    });
                });
        };
        run_job(
            "检查CAD内容",
            [source, path, converter](const Progress& progress, const Cancel& cancel) -> std::any {
                return naming_file(path.toStdString(), [&] {
                    return sources::cad_info(*source, qtext_path(path), converter, progress, cancel);
                });
            },
            [configure](std::any result) {
                guarded([&] { configure(std::any_cast<sources::CadInfo>(std::move(result))); });
            });
        return;
    }

    if (kind != "pdf" && kind != "photo")
        return;
    std::optional<std::vector<int>> pages;
    if (kind == "pdf" && paths.size() == 1) {
        int n = 0;
        try {
            n = sources::pdf_pages(qtext_path(paths.front()));
        } catch (const std::exception& error) {
            refuse_file(this, "PDF读取", paths.front(), error);
            return;
        }
        try {
            bool ok = false;
            const QString answer = QInputDialog::getText(
                this, "PDF页码", QString("共%1页。输入页码如 1,3-5；留空导入全部页面。").arg(n), QLineEdit::Normal,
                QString(), &ok);
            if (!ok)
                return;
            pages = parse_page_choice(answer.toStdString(), n);
        } catch (const std::exception& error) {
            QMessageBox::warning(this, "PDF读取", QString::fromUtf8(error.what()));
            return;
        }
    }
    const model::Project* source = project.get();
    auto work = [source, kind, paths, pages](const Progress& progress, const Cancel& cancel) -> std::any {
        Batch batch;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (cancel()) {
                batch.errors << "用户取消，已读取内容保留";
                break;
            }
            const QString& file = paths[i];
            try {
                if (kind == "photo") {
                    model::View view = model::import_photo(*source, qtext_path(file));
                    const model::Json& digest = model::record_entry(view.meta, "sha256");
                    for (const model::View& earlier : batch.views) {
                        if (!digest.is_null() && model::record_entry(earlier.meta, "sha256") == digest) {
                            view.warnings.push_back("本批中存在重复文件，已保留");
                            break;
                        }
                    }
                    batch.views.push_back(std::move(view));
                } else {
                    for (model::View& view : sources::import_pdf(*source, qtext_path(file), pages, progress, cancel))
                        batch.views.push_back(std::move(view));
                }
            } catch (const Interrupted& stop) {
                batch.errors << file_name(file) + "：" + QString::fromUtf8(stop.what());
            } catch (const std::exception& error) {
                // A library's words go to the log and the details; the list says what is wrong in ours.
                if (!shell::is_user_error(error))
                    shell::record_error(error_report(std::current_exception()), "导入资料");
                const std::string name = file_name(file).toStdString();
                batch.errors << QString::fromStdString(refusal_text(name, error));
                if (const std::string details = refusal_details(error); !details.empty())
                    batch.details << QString::fromStdString(name + "：\n" + details);
            }
            progress(int(i + 1), int(paths.size()), ("导入 " + file_name(file)).toStdString());
        }
        return batch;
    };
    auto completed = [this, paths, import_target](std::any result) {
        guarded([&] {
            Batch batch = std::any_cast<Batch>(std::move(result));
            add(std::move(batch.views), paths, import_target);
            if (!batch.errors.isEmpty())
                show_refusal(this, "导入结果", batch.errors.join("\n"), batch.details.join("\n\n"));
        });
    };
    run_job("导入资料", work, completed);
}

void MainWindow::add(std::vector<model::View> views, std::optional<QStringList> source_paths,
                     std::optional<QString> target_member, std::optional<QString> target_group)
{
    // The batch is named and attached before the checkpoint: those steps change only the new views, and one
    // that refuses (a member gone meanwhile, an empty group name) then leaves no empty undo step behind.
    if (source_paths && !views.empty() && !source_paths->isEmpty()) {
        if (target_group) {
            // A named target group takes every new view outside an existing member, whatever its group.
            const std::string group = model::trim_text(target_group->toStdString());
            if (group.empty())
                throw UserError("目标产品组名称不能为空");
            for (model::View& view : views)
                if (!model::member(*project, model::record_entry(view.meta, "member_id")))
                    view.group = group;
        } else {
            const std::vector<std::string> sources = readable_paths(*source_paths);
            model::assign_import_batch(*project, views, sources);
        }
    }
    model::attach_imports(*project, views, target_member ? model::Json(target_member->toStdString()) : model::Json(""));
    const std::size_t n = views.size();
    // Every finished import is one undo step, even one whose every file failed.
    project->checkpoint();
    if (n > 0) {
        current_uid = QString::fromStdString(views.front().uid);
        for (model::View& view : views)
            project->views.push_back(std::move(view));
    }
    refresh();
    status->setText(QString("已添加 %1 张。请核对方向、比例和内容。").arg(n));
}

}  // namespace korvex::window
