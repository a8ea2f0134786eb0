/*
 * Chooses the engine for a model name and reduces text that may hold HTML to plain words. The
 * cleaning runs in a fixed order: tags go first, then entities are decoded, then whitespace is
 * collapsed.
 */
#include "features/embeddings/embedding_core.h"

#include <QRegularExpression>

#include "features/embeddings/local_hash_engine.h"
#include "features/embeddings/onnx_embedding_engine.h"

namespace idealoom {

std::unique_ptr<EmbeddingEngine> createEmbeddingEngine(const QString& modelName) {
    if (modelName == QLatin1String(kOnnxEmbeddingModel))
        return std::make_unique<OnnxEmbeddingEngine>();
    return std::make_unique<LocalHashEngine>();
}

// Unicode whitespace (no-break and em spaces included), as a script engine's "\s" reads it.
QString normalizeWhitespace(const QString& text) { return text.simplified(); }

QString stripHtml(const QString& html) {
    if (html.isEmpty())
        return QString();
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>|</p>|</div>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    QString out = html;
    // Every replacement leaves a space, so "one<br>two" becomes "one two" and not "onetwo";
    // surplus spaces are collapsed at the end. Tags go before entities are decoded, so "&lt;b&gt;"
    // survives as the text "<b>".
    out.replace(breaks, QStringLiteral(" "));
    out.replace(tags, QStringLiteral(" "));
    // "&amp;" first, so an escaped entity ends decoded too.
    out.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    // For example "&amp;lt;" becomes "&lt;" here and "<" on the next line.
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&quot;"), QLatin1String("\""));
    return normalizeWhitespace(out);
}

QString canonicalQueryText(const QString& text) { return normalizeWhitespace(stripHtml(text)); }

}  // namespace idealoom
