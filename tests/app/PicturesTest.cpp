// The pictures the project draws: the image list, the button glyphs and the About picture.
#include "app/Pictures.h"
#include "model/SnapshotTree.h"

#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

using namespace vantrel;

namespace {

int CountPixels(const QImage& image, const std::function<bool(QColor)>& match) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0 && match(QColor::fromRgba(image.pixel(x, y))))
                ++count;
    return count;
}

bool Red(QColor c) {
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}
bool Cyan(QColor c) {
    return c.red() < 80 && c.green() > 180 && c.blue() > 200;
}
bool Dark(QColor c) {
    return c.red() < 60 && c.green() < 60 && c.blue() < 80;
}
bool ScreenBlue(QColor c) {
    return c.blue() > 120 && c.red() < 40 && c.green() < 60;
}
bool Paper(QColor c) {
    return c == QColor(255, 255, 255);
}
bool Ruled(QColor c) {
    return c.blue() > 180 && c.red() < 100 && c.green() < 120;
}

TEST(Pictures, ImageListHasDistinct18PixelPicturesWithTransparency) {
    QSet<QByteArray> distinct;
    for (int i = 0; i < TreePicture::Count; ++i) {
        const QImage picture = DrawTreePicture(i);
        EXPECT_EQ(picture.size(), QSize(18, 18)) << i;
        EXPECT_TRUE(picture.hasAlphaChannel()) << i;
        const int opaque = CountPixels(picture, [](QColor) { return true; });
        EXPECT_GT(opaque, 40) << i;
        EXPECT_LT(opaque, 18 * 18) << i;
        distinct.insert(QByteArray(reinterpret_cast<const char*>(picture.constBits()),
                                   static_cast<int>(picture.sizeInBytes())));
    }
    EXPECT_EQ(distinct.size(), 8);
    EXPECT_EQ(TreePicture::Count, 8);
    EXPECT_EQ(TreePicture::DatabaseWarning, 6);
    EXPECT_EQ(TreePicture::UserWarning, 7);
    EXPECT_THROW(DrawTreePicture(TreePicture::Count), std::out_of_range);
}

TEST(Pictures, ImageListPicturesShowWhatTheyStandFor) {
    const QImage serverCase = DrawTreePicture(0);
    const QImage drums = DrawTreePicture(1);
    const QImage users = DrawTreePicture(2);
    const QImage drum = DrawTreePicture(3);
    const QImage user = DrawTreePicture(4);
    const QImage page = DrawTreePicture(5);
    const QImage warning = DrawTreePicture(TreePicture::DatabaseWarning);
    // The database's drum with a yellow warning sign in its corner.
    EXPECT_GT(CountPixels(warning, Cyan), 20);
    EXPECT_GT(CountPixels(warning, [](QColor c) { return c == QColor(0xFF, 0xD0, 0x20); }), 10);
    EXPECT_EQ(CountPixels(drum, [](QColor c) { return c == QColor(0xFF, 0xD0, 0x20); }), 0);
    // A grey case with a red lamp.
    EXPECT_GT(CountPixels(serverCase, Red), 0);
    EXPECT_GT(CountPixels(serverCase, [](QColor c) { return c == QColor(192, 192, 192); }), 20);
    // Cyan drums: two of them cover more than one.
    EXPECT_GT(CountPixels(drum, Cyan), 30);
    EXPECT_GT(CountPixels(drums, Cyan), CountPixels(drum, Cyan) / 2);
    EXPECT_EQ(CountPixels(drums, Red), 0);
    // Computers with dark people: two people show more dark than one.
    EXPECT_GT(CountPixels(users, ScreenBlue), 10);
    EXPECT_GT(CountPixels(user, ScreenBlue), 10);
    EXPECT_GT(CountPixels(user, Dark), 10);
    EXPECT_GT(CountPixels(users, Dark), CountPixels(user, Dark));
    // A lined page.
    EXPECT_GT(CountPixels(page, Paper), 50);
    EXPECT_GE(CountPixels(page, Ruled), 20);
    // The user with a yellow warning sign: the user's screen and person, and yellow the plain
    // user does not have.
    const QImage warned = DrawTreePicture(TreePicture::UserWarning);
    const auto yellow = [](QColor c) { return c.red() > 200 && c.green() > 150 && c.blue() < 80; };
    EXPECT_GT(CountPixels(warned, yellow), 15);
    EXPECT_EQ(CountPixels(user, yellow), 0);
    EXPECT_GT(CountPixels(warned, ScreenBlue), 5);
    EXPECT_GT(CountPixels(warned, Dark), 5);
}

TEST(Pictures, TheMonitorsOwnAttachmentIsTheUserWithAGreenMark) {
    const QImage own = DrawOwnAttachmentPicture();
    const QImage user = DrawTreePicture(TreePicture::User);
    EXPECT_EQ(own.size(), QSize(18, 18));
    EXPECT_TRUE(own.hasAlphaChannel());
    EXPECT_NE(own, user);
    for (int i = 0; i < TreePicture::Count; ++i)
        EXPECT_NE(own, DrawTreePicture(i)) << i;
    // The user's screen and person, and green that the plain user does not have.
    const auto green = [](QColor c) { return c.green() > 140 && c.red() < 80 && c.blue() < 90; };
    EXPECT_GT(CountPixels(own, green), 10);
    EXPECT_EQ(CountPixels(user, green), 0);
    EXPECT_GT(CountPixels(own, ScreenBlue), 10);
    EXPECT_GT(CountPixels(own, Dark), 5);
    // Outside the mark it is the user's picture.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 18; ++x)
            EXPECT_EQ(own.pixel(x, y), user.pixel(x, y)) << x << "," << y;
    const QIcon icon = OwnAttachmentIcon();
    EXPECT_EQ(icon.pixmap(18, 18, QIcon::Normal).toImage(),
              icon.pixmap(18, 18, QIcon::Selected).toImage());
}

