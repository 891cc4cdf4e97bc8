#include "app/window/stand_ins_settings.h"

#include "app/model/backgrounds.h"
#include "app/model/brief.h"
#include "app/model/brief_clauses.h"
#include "app/model/design_state.h"
#include "app/model/project.h"
#include "app/model/text.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>

namespace korvex::window {
namespace {

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), int(text.size())); }

// Item data of the two entries that are actions, not colours; no background key looks like them.
const QString CUSTOM_ENTRY = QStringLiteral("::custom");
const QString SAMPLE_ENTRY = QStringLiteral("::sample");

QIcon swatch(const QString& key)
{
    QPixmap tile(16, 16);
    const std::optional<model::Rgb> rgb = model::background_color(key.toStdString());
    if (rgb) {
        tile.fill(QColor(rgb->r, rgb->g, rgb->b));
    } else {  // transparent: a small checkerboard
        tile.fill(QColor("#fafafa"));
        QPainter painter(&tile);
        painter.fillRect(0, 0, 8, 8, QColor("#dce3ed"));
        painter.fillRect(8, 8, 8, 8, QColor("#dce3ed"));
    }
    QPainter painter(&tile);
    painter.setPen(QColor("#9aa4b2"));
    painter.drawRect(0, 0, 15, 15);
    return QIcon(tile);
}

}  // namespace

// ---- colour selector --------------------------------------------------------------------------------------

ColorSelector::ColorSelector(bool user_activation, bool allow_transparent, bool pixel_sampling, QWidget* parent)
    : QComboBox(parent)
{
    setMinimumWidth(125);
    for (const model::BackgroundEntry& entry : model::BACKGROUNDS) {
        if (!allow_transparent && !entry.color)
            continue;
        addItem(swatch(qstr(entry.key)), qstr(entry.label), qstr(entry.key));
    }
    addItem("自定义颜色…", CUSTOM_ENTRY);
    if (pixel_sampling)
        addItem("吸管取色…", SAMPLE_ENTRY);
    setCurrentIndex(0);
    m_value = currentData().toString();
    if (user_activation)
        connect(this, &QComboBox::activated, this, &ColorSelector::choose);
    else
        connect(this, &QComboBox::currentIndexChanged, this, &ColorSelector::choose);
}

int ColorSelector::action_index() const { return findData(CUSTOM_ENTRY); }

void ColorSelector::set_value(const QString& key)
{
    const QSignalBlocker block(this);
    m_value = key;
    int index = findData(key);
    if (index < 0) {
        const int at = action_index();
        insertItem(at, swatch(key), key.toUpper(), key);
        index = at;
    }
    setCurrentIndex(index);
}

void ColorSelector::choose(int index)
{
    if (index < 0)
        return;
    const QString data = itemData(index).toString();
    if (data == SAMPLE_ENTRY) {
        set_value(m_value);
        emit sample_requested();
        return;
    }
    if (data == CUSTOM_ENTRY) {
        const QColor start = QColor::isValidColorName(m_value) ? QColor(m_value) : QColor(Qt::white);
        const QColor chosen = QColorDialog::getColor(start, this, "选择底色");
        if (!chosen.isValid()) {
            set_value(m_value);
            return;
        }
        set_value(chosen.name());
        emit changed(m_value);
        return;
    }
    m_value = data;
    emit changed(m_value);
}

// ---- eyedropper -------------------------------------------------------------------------------------------

namespace {

// The picture of the eyedropper, scaled to fit and centred; reports clicks in image pixels.
class SamplePicture : public QWidget {
public:
    SamplePicture(const QImage& image, std::function<void(int, int)> clicked)
        : m_image(image), m_clicked(std::move(clicked))
    {
        setObjectName("colorSamplePicture");
        setMinimumSize(320, 240);
        setCursor(Qt::CrossCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor("#f3f5f8"));
        painter.drawImage(target(), m_image);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const QRectF box = target();
        if (box.isEmpty())
            return;
        const QPointF at = event->position() - box.topLeft();
        // Outside the picture maps outside the image, which the sample refuses with its message.
        m_clicked(int(std::floor(at.x() * m_image.width() / box.width())),
                  int(std::floor(at.y() * m_image.height() / box.height())));
    }

private:
    QRectF target() const
    {
        if (m_image.isNull())
            return {};
        const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    }

