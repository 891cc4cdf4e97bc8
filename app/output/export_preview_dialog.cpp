/*
 * Builds the confirmation dialog and keeps its three columns in step: the view list, the rendered
 * page, and the settings with the output check boxes. The current row of the list drives the
 * display: a row change calls show_view, which renders the view from the prepared layout and
 * refreshes page, labels and summary. Size changes go into the dialog's own project copy, after
 * which the layout has to be prepared again before anything is rendered. The check boxes only
 * decide whether OK is enabled and what outputs() returns.
 */
#include "app/output/export_preview_dialog.h"

#include "app/output/output_size_dialog.h"
#include "app/output/page_preview.h"

#include "app/canvas/raster_item.h"
#include "app/model/designs.h"
#include "app/model/output_size.h"
#include "app/model/resample.h"
#include "app/model/view_pixels.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <set>

namespace korvex::output {

namespace {

struct OutputBox {
    const char* key;
    const char* label;
};
// The order here becomes the order of `checks`, and so that of the keys outputs() returns.
constexpr std::array<OutputBox, 3> OUTPUT_BOXES{{
    {"jpg", "外观专利申请图片 JPEG"},
    {"docx", "简要说明及逐页视图 Word"},
    {"zip", "ZIP 压缩包"},
}};

// The view's current image on white, shrunk (never enlarged) to fit 60 × 46.
QIcon thumbnail(const model::View& view)
{
    const cv::Mat flat = model::flatten(model::processed(view));
    // The 1.0 keeps small images at their own size. A 6000 × 50 image gets scale 0.01, so 60 wide
    // and 0.5 high; the height is cut to 0, and max raises it to 1 because an image needs at least
    // one pixel each way.
    const double scale = std::min({1.0, 60.0 / flat.cols, 46.0 / flat.rows});
    const cv::Size size(std::max(1, int(flat.cols * scale)), std::max(1, int(flat.rows * scale)));
    const cv::Mat small = size == flat.size() ? flat : model::resample(flat, size, model::Filter::box);
    return QIcon(QPixmap::fromImage(canvas::qimage(small)));
}

}  // namespace

// The order of the steps matters: the working copy comes before the view pointers, all widgets
// before the first show_view, and the layout before the row selection that triggers it.
ExportPreviewDialog::ExportPreviewDialog(const model::Project& project, const std::vector<const model::View*>& given,
                                         const model::Settings& chosen, QWidget* parent,
                                         const std::vector<std::string>& warnings)
    : QDialog(parent), working(model::Project::without_history(project)), settings(chosen)
{
    setWindowTitle("导出尺寸确认");
    resize(1180, 820);
    setMinimumSize(990, 700);
    // The same views, found in the working copy, in the one view order.
    std::vector<const model::View*> own;
    // The given pointers lead into the caller's project, so each view is looked up by uid in
    // `working`. The pointers kept in `views` point into working.views; adding or removing views
    // there could leave them dangling. A given view whose uid is not found is left out.
    for (const model::View* view : given)
        for (const model::View& candidate : working.views)
            if (candidate.uid == view->uid)
                own.push_back(&candidate);
    views = model::ordered_views(working, own);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 18, 20, 18);
    root->setSpacing(6);
    shell::dialog_header(root, "导出尺寸确认", "download");
    root->addWidget(shell::note("检查页面效果与实际输出尺寸；尺寸包含四边留白。"));
    if (!warnings.empty()) {
        QStringList lines;
        for (const std::string& warning : warnings)
            lines << QString::fromStdString(warning);
        root->addWidget(shell::note("待核对：" + lines.join("；")));
    }
    auto* main = new QHBoxLayout;
    main->setSpacing(12);
    list = new QListWidget;
    list->setObjectName("viewList");
    list->setFixedWidth(205);
    list->setIconSize(QSize(60, 46));
    for (const model::View* view : views) {
        auto* item = new QListWidgetItem(thumbnail(*view), QString::fromStdString(model::view_name(project, *view)));
        item->setSizeHint(QSize(175, 66));
        list->addItem(item);
    }
    main->addWidget(list);
    auto* middle = new QVBoxLayout;
    middle->addWidget(shell::heading("Word 页面预览"));
    page = new PagePreview;
    middle->addWidget(page, 1);
    auto* navigation = new QHBoxLayout;
    auto* before = new QPushButton("上一张");
    connect(before, &QPushButton::clicked, this, &ExportPreviewDialog::previous);
    navigation->addWidget(before);
    page_number = new QLabel;
    page_number->setAlignment(Qt::AlignCenter);
    navigation->addWidget(page_number, 1);
    auto* after = new QPushButton("下一张");
    connect(after, &QPushButton::clicked, this, &ExportPreviewDialog::next);
    navigation->addWidget(after);
    middle->addLayout(navigation);
    main->addLayout(middle, 1);
    auto* side = new QWidget;
    side->setFixedWidth(350);
    side->setProperty("role", "surface");
    auto* panel = new QVBoxLayout(side);
    panel->setContentsMargins(16, 16, 16, 16);
    panel->setSpacing(16);
    panel->addWidget(shell::heading("导出设置"));
    panel->addWidget(shell::note(canvas_on() ? shell::canvas_description(settings)
                                             : QString("输出上限  %1 × %2 像素\n分辨率  %3 DPI\n四边留白  %4 像素")
                                                   .arg(settings.width)
                                                   .arg(settings.height)
                                                   .arg(settings.dpi)
                                                   .arg(settings.margin_px)));
    group_label = new QLabel;
    group_label->setWordWrap(true);
    panel->addWidget(group_label);
    adjust = shell::decorate(new QPushButton("调整整组出图大小"), "ruler", "blue");
    // Set once, here: with the unified canvas on, the button stays disabled and show_view prints
    // no group size.
    adjust->setEnabled(!canvas_on());
    connect(adjust, &QPushButton::clicked, this, &ExportPreviewDialog::adjust_size);
    panel->addWidget(adjust);
    summary = new QLabel;
    summary->setWordWrap(true);
    panel->addWidget(summary);
    panel->addStretch();
    panel->addWidget(shell::heading("导出内容"));
    const std::set<std::string> chosen_outputs(settings.outputs.begin(), settings.outputs.end());
    for (const OutputBox& entry : OUTPUT_BOXES) {
        auto* check = new QCheckBox(entry.label);
        // Checked before the signal is connected, so filling the boxes does not call validate();
        // the constructor does that once at its end.
        check->setChecked(chosen_outputs.count(entry.key) > 0);
        connect(check, &QCheckBox::toggled, this, [this](bool) { validate(); });
        panel->addWidget(check);
        checks.emplace_back(entry.key, check);
    }
    main->addWidget(side);
    root->addLayout(main, 1);
    message = shell::note("低像素图片放大后，原始细节不会增加。");
    root->addWidget(message);
    bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    bb->button(QDialogButtonBox::Ok)->setText("确认导出");
    bb->button(QDialogButtonBox::Ok)->setProperty("primary", true);
    bb->button(QDialogButtonBox::Cancel)->setText("返回编辑");
    connect(bb, &QDialogButtonBox::accepted, this, &ExportPreviewDialog::accept);
    connect(bb, &QDialogButtonBox::rejected, this, &ExportPreviewDialog::reject);
    root->addWidget(bb);

