/*
 * Lets the user choose a size rule for a group and judge it on a rendered page before applying it.
 * A change in the controls restarts a short timer, whose timeout writes the rule into the private
 * project copy and renders the view again. The image without any rule is rendered once at
 * construction and serves as the "before" side. Opening the comparison and accepting both skip the
 * timer and render at once, so they work with the rule as it stands. The enabled state of the OK
 * button carries the outcome of the last render.
 */
#include "app/output/output_size_dialog.h"

#include "app/output/compare_dialog.h"
#include "app/output/output_render.h"
#include "app/output/output_size_controls.h"
#include "app/output/page_preview.h"

#include "app/model/designs.h"
#include "app/model/output_size.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"
#include "platform/errors.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace korvex::output {

namespace {

cv::Mat render_one(const model::Project& project, const model::View& view, const model::Settings& settings)
{
    const OutputLayout layout = prepare_output(project, std::vector<const model::View*>{&view}, settings);
    return render_output(view, settings, entry_of(layout, view.uid));
}

}  // namespace

// The view is remembered by uid and group rather than by reference, since later lookups go to the
// copy in working.
OutputSizeDialog::OutputSizeDialog(const model::Project& project, const model::View& edited,
                                   const std::optional<model::Settings>& given, QWidget* parent)
    : QDialog(parent), working(model::Project::without_history(project)), settings(given.value_or(project.settings)),
      uid(edited.uid), group(edited.group)
{
    setWindowTitle("整组出图大小");
    resize(1200, 880);
    setMinimumSize(1000, 700);
    shell::style_dialog(this);
    timer = new QTimer(this);
    // Each start() restarts the 180 ms wait, so several quick changes cost one render after the
    // last of them.
    timer->setSingleShot(true);
    timer->setInterval(180);
    connect(timer, &QTimer::timeout, this, &OutputSizeDialog::update_preview);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 14, 18, 14);
    root->setSpacing(10);
    shell::dialog_header(root, "整组出图大小", "ruler", "先核对各视图比例，再统一调整整组出图大小。");
    page = new PagePreview;
    root->addWidget(page, 1);
    controls = new OutputSizeControls(model::group_size(project, group));
    root->addWidget(controls);
    controls->limit_note->setText(QString("输出上限 %1 × %2 像素；达到上限时统一限制比例，低像素原图的缺失细节不会恢复。")
                                      .arg(settings.width)
                                      .arg(settings.height));
    auto* bottom = new QHBoxLayout;
    compare = shell::decorate(new QPushButton("出图大小对比"), "images", "blue");
    connect(compare, &QPushButton::clicked, this, &OutputSizeDialog::show_comparison);
    bottom->addWidget(compare);
    bottom->addStretch();
    bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_button()->setText("应用到本组");
    ok_button()->setProperty("primary", true);
    bb->button(QDialogButtonBox::Cancel)->setText("取消");
    connect(bb, &QDialogButtonBox::accepted, this, &OutputSizeDialog::accept);
    connect(bb, &QDialogButtonBox::rejected, this, &OutputSizeDialog::reject);
    // The box is hidden and its buttons are placed in the bottom row beside the compare button. It
    // still supplies the accepted and rejected signals, and ok_button() still finds its button
    // through it.
    bb->hide();
    bottom->addWidget(bb->button(QDialogButtonBox::Cancel));
    bottom->addWidget(ok_button());
    root->addLayout(bottom);

    // Erasing the group's entry from a second copy gives the output as it is with no rule stored.
    // This render is outside any try block, so a failure leaves the constructor as an exception.
    model::Project unsized = model::Project::without_history(working);
    unsized.output_sizes.erase(group);
    before_image = render_one(unsized, view(), settings);

    // Connected only now, so the signal emitted while the controls loaded their record starts no
    // timer.
    connect(controls, &OutputSizeControls::changed, timer, qOverload<>(&QTimer::start));
    // Must follow the before_image render, because show_dimensions reads its size.
    update_preview();
    // With the unified canvas on, the preview is still drawn but nothing can be changed or
    // applied. The note set earlier is replaced by the canvas description.
    if (canvas_on()) {
        controls->setEnabled(false);
        controls->limit_note->setText(shell::canvas_description(settings));
        compare->setEnabled(false);
        ok_button()->setEnabled(false);
    }
}

OutputSizeDialog::~OutputSizeDialog() = default;

const model::View& OutputSizeDialog::view() const
{
    // Searched anew on each call; the returned reference points into working.views and lasts only
    // while that vector is unchanged.
    for (const model::View& candidate : working.views)
        if (candidate.uid == uid)
            return candidate;
    throw ProgrammingError("OutputSizeDialog: view " + uid + " is not in the project");
}

QPushButton* OutputSizeDialog::ok_button() const
{
    return bb->button(QDialogButtonBox::Ok);
}

bool OutputSizeDialog::canvas_on() const
{
    // The type check comes first because value() on a record that is not an object would throw.
    return settings.canvas.is_object() && settings.canvas.value("enabled", false) == true;
}

model::Json OutputSizeDialog::value() const
{
    return controls->value();
}

void OutputSizeDialog::update_preview()
{
    working.output_sizes[group] = value();
    try {
        // If this throws, image and the page keep the last good picture, while the message takes
        // the place of the Word size. The next success overwrites the message through
        // show_dimensions.
        image = render_one(working, view(), settings);
        page->set_image(image, QString::fromStdString(model::view_name(working, view())), settings.dpi);
        controls->show_dimensions(QString::fromStdString(view().name), {before_image.cols, before_image.rows},
                                  {image.cols, image.rows}, settings.dpi);
        // Not simply true: a successful render must not re-enable the buttons while the canvas is
        // on.
        compare->setEnabled(!canvas_on());
        ok_button()->setEnabled(!canvas_on());
    } catch (const std::exception& error) {
        controls->word_size->setText("无法预览：" + QString::fromUtf8(error.what()));
        compare->setEnabled(false);
        ok_button()->setEnabled(false);
    }
}

void OutputSizeDialog::show_comparison()
{
    // The render below covers the pending change, so the timer would only repeat it.
    timer->stop();
    update_preview();
    auto* dialog = new CompareDialog(before_image, image, QString::fromStdString(model::view_name(working, view())),
                                     settings.dpi, value(), this);
    const int answer = dialog->exec();
    // The dialog is a child of this one, so without this each comparison would stay in memory
    // until this dialog is destroyed.
    dialog->deleteLater();
    if (answer == QDialog::Accepted)
        accept();
}

void OutputSizeDialog::accept()
{
    // A click within 180 ms of a change would otherwise be judged by the preview of the previous
    // rule. After the fresh render a disabled button means failure or canvas mode, and the dialog
    // stays open.
    timer->stop();
    update_preview();
    if (ok_button()->isEnabled())
        QDialog::accept();
}

void OutputSizeDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    shell::style_dialog(this);
}

}  // namespace korvex::output
