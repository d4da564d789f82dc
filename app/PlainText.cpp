// Server text in widgets: tooltips that never interpret markup.
#include "app/PlainText.h"

#include <QTextDocument>

namespace vantrel {

QString PlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace vantrel