    // show_view looks up its entry in layout_data, so this has to be filled before a row is
    // selected.
    layout_data = prepare_output(working, views, settings);
    connect(list, &QListWidget::currentRowChanged, this, &ExportPreviewDialog::show_view);
    // Moves the row from -1 to 0, which emits currentRowChanged and renders the first view. With
    // an empty list the row stays -1 and nothing is rendered.
    list->setCurrentRow(0);
    validate();
}

ExportPreviewDialog::~ExportPreviewDialog() = default;

bool ExportPreviewDialog::canvas_on() const
{
    // The type is tested first because value() needs a JSON object. A missing "enabled" counts as
    // off.
    return settings.canvas.is_object() && settings.canvas.value("enabled", false) == true;
}

std::vector<std::string> ExportPreviewDialog::outputs() const
{
    std::vector<std::string> keys;
    for (const auto& [key, check] : checks)
        if (check->isChecked())
            keys.push_back(key);
    return keys;
}

void ExportPreviewDialog::validate()
{
    // The button box is created after the check boxes; a call before that has no button to set.
    if (bb == nullptr)
        return;
    const std::vector<std::string> keys = outputs();
    // "zip" alone does not enable OK, since the archive only packs what the other outputs produce.
    const bool any = std::find(keys.begin(), keys.end(), "jpg") != keys.end() ||
                     std::find(keys.begin(), keys.end(), "docx") != keys.end();
    bb->button(QDialogButtonBox::Ok)->setEnabled(any);
}

