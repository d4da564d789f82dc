// Server text in widgets: shown as the characters it holds, never read as markup.
#pragma once

#include <QString>

namespace vantrel {

/// A tooltip that shows `text` literally. Qt reads a tooltip as rich text whenever
/// Qt::mightBeRichText says it could be; such text is escaped and kept in one preformatted
/// paragraph, so its characters and line breaks show as they are. Other text is left alone,
/// but for the characters that change how text reads without showing themselves (see
/// IsInvisibleFormatting), which are marked as \u{XXXX}.
QString PlainToolTip(const QString& text);

/// `text` with the characters of IsInvisibleFormatting (direction, zero width, separators)
/// written as \u{XXXX}, so server text cannot reverse or hide what is around it.
QString MarkInvisibleFormatting(const QString& text);

} // namespace vantrel
