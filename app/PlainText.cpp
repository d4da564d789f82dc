// Server text in widgets: tooltips that never interpret markup.
#include "app/PlainText.h"

#include "base/Utf8.h"

#include <QTextDocument>

namespace vantrel {

QString MarkInvisibleFormatting(const QString& text) {
    bool any = false;
    // Whole code points are tested, so a character stored as a surrogate pair is looked up as one
    // value and not as two halves.
    const QList<uint> codePoints = text.toUcs4();
    for (const uint codePoint : codePoints)
        any = any || IsInvisibleFormatting(codePoint);
    if (!any)
        return text;
    QString marked;
    for (const uint codePoint : codePoints) {
        if (IsInvisibleFormatting(codePoint)) {
            marked += QString::fromStdString(CodePointEscape(codePoint));
        } else {
            const char32_t single = codePoint;
            marked += QString::fromUcs4(&single, 1);
        }
    }
    return marked;
}

QString PlainToolTip(const QString& shown) {
    // Marking comes first: the marks hold no HTML characters, so they pass the escaping unchanged,
    // and the rich-text test sees the text that is shown.
    const QString text = MarkInvisibleFormatting(shown);
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace vantrel