TEST(Pictures, ImageListIconsLookTheSameSelectedOrNot) {
    const auto list = MakeImageList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const QImage normal = list[i].pixmap(18, 18, QIcon::Normal).toImage();
        const QImage selected = list[i].pixmap(18, 18, QIcon::Selected).toImage();
        EXPECT_EQ(normal, selected) << i;
        EXPECT_EQ(normal.convertToFormat(QImage::Format_ARGB32),
                  DrawTreePicture(static_cast<int>(i)))
            << i;
    }
}

TEST(Pictures, GlyphBitmapsHoldANormalAndADisabledImageIn16Colours) {
    for (TGlyph glyph : {TGlyph::Connect, TGlyph::Disconnect, TGlyph::Stop, TGlyph::Resume}) {
        SCOPED_TRACE(static_cast<int>(glyph));
        const QImage bitmap = DrawGlyphBitmap(glyph);
        EXPECT_EQ(bitmap.size(), QSize(32, 16));
        EXPECT_EQ(bitmap.format(), QImage::Format_Indexed8);
        EXPECT_LE(bitmap.colorCount(), 16);
        const QImage normal = GlyphImage(bitmap, false);
        const QImage disabled = GlyphImage(bitmap, true);
        EXPECT_EQ(normal.size(), QSize(16, 16));
        // The bottom-left pixel's colour is transparent in both halves.
        EXPECT_EQ(qAlpha(normal.pixel(0, 15)), 0);
        EXPECT_EQ(qAlpha(disabled.pixel(0, 15)), 0);
        const QRgb key = bitmap.pixel(0, 15);
        EXPECT_EQ(CountPixels(normal, [&](QColor c) { return c.rgb() == key; }), 0);
        // The disabled look is grey on a white shadow: no black, unlike the normal one.
        const auto black = [](QColor c) { return c == QColor(0, 0, 0); };
        EXPECT_GT(CountPixels(normal, black), 4);
        EXPECT_EQ(CountPixels(disabled, black), 0);
        EXPECT_GT(CountPixels(disabled, [](QColor c) { return c == QColor(128, 128, 128); }), 4);
        EXPECT_GT(CountPixels(disabled, [](QColor c) { return c == QColor(255, 255, 255); }), 0);
    }
}

TEST(Pictures, GlyphsShowTheirShapes) {
    const auto at = [](TGlyph glyph, int x, int y) {
        return QColor::fromRgba(GlyphImage(DrawGlyphBitmap(glyph), false).pixel(x, y));
    };
    const QColor black(0, 0, 0);
    // Stop: a black square inside a frame, with space between them.
    EXPECT_EQ(at(TGlyph::Stop, 7, 7), black);
    EXPECT_EQ(at(TGlyph::Stop, 2, 7), black);
    EXPECT_NE(at(TGlyph::Stop, 4, 7), black);
    // Resume: a triangle pointing right, wide at its left and narrow at its tip.
    EXPECT_EQ(at(TGlyph::Resume, 5, 4), black);
    EXPECT_EQ(at(TGlyph::Resume, 11, 7), black);
    EXPECT_NE(at(TGlyph::Resume, 11, 4), black);
    EXPECT_EQ(at(TGlyph::Resume, 5, 11), black);
    // Connect: the plug touches the socket; Disconnect: a gap lies between them.
    const QImage connect = GlyphImage(DrawGlyphBitmap(TGlyph::Connect), false);
    const QImage disconnect = GlyphImage(DrawGlyphBitmap(TGlyph::Disconnect), false);
    const auto column = [](const QImage& image, int x) {
        int opaque = 0;
        for (int y = 0; y < 16; ++y)
            opaque += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        return opaque;
    };
    // Empty columns between the first and the last drawn one.
    const auto gaps = [&](const QImage& image) {
        int first = 16;
        int last = -1;
        for (int x = 0; x < 16; ++x) {
            if (column(image, x) > 0) {
                first = std::min(first, x);
                last = x;
            }
        }
        int empty = 0;
        for (int x = first; x <= last; ++x)
            empty += column(image, x) == 0 ? 1 : 0;
        return empty;
    };
    EXPECT_EQ(gaps(connect), 0);
    EXPECT_GT(gaps(disconnect), 0);
}

TEST(Pictures, GlyphIconHoldsBothImages) {
    const QIcon icon = GlyphIcon(TGlyph::Stop);
    const QImage bitmap = DrawGlyphBitmap(TGlyph::Stop);
    EXPECT_EQ(icon.pixmap(16, 16, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32),
              GlyphImage(bitmap, false));
    EXPECT_EQ(icon.pixmap(16, 16, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32),
              GlyphImage(bitmap, true));
}

TEST(Pictures, AboutPictureIs350By120InAtMost256Colours) {
    const QImage picture = DrawAboutPicture();
    EXPECT_EQ(picture.size(), QSize(350, 120));
    EXPECT_EQ(picture.format(), QImage::Format_Indexed8);
    EXPECT_LE(picture.colorCount(), 256);
    EXPECT_GT(picture.colorCount(), 16);
}

} // namespace
