// The current view on the canvas, the original/result segment and the list thumbnails.
#include "app/window/main_window.h"

#include "app/model/backgrounds.h"
#include "app/model/output_size.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/raster/image_palette.h"
#include "app/window/raster_canvas.h"
#include "app/output/view_list.h"
#include "app/window/widget_helpers.h"

#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTimer>

#include <opencv2/core.hpp>

namespace korvex::window {

// What an item's icon was made from. Holding the image keeps its pixel buffer, the identity, from being reused by
// a newer thumbnail while the item shows it.
struct ThumbnailIdentity {
    cv::Mat image;
    // Compares buffer addresses, not pixels, so an equal picture in another buffer counts as a new
    // thumbnail.
    bool operator==(const ThumbnailIdentity& other) const { return image.data == other.image.data; }
};

}  // namespace korvex::window

// Specialises a Qt template and so has to stand at global scope, which is why the namespace closes
// and reopens around it.
Q_DECLARE_METATYPE(korvex::window::ThumbnailIdentity)

namespace korvex::window {

namespace {

// Qt::UserRole itself already holds the view's uid, which item_of() searches by.
constexpr int THUMBNAIL_ROLE = Qt::UserRole + 1;

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Linear search by uid; null when no row carries it, so callers test the result.
QListWidgetItem* item_of(QListWidget* list, const QString& uid)
{
    for (int row = 0; row < list->count(); ++row)
        if (QListWidgetItem* item = list->item(row); item->data(Qt::UserRole).toString() == uid)
            return item;
    return nullptr;
}

// Model views sit on their opaque model background; everything else on white, whatever it exports on.
std::string backdrop(const model::View& view, const model::Settings& settings)
{
    return view.kind == "step" ? model::background_for(view, settings) : std::string("white");
}

}  // namespace

// Picks one of four states: the source image, the brush pair while erasing or restoring, the
// cached preview, or a blank disabled canvas. Only the last one asks the preview for an image,
// through want_image in the closing request.
void MainWindow::show_current()
{
    model::View* v = active();
    if (v == nullptr)
        return;
    _main_preview->ensure_project();
    bool want_image = false;
    // The request at the end does what a tick of this timer would start, so a pending tick is
    // dropped.
    _output_caption_timer->stop();
    try {
        if (display_original) {
            const cv::Mat im = model::source_image(*v, false);
            canvas->show_image(im);
            canvas->setEnabled(true);
            _current_image_size = QSize(im.cols, im.rows);
            const int dpi = project->settings.dpi;
            caption->setText("原图：" + text(model::dimensions_text({im.cols, im.rows}, dpi)) + "（" +
                             QString::number(dpi) + " DPI）");
            caption->setToolTip("原始图片像素；切回处理后图片可查看预计出图尺寸。\n来源：" + text(v->source));
        } else if (canvas->mode == "erase" || canvas->mode == "restore") {
            const model::WorkingPair pair = model::working_pair(*v);
            const cv::Mat im = model::display_pixels(pair.restore, *v);
            cv::Mat alpha;
            // Channel 3 is the alpha, so pair.current needs four channels; with fewer, OpenCV
            // throws and the catch below reports it.
            cv::extractChannel(pair.current, alpha, 3);
            canvas->show_image(im, true, alpha);
            canvas->setEnabled(true);
            _current_image_size = QSize(im.cols, im.rows);
        } else if (const std::optional<cv::Mat> im = _main_preview->cache->peek_image(*v)) {
            display_preview(*im, *v);
        } else {
            canvas->clear_selection();
            canvas->flush_brush();
            canvas->clear_image();
            canvas->setEnabled(false);
            // Without a size, show_output_size() leaves the edited-image entry of its tooltip
            // blank.
            _current_image_size.reset();
            want_image = true;
        }
        canvas->setBackgroundBrush(raster::preview_brush(backdrop(*v, project->settings)));
        QString details = "来源：" + text(v->source) + "\n类型：" + text(v->kind) + "\n比例：" +
                          (v->scale_basis.empty() ? QString("未核对") : text(v->scale_basis)) + "\n\n";
        QStringList warnings;
        for (const std::string& warning : v->warnings)
            warnings << text(warning);
        info->setPlainText(details + warnings.join("\n"));
    } catch (const std::exception& error) {
        QMessageBox::warning(this, "预览失败", QString::fromUtf8(error.what()));
        // The box ran an event loop; the view may be gone since.
        v = active();
        if (v == nullptr)
            return;
    }
    // Reached after a reported failure too, so the thumbnail and the controls still follow the
    // view.
    update_thumbnail(*v);
    sync_controls();
    _main_preview->request(want_image);
}

void MainWindow::display_preview(const cv::Mat& im, const model::View& view)
{
    _current_image_size = QSize(im.cols, im.rows);
    if (view.kind == "step")
        canvas->show_image(model::composite_background(im, model::background_for(view, project->settings)));
    else
        canvas->show_image(im);
    canvas->setEnabled(true);
    canvas->setBackgroundBrush(raster::preview_brush(backdrop(view, project->settings)));
}

void MainWindow::update_thumbnail(const model::View& v)
{
    const model::Settings settings = preview_settings();
    if (const std::optional<cv::Mat> im =
            _main_preview->cache->thumbnail(v, model::background_for(v, settings), false)) {
        install_thumbnail(text(v.uid), *im);
        return;
    }
    if (QListWidgetItem* item = item_of(list, text(v.uid))) {
        // Changing an item makes the list emit itemChanged; an icon update is not an edit by the
        // user.
        const QSignalBlocker quiet(list);
        item->setIcon(QIcon());
        // The identity goes together with the icon. If it stayed, install_thumbnail() would take
        // the same buffer for already shown and leave the item blank.
        item->setData(THUMBNAIL_ROLE, QVariant());
    }
}

void MainWindow::install_thumbnail(const QString& uid, const cv::Mat& im)
{
    QListWidgetItem* item = item_of(list, uid);
    if (item == nullptr)
        return;
    const ThumbnailIdentity identity{im};
    const QVariant held = item->data(THUMBNAIL_ROLE);
    // An item without a thumbnail holds an invalid QVariant, which fails canConvert and gets its
    // icon below.
    if (held.canConvert<ThumbnailIdentity>() && held.value<ThumbnailIdentity>() == identity)
        return;
    const QPixmap pm = pixmap(im);
    QIcon icon;
    // The same pixmap for every mode keeps Qt from deriving a tinted or greyed icon for selected
    // or disabled items.
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled})
        icon.addPixmap(pm, mode);
    const QSignalBlocker quiet(list);
    item->setIcon(icon);
    item->setData(THUMBNAIL_ROLE, QVariant::fromValue(identity));
}

QString MainWindow::canvas_tool()
{
    return canvas->mode;
}

bool MainWindow::canvas_empty()
{
    return !canvas->base.has_value();
}

// Without a tooltip argument the previous tooltip stays; an empty string clears it.
void MainWindow::set_caption(const QString& text, const std::optional<QString>& tooltip)
{
    caption->setText(text);
    if (tooltip)
        caption->setToolTip(*tooltip);
}

void MainWindow::set_status(const QString& text)
{
    status->setText(text);
}

void MainWindow::set_display(bool original)
{
    display_original = original;
    // The flag and the tool are set before show_current() reads them: a canvas still in erase or
    // restore mode would take the brush branch instead of the preview.
    canvas->tool("pan");
    show_current();
    // show_current() returns before its own sync when no view is active, so the controls are
    // synced here as well.
    sync_controls();
    for (const auto& [mode, hint] : TOOL_HINTS())
        if (mode == "pan")
            status->setText(hint);
}

}  // namespace korvex::window