void ExportPreviewDialog::show_view(int index)
{
    // The list reports row -1 when it has no current item, so the index is checked before it is
    // used.
    if (index < 0 || index >= int(views.size()))
        return;
    const model::View& view = *views[std::size_t(index)];
    // Uses the same render_output and layout entry lookup as the export itself, so the sizes below
    // are those of the rendered pixels, not the configured limits.
    current_image = render_output(view, settings, entry_of(layout_data, view.uid));
    page->set_image(current_image, QString::fromStdString(model::view_name(working, view)), settings.dpi);
    const QString group = QString::fromStdString(view.group);
    group_label->setText(canvas_on() ? "统一画布 · " + group
                                     : "整组出图大小\n" + group + " · " +
                                           QString::fromStdString(
                                               model::size_label(model::group_size(working, view.group))));
    const int w = current_image.cols;
    // Millimetres are pixels × 25.4 / dpi: 1181 pixels at 300 dpi give 99.99 mm.
    const int h = current_image.rows;
    // One substitution pass: a view name holding "%1" stays as typed.
    summary->setText(QString("当前视图：%1\n\n输出像素  %2 × %3\nWord 尺寸  %4 × %5 mm")
                         .arg(QString::fromStdString(view.name), QString::number(w), QString::number(h),
                              QString::number(w * 25.4 / settings.dpi, 'f', 2),
                              QString::number(h * 25.4 / settings.dpi, 'f', 2)));
    page_number->setText(QString("%1 / %2 张附图").arg(index + 1).arg(views.size()));
}

void ExportPreviewDialog::previous()
{
    // Stops at the first row. Setting the row that is already current emits no signal, so nothing
    // is rendered again.
    list->setCurrentRow(std::max(0, list->currentRow() - 1));
}

void ExportPreviewDialog::next()
{
    // Stops at the last view: with 5 views, row 4 stays 4.
    list->setCurrentRow(std::min(int(views.size()) - 1, list->currentRow() + 1));
}

void ExportPreviewDialog::adjust_size()
{
    const int row = list->currentRow();
    if (row < 0 || row >= int(views.size()))
        return;
    const model::View& view = *views[std::size_t(row)];
    // The unique_ptr deletes the dialog on every way out of this method; with only `this` as
    // parent it would live on until the preview closes.
    auto dialog = std::make_unique<OutputSizeDialog>(working, view, settings, this);
    if (dialog->exec() != QDialog::Accepted)
        return;
    model::set_group_size(working, view.group, dialog->value(), false);
    // The layout was prepared with the old group size, so it is rebuilt for all views, not just
    // the shown one. The current row does not change and sends no signal, hence the direct call of
    // show_view.
    layout_data = prepare_output(working, views, settings);
    show_view(list->currentRow());
}

}  // namespace korvex::output
