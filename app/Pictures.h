// The window's pictures, drawn by our code: image list, button glyphs, About picture.
#pragma once

#include "model/SnapshotTree.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <array>

namespace vantrel {

/// Side of every image list picture.
inline constexpr int TreePictureSize = 18;

/// Draws image list picture `index` (0 to TreePicture::Count - 1, as TreePicture in
/// model/SnapshotTree.h numbers them): 18 x 18, transparent where nothing is drawn.
QImage DrawTreePicture(int index);

/// The image list: the pictures as icons whose normal and selected modes look the same.
std::array<QIcon, TreePicture::Count> MakeImageList();

/// The picture of the monitor's own attachments: the user's with a green mark, so they stand
/// apart from every other attachment of the same user. Not in the image list, whose indices the
/// tree's description numbers.
QImage DrawOwnAttachmentPicture();
QIcon OwnAttachmentIcon();

/// The four button glyphs.
enum class TGlyph { Connect, Disconnect, Stop, Resume };

/// Side of one glyph image.
inline constexpr int GlyphSize = 16;

/// The stored glyph bitmap: the normal image and the disabled image side by side (32 x 16),
/// 16 colours; the colour of the bottom-left pixel stands for transparency.
QImage DrawGlyphBitmap(TGlyph glyph);

/// One half of a glyph bitmap with the bottom-left pixel's colour made transparent.
QImage GlyphImage(const QImage& bitmap, bool disabled);

/// The button's icon: the normal image and, for the disabled button, the disabled one.
QIcon GlyphIcon(TGlyph glyph);

/// The About box's picture: 350 x 120 with at most 256 colours.
QImage DrawAboutPicture();

} // namespace vantrel
