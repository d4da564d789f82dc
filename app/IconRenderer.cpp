// Build-time tool: draws the program's icon from its own tree picture as PNG files.
// Usage: vantrel_icon_renderer OUTDIR SIZE... writes OUTDIR/SIZE/vantrel.png for each size.
#include "app/Pictures.h"
#include "model/SnapshotTree.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: vantrel_icon_renderer OUTDIR SIZE...\n");
        return 2;
    }
    // The attached-users picture: a server and the people on it, what the program watches.
    const QImage picture = vantrel::DrawTreePicture(vantrel::TreePicture::AttachedUsers);
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        bool number = false;
        const int size = arguments[i].toInt(&number);
        if (!number || size < vantrel::TreePictureSize || size > 1024) {
            std::fprintf(stderr, "vantrel_icon_renderer: bad size\n");
            return 2;
        }
        // Whole-number scaling keeps the pixel drawing crisp; the rest is a transparent margin.
        const int scaled = size / vantrel::TreePictureSize * vantrel::TreePictureSize;
        QImage icon(size, size, QImage::Format_ARGB32);
        icon.fill(Qt::transparent);
        {
            QPainter painter(&icon);
            const int margin = (size - scaled) / 2;
            painter.drawImage(QRect(margin, margin, scaled, scaled), picture);
        }
        const QString folder = arguments[1] + QLatin1Char('/') + QString::number(size);
        if (!QDir().mkpath(folder) || !icon.save(folder + QStringLiteral("/vantrel.png"), "PNG")) {
            std::fprintf(stderr, "vantrel_icon_renderer: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
