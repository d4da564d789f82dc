// Draws every picture the window shows; nothing is loaded from files.
#include "app/Pictures.h"

#include "model/SnapshotTree.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vantrel {

namespace {

// The image list's shades.
const QColor outline(40, 48, 56);
const QColor caseLight(224, 224, 224);
const QColor caseFace(192, 192, 192);
const QColor caseShadow(128, 128, 128);
const QColor lampRed(230, 0, 0);
const QColor cyanLight(170, 245, 255);
const QColor cyanFace(0, 210, 235);
const QColor cyanShadow(0, 130, 155);
const QColor cyanOutline(0, 70, 90);
const QColor screenBlue(20, 40, 140);
const QColor screenGlow(90, 130, 220);
const QColor silhouette(30, 30, 45);
const QColor silhouetteEdge(110, 110, 130);
const QColor paper(255, 255, 255);
const QColor ruleBlue(60, 90, 200);
const QColor marginRed(220, 60, 60);
const QColor ownGreen(0x20, 0xA0, 0x30);

// A new QImage holds undefined pixels, so the fill is what makes every undrawn pixel see-through.
QImage Blank(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// A database drum: a cylinder standing on its base, lit from the left.
void Drum(QPainter& p, const QRectF& box) {
    // The caps take 1/3.5 of the height but never less than 4, so a short drum still shows an
    // ellipse: height 12 would give 3.4 and gets 4, height 17 gives about 4.9.
    const qreal capHeight = std::max<qreal>(4.0, box.height() / 3.5);
    const QRectF top(box.left(), box.top(), box.width(), capHeight);
    const QRectF bottom(box.left(), box.bottom() - capHeight, box.width(), capHeight);

    QPainterPath body;
    body.moveTo(top.left(), top.center().y());
    body.lineTo(bottom.left(), bottom.center().y());
    // The arc starts at 180 degrees, the left end where the line before it stopped, and a positive
    // sweep runs counter-clockwise through the lowest point to the right end.
    body.arcTo(bottom, 180.0, 180.0);
    body.lineTo(top.right(), top.center().y());
    // Closing draws a straight line between the two upper ends; the top ellipse drawn last covers
    // it.
    body.closeSubpath();
    QLinearGradient shade(box.topLeft(), box.topRight());
    shade.setColorAt(0.0, cyanFace);
    shade.setColorAt(0.55, cyanFace);
    shade.setColorAt(1.0, cyanShadow);
    p.setPen(QPen(cyanOutline, 1.0));
    p.setBrush(shade);
    p.drawPath(body);

    // A ring halfway down marks the drum's second platter.
    const QRectF ring(box.left(), box.center().y() - capHeight / 2, box.width(), capHeight);
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, unlike arcTo above. Only the lower half turn is
    // drawn, the part of the ring seen from the front.
    p.drawArc(ring, 180 * 16, 180 * 16);

    p.setBrush(cyanLight);
    p.drawEllipse(top);
}

// A tower case with drive bays and a red lamp.
void ServerCase(QPainter& p) {
    p.setPen(Qt::NoPen);
    // Painted from back to front: the face is one pixel smaller on each side than this rectangle,
    // which leaves a border of one pixel. The highlights, bays and lamp then go over the face.
    p.fillRect(QRect(5, 1, 8, 16), outline);
    p.fillRect(QRect(6, 2, 6, 14), caseFace);
    p.fillRect(QRect(6, 2, 1, 14), caseLight);
    p.fillRect(QRect(6, 2, 6, 1), caseLight);
    p.fillRect(QRect(11, 3, 1, 13), caseShadow);
    p.fillRect(QRect(7, 4, 4, 2), caseShadow);
    p.fillRect(QRect(7, 7, 4, 1), outline);
    p.fillRect(QRect(7, 9, 4, 1), caseShadow);
    p.fillRect(QRect(8, 12, 2, 2), lampRed);
    p.fillRect(QRect(4, 16, 10, 1), outline);
}

// A monitor on a stand, at the top right.
void Computer(QPainter& p) {
    p.setPen(Qt::NoPen);
    // Columns 5 to 17 reach the right edge of an 18 pixel picture and leave the lower left free
    // for the people drawn over it.
    p.fillRect(QRect(5, 0, 13, 10), outline);
    p.fillRect(QRect(6, 1, 11, 8), caseFace);
    p.fillRect(QRect(7, 2, 9, 6), screenBlue);
    p.fillRect(QRect(8, 3, 3, 1), screenGlow);
    p.fillRect(QRect(8, 4, 1, 2), screenGlow);
    p.fillRect(QRect(10, 10, 3, 2), caseShadow);
    p.fillRect(QRect(8, 12, 7, 1), outline);
}

// A person seen from the front: head and shoulders.
void Person(QPainter& p, int headX, int headY) {
    p.setPen(QPen(silhouetteEdge, 1.0));
    p.setBrush(silhouette);
    QPainterPath shoulders;
    // The shoulders run from headY + 3.5 to headY + 11.5. With headY at 8 or 10 they end at 19.5
    // or 21.5, below the 18 pixel picture, so the rounded lower corners are cut off and the figure
    // reads as a bust.
    shoulders.addRoundedRect(QRectF(headX - 4.5, headY + 3.5, 9.0, 8.0), 3.5, 3.5);
    p.drawPath(shoulders);
    p.drawEllipse(QRectF(headX - 2.5, headY - 2.5, 5.0, 5.5));
}

// A yellow triangle with an exclamation mark in the bottom-right corner, over what is drawn.
void WarningSign(QPainter& p) {
    QPainterPath triangle;
    triangle.moveTo(12.5, 7.0);
    triangle.lineTo(17.5, 17.5);
    triangle.lineTo(7.5, 17.5);
    triangle.closeSubpath();
    p.setPen(QPen(QColor(0x80, 0x50, 0x00), 1.0));
    p.setBrush(QColor(0xFF, 0xD0, 0x20));
    p.drawPath(triangle);
    // Antialiasing goes off for the sharp one-pixel mark and is not turned on again, so whatever
    // draws smooth shapes after this sign has to set it anew.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // With no pen, drawRect fills exactly the given size; a pen would make it a pixel wider and
    // taller. The stem covers rows 10 to 13, row 14 stays yellow, and row 15 is the dot.
    p.drawRect(QRect(12, 10, 1, 4));
    p.drawRect(QRect(12, 15, 1, 1));
}

// A green disc with a white tick in the bottom-right corner: this one is ours.
void OwnMark(QPainter& p) {
    p.setPen(QPen(QColor(0x10, 0x50, 0x10), 1.0));
    p.setBrush(ownGreen);
    // The disc ends at 17.5 and half of its one-pixel pen lies outside that, so it just touches
    // the picture's edge at 18.
    p.drawEllipse(QRectF(9.5, 9.5, 8.0, 8.0));
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(11.3, 13.6);
    tick.lineTo(13.0, 15.3);
    tick.lineTo(15.8, 11.6);
    p.drawPath(tick);
}

// A ruled sheet with binding marks along its top. The red margin goes last so that it crosses the
// blue rules, which fall on rows 6, 8, 10, 12 and 14.
void NotepadPage(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.fillRect(QRect(3, 1, 12, 17), outline);
    p.fillRect(QRect(4, 2, 10, 15), paper);
    p.fillRect(QRect(4, 2, 10, 2), caseShadow);
    for (int x = 5; x <= 12; x += 2)
        p.fillRect(QRect(x, 1, 1, 2), outline);
    for (int y = 6; y <= 15; y += 2)
        p.fillRect(QRect(5, y, 8, 1), ruleBlue);
    p.fillRect(QRect(6, 4, 1, 13), marginRed);
}

// The sixteen colours of the glyphs; olive is the transparent colour.
const std::vector<QRgb>& GlyphPalette() {
    // Built once, at the first call. The order gives each colour its index in the finished bitmap:
    // black is 0, olive 3, white 15.
    static const std::vector<QRgb> colours = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
        qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    return colours;
}

// No glyph may draw with this colour: GlyphImage turns each pixel that has it transparent. This
// and the drawing colours below must also stay entries of GlyphPalette, or the conversion to 16
// colours would change them.
const QRgb keyColour = qRgb(128, 128, 0);
const QRgb black = qRgb(0, 0, 0);
const QRgb grey = qRgb(128, 128, 128);
const QRgb silver = qRgb(192, 192, 192);
const QRgb white = qRgb(255, 255, 255);
const QRgb lime = qRgb(0, 255, 0);
const QRgb red = qRgb(255, 0, 0);

// Pixel drawing for the glyphs, so every pixel is one of the sixteen colours.
class GlyphCanvas {
public:
    GlyphCanvas() : image_(GlyphSize, GlyphSize, QImage::Format_RGB32) { image_.fill(keyColour); }

    // Pixels outside the canvas are skipped, so a caller may draw past the edge; a width or height
    // of zero or less paints nothing.
    void Fill(int x, int y, int width, int height, QRgb colour) {
        for (int row = y; row < y + height; ++row)
            for (int column = x; column < x + width; ++column)
                if (image_.valid(column, row))
                    image_.setPixel(column, row, colour);
    }
    // The outline of the box from (x1, y1) to (x2, y2), both corners included.
    void Frame(int x1, int y1, int x2, int y2, QRgb colour) {
        // The added 1 counts both corners: from 2 to 13 is 12 pixels.
        Fill(x1, y1, x2 - x1 + 1, 1, colour);
        Fill(x1, y2, x2 - x1 + 1, 1, colour);
        Fill(x1, y1, 1, y2 - y1 + 1, colour);
        Fill(x2, y1, 1, y2 - y1 + 1, colour);
    }
    const QImage& Image() const { return image_; }

private:
    QImage image_;
};

// A wall socket whose left edge is at x.
void Socket(GlyphCanvas& c, int x, bool withHoles) {
    c.Frame(x, 2, x + 5, 13, black);
    c.Fill(x + 1, 3, 4, 10, silver);
    // Painted over the leftmost silver column, so it must follow the silver fill.
    c.Fill(x + 1, 3, 1, 10, white);
    if (withHoles) {
        c.Fill(x + 2, 5, 2, 2, black);
        c.Fill(x + 2, 9, 2, 2, black);
    }
}

void PlugBody(GlyphCanvas& c, int x) {
    c.Frame(x, 5, x + 4, 10, black);
    c.Fill(x + 1, 6, 3, 4, grey);
}

// Each glyph must leave the bottom-left pixel (0, 15) unpainted, since GlyphImage takes the
// transparent colour from there.
QImage DrawNormalGlyph(TGlyph glyph) {
    GlyphCanvas c;
    switch (glyph) {
    case TGlyph::Connect:
        Socket(c, 9, false);
        // The plug covers columns 5 to 9 and the socket starts at 9, so the plug, drawn second,
        // sits on the socket's edge and the two look joined.
        PlugBody(c, 5);
        c.Fill(0, 7, 5, 2, black);
        c.Fill(12, 4, 2, 2, lime);
        break;
    case TGlyph::Disconnect:
        Socket(c, 10, true);
        PlugBody(c, 2);
        // The prongs fill columns 7 and 8, which leaves column 9 as the gap before the socket at
        // 10. Their rows, 6 and 9, each meet one of the socket's holes.
        c.Fill(7, 6, 2, 1, black);
        c.Fill(7, 9, 2, 1, black);
        c.Fill(0, 7, 2, 2, black);
        c.Fill(13, 12, 1, 1, red);
        break;
    case TGlyph::Stop:
        c.Frame(2, 2, 13, 13, black);
        c.Fill(3, 3, 10, 10, white);
        c.Fill(5, 5, 6, 6, black);
        break;
    case TGlyph::Resume:
        c.Frame(2, 2, 13, 13, black);
        c.Fill(3, 3, 10, 10, white);
        // Row widths are 1, 3, 5, 7, 7, 5, 3, 1 from a fixed left edge, which makes a triangle
        // pointing right.
        for (int i = 0; i < 8; ++i)
            c.Fill(5, 4 + i, std::min(i, 7 - i) * 2 + 1, 1, black);
        break;
    }
    return c.Image();
}

// The look of a disabled button: the dark parts embossed in grey over a white shadow.
QImage DrawDisabledGlyph(const QImage& normal) {
    GlyphCanvas c;
    const auto dark = [&](int x, int y) {
        const QRgb pixel = normal.pixel(x, y);
        // Olive has a grey value of 108 and would count as dark, so the background is ruled out
        // first. Black, grey, red (87) and lime (127) are dark; silver (192) and white are not and
        // vanish from the disabled look.
        return pixel != keyColour && qGray(pixel) < 160;
    };
    // The white copy is shifted one pixel right and down and goes first; the grey pass then covers
    // it wherever two dark pixels overlap, so white stays only along lower right edges. A shadow
    // that would land in column 16 is dropped by Fill.
    for (int y = 0; y < GlyphSize; ++y)
        for (int x = 0; x < GlyphSize; ++x)
            if (dark(x, y))
                c.Fill(x + 1, y + 1, 1, 1, white);
    for (int y = 0; y < GlyphSize; ++y)
        for (int x = 0; x < GlyphSize; ++x)
            if (dark(x, y))
                c.Fill(x, y, 1, 1, grey);
    return c.Image();
}

QVector<QRgb> ColourTable(const std::vector<QRgb>& colours) {
    return QVector<QRgb>(colours.begin(), colours.end());
}

} // namespace

QImage DrawTreePicture(int index) {
    QImage image = Blank(TreePictureSize, TreePictureSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (index) {
    case TreePicture::ServerProperties:
        p.setRenderHint(QPainter::Antialiasing, false);
        ServerCase(p);
        break;
    case TreePicture::AttachedDatabases:
        // The half coordinates centre the one-pixel pen on whole pixels, so straight edges stay
        // sharp under antialiasing. The rear drum goes first and the front one overlaps it.
        Drum(p, QRectF(6.5, 0.5, 11.0, 12.0));
        Drum(p, QRectF(0.5, 5.5, 11.0, 12.0));
        break;
    case TreePicture::AttachedUsers:
        // Smoothing is off for the monitor's pixel rectangles and on again for the round people.
        p.setRenderHint(QPainter::Antialiasing, false);
        Computer(p);
        p.setRenderHint(QPainter::Antialiasing, true);
        Person(p, 4, 8);
        Person(p, 10, 10);
        break;
    case TreePicture::Database:
        Drum(p, QRectF(2.5, 0.5, 13.0, 17.0));
        break;
    case TreePicture::User:
        p.setRenderHint(QPainter::Antialiasing, false);
        Computer(p);
        p.setRenderHint(QPainter::Antialiasing, true);
        Person(p, 6, 10);
        break;
    case TreePicture::Item:
        p.setRenderHint(QPainter::Antialiasing, false);
        NotepadPage(p);
        break;
    case TreePicture::UserWarning:
        p.setRenderHint(QPainter::Antialiasing, false);
        Computer(p);
        p.setRenderHint(QPainter::Antialiasing, true);
        Person(p, 6, 10);
        WarningSign(p);
        break;
    case TreePicture::DatabaseWarning:
        Drum(p, QRectF(2.5, 0.5, 13.0, 17.0));
        WarningSign(p);
        break;
    // An unknown index throws instead of returning an empty picture, so a new TreePicture value
    // needs a case here before MakeImageList can run through.
    default:
        throw std::out_of_range("image list index");
    }
    return image;
}

QImage DrawOwnAttachmentPicture() {
    QImage image = Blank(TreePictureSize, TreePictureSize);
    QPainter p(&image);
    // A new painter starts without shape antialiasing, so the monitor needs no switch here. The
    // steps match TreePicture::User, with the mark added.
    Computer(p);
    p.setRenderHint(QPainter::Antialiasing, true);
    Person(p, 6, 10);
    OwnMark(p);
    return image;
}

QIcon OwnAttachmentIcon() {
    const QPixmap picture = QPixmap::fromImage(DrawOwnAttachmentPicture());
    QIcon icon;
    icon.addPixmap(picture, QIcon::Normal);
    // Without a picture for this mode, Qt would derive one and tint it. Making a QPixmap also
    // needs the application object to exist already.
    icon.addPixmap(picture, QIcon::Selected);
    return icon;
}

std::array<QIcon, TreePicture::Count> MakeImageList() {
    std::array<QIcon, TreePicture::Count> list;
    // The array position is the TreePicture number, so the tree can use its picture index
    // directly.
    for (int i = 0; i < TreePicture::Count; ++i) {
        const QPixmap picture = QPixmap::fromImage(DrawTreePicture(i));
        // A selected node shows the same picture as an unselected one.
        list[static_cast<std::size_t>(i)].addPixmap(picture, QIcon::Normal);
        list[static_cast<std::size_t>(i)].addPixmap(picture, QIcon::Selected);
    }
    return list;
}

QImage DrawGlyphBitmap(TGlyph glyph) {
    const QImage normal = DrawNormalGlyph(glyph);
    const QImage disabled = DrawDisabledGlyph(normal);
    QImage bitmap(2 * GlyphSize, GlyphSize, QImage::Format_RGB32);
    QPainter p(&bitmap);
    p.drawImage(0, 0, normal);
    p.drawImage(GlyphSize, 0, disabled);
    // The painter has to let go of the bitmap before the conversion reads it.
    p.end();
    // Every pixel already has a palette colour, so the nearest match is exact; dithering is turned
    // off so that flat areas stay flat.
    return bitmap.convertToFormat(QImage::Format_Indexed8, ColourTable(GlyphPalette()),
                                  Qt::ThresholdDither | Qt::AvoidDither);
}

QImage GlyphImage(const QImage& bitmap, bool disabled) {
    // Read from the normal half even when the disabled one is wanted; both halves share the same
    // background colour.
    const QRgb transparent = bitmap.pixel(0, bitmap.height() - 1);
    // The disabled half starts at column 16. ARGB32 is needed because setPixel on an indexed image
    // expects a table index, and the result needs an alpha channel.
    QImage half = bitmap.copy(disabled ? GlyphSize : 0, 0, GlyphSize, GlyphSize)
                      .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x)
            if (half.pixel(x, y) == transparent)
                half.setPixel(x, y, qRgba(0, 0, 0, 0));
    return half;
}

QIcon GlyphIcon(TGlyph glyph) {
    const QImage bitmap = DrawGlyphBitmap(glyph);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(GlyphImage(bitmap, false)), QIcon::Normal);
    // Giving the disabled picture explicitly keeps Qt from making its own greyed version.
    icon.addPixmap(QPixmap::fromImage(GlyphImage(bitmap, true)), QIcon::Disabled);
    return icon;
}

