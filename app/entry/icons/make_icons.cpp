// Renders the logo drawing into the program's icon files: korvex-logo.png, app.ico with the ten sizes of the
// icon group, and the hicolor icon set the desktop file names. Run by hand after changing the drawing:
//   cmake --build build --target korvex_make_icons
//   build/bin/korvex_make_icons app/entry/icons/korvex-logo.svg assets
#include <QtEndian>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

const int ICON_SIDES[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

QImage render(QSvgRenderer& svg, int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    return image;
}

void put16(QByteArray& out, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void put32(QByteArray& out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// One 32-bit DIB entry: BITMAPINFOHEADER, bottom-up BGRA rows, an all-clear AND mask.
QByteArray dib_entry(const QImage& image)
{
    const int side = image.width();
    QByteArray out;
    put32(out, 40);
    put32(out, quint32(side));
    put32(out, quint32(side * 2));  // colour rows and mask rows
    put16(out, 1);
    put16(out, 32);
    for (int i = 0; i < 6; ++i)
        put32(out, 0);
    for (int y = side - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < side; ++x)
            put32(out, row[x]);  // ARGB32 as a little-endian word is B, G, R, A
    }
    const int mask_row = ((side + 31) / 32) * 4;
    out.append(QByteArray(mask_row * side, '\0'));
    return out;
}

QByteArray ico_file(QSvgRenderer& svg)
{
    QByteArray header;
    QByteArray images;
    put16(header, 0);
    put16(header, 1);
    put16(header, quint16(std::size(ICON_SIDES)));
    quint32 offset = 6 + 16 * quint32(std::size(ICON_SIDES));
    for (const int side : ICON_SIDES) {
        const QByteArray entry = dib_entry(render(svg, side));
        header.append(char(side == 256 ? 0 : side));
        header.append(char(side == 256 ? 0 : side));
        header.append('\0');
        header.append('\0');
        put16(header, 1);
        put16(header, 32);
        put32(header, quint32(entry.size()));
        put32(header, offset);
        offset += quint32(entry.size());
        images.append(entry);
    }
    return header + images;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: korvex_make_icons LOGO.svg ASSETS_FOLDER\n", stderr);
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fputs("the logo drawing does not load\n", stderr);
        return 1;
    }
    const QDir assets(QString::fromLocal8Bit(argv[2]));
    bool ok = render(svg, 256).save(assets.filePath("korvex-logo.png"));
    QFile ico(assets.filePath("app.ico"));
    ok = ok && ico.open(QIODevice::WriteOnly) && ico.write(ico_file(svg)) > 0;
    ico.close();
    for (const int side : ICON_SIDES) {
        const QString folder = QString("icons/hicolor/%1x%1/apps").arg(side);
        ok = ok && assets.mkpath(folder) &&
             render(svg, side).save(assets.filePath(folder + "/Korvex.Desktop.png"));
    }
    return ok ? 0 : 1;
}