    QImage m_image;
    std::function<void(int, int)> m_clicked;
};

// A background sample should sit in an even area: translucent pixels or a colour change within a few pixels
// suggest the product's edge or noise.
constexpr int RISK_RADIUS_PX = 3;
constexpr int RISK_CHANNEL_STEP = 24;

bool risky_sample(const cv::Mat& rgba, int x, int y)
{
    const cv::Vec4b centre = rgba.at<cv::Vec4b>(y, x);
    for (int yy = std::max(0, y - RISK_RADIUS_PX); yy <= std::min(rgba.rows - 1, y + RISK_RADIUS_PX); ++yy) {
        for (int xx = std::max(0, x - RISK_RADIUS_PX); xx <= std::min(rgba.cols - 1, x + RISK_RADIUS_PX); ++xx) {
            const cv::Vec4b p = rgba.at<cv::Vec4b>(yy, xx);
            if (p[3] != 255)
                return true;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - int(centre[c])) > RISK_CHANNEL_STEP)
                    return true;
        }
    }
    return false;
}

}  // namespace

ColorSampleDialog::ColorSampleDialog(const cv::Mat& image, QWidget* parent) : QDialog(parent)
{
    if (image.empty() || image.depth() != CV_8U)
        throw ProgrammingError("ColorSampleDialog: expected a non-empty 8-bit image");
    switch (image.channels()) {
    case 1: cv::cvtColor(image, m_image, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(image, m_image, cv::COLOR_RGB2RGBA); break;
    case 4: m_image = image.clone(); break;
    default: throw ProgrammingError("ColorSampleDialog: " + std::to_string(image.channels()) + " channels");
    }
    setWindowTitle("吸管取色 · 二维导出背景");
    setModal(true);
    resize(940, 680);
    setMinimumSize(640, 460);

    auto* column = new QVBoxLayout(this);
    column->addWidget(label("在图像的背景区域单击取色；只采样图像中不透明的真实像素。", true));
    const QImage shown(m_image.data, m_image.cols, m_image.rows, int(m_image.step), QImage::Format_RGBA8888);
    column->addWidget(new SamplePicture(shown.copy(), [this](int x, int y) { sample(x, y); }), 1);
    message = label("", false);
    message->setTextFormat(Qt::PlainText);
    column->addWidget(message);
    confirm_box = new QCheckBox("我确认采样点是背景，未取到产品颜色");
    column->addWidget(confirm_box);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = button("取消", [this] { reject(); });
    confirm_button = button("确认底色并应用", [this] { accept(); }, true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm_button);
    column->addLayout(buttons);
    connect(confirm_box, &QCheckBox::toggled, this, [this] { refresh(); });
    refresh();
}

void ColorSampleDialog::sample(int x, int y)
{
    if (x < 0 || y < 0 || x >= m_image.cols || y >= m_image.rows || m_image.at<cv::Vec4b>(y, x)[3] != 255) {
        key.reset();
        m_flagged = false;
        message->setText("请在图像的不透明区域内取色，不能采样图像外部或透明边缘。");
        refresh();
        return;
    }
    const cv::Vec4b p = m_image.at<cv::Vec4b>(y, x);
    key = QString("#%1%2%3")
              .arg(int(p[0]), 2, 16, QChar('0'))
              .arg(int(p[1]), 2, 16, QChar('0'))
              .arg(int(p[2]), 2, 16, QChar('0'));
    m_flagged = risky_sample(m_image, x, y);
    {
        const QSignalBlocker block(confirm_box);
        confirm_box->setChecked(false);
    }
    message->setText(m_flagged ? "采样位置可能包含产品或杂色，请重新取底色，或明确确认。" : "已取色：" + *key);
    refresh();
}

void ColorSampleDialog::refresh()
{
    confirm_box->setVisible(key && m_flagged);
    confirm_button->setEnabled(key && (!m_flagged || confirm_box->isChecked()));
}

}  // namespace korvex::window