QImage DrawAboutPicture() {
    // Painted in 32 bits because QPainter cannot draw on an indexed image; the last step reduces
    // the colours.
    QImage image(350, 120, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);

    QLinearGradient sky(0, 0, 350, 120);
    sky.setColorAt(0.0, QColor(10, 30, 90));
    sky.setColorAt(1.0, QColor(0, 120, 140));
    p.fillRect(image.rect(), sky);

    // Faint rings behind the emblem, like a radar sweep over the server.
    p.setPen(QPen(QColor(255, 255, 255, 40), 2.0));
    // The radii are 30, 50, 70, 90 and 110 around (60, 60); from 70 on, the rings run off the top
    // and bottom of the 120 pixel picture.
    for (int r = 30; r <= 110; r += 20)
        p.drawEllipse(QPointF(60, 60), r, r);

    // The emblem: a server drum watched by a monitor.
    p.save();
    p.translate(22, 22);
    p.scale(4.2, 4.2);
    Drum(p, QRectF(0.5, 0.5, 11.0, 17.0));
    p.restore();
    p.save();
    p.translate(52, 40);
    // A whole-number scale turns each monitor pixel into a sharp 3 x 3 block. The monitor spans 67
    // to 106 across and so overlaps the drum, which ends near 70.
    p.scale(3.0, 3.0);
    p.setRenderHint(QPainter::Antialiasing, false);
    Computer(p);
    p.restore();

    p.setPen(Qt::white);
    QFont title(QStringLiteral("DejaVu Sans"));
    // Sizes in pixels keep the text fitted to its rectangles whatever the screen's resolution; a
    // size in points would vary with it.
    title.setPixelSize(46);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(130, 14, 210, 56), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Vantrel"));

    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setPixelSize(14);
    p.setFont(subtitle);
    p.setPen(QColor(200, 235, 245));
    p.drawText(QRect(132, 70, 210, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("InterBase server monitor"));
    p.drawText(QRect(132, 90, 210, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Version 1.0"));
    p.end();
    // With no table given, Qt picks the colours itself, at most 256.
    return image.convertToFormat(QImage::Format_Indexed8);
}

} // namespace vantrel
