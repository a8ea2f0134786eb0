/*
 * Renders a map as one HTML page with its style sheet inline. exportMap passes the map to page,
 * which writes the head, walks the export tree into nested lists and ends with a footer. Map text
 * reaches the page through pageText, and link targets are made clickable only after isSafeHref
 * accepts their scheme.
 */
#include "features/export/html_exporter.h"

#include <QRegularExpression>

#include "core/util/bidi_isolation.h"
#include "core/util/rich_html.h"
#include "features/export/export_tree.h"
#include "features/export/html_plain_text.h"
#include "features/export/product_website.h"

namespace idealoom {
namespace {

// Colours are used through the variables at the top, so the dark scheme only has to redefine
// those. The last item's vertical line ends at 16px, where its horizontal connector starts, and
// pre-wrap keeps the line breaks of plain-text notes.
const char* const styleSheetLines[] = {
    ":root { --bg:#fff; --fg:#14161a; --muted:#5b6472; --line:#e3e7ee; --accent:#2f6feb; --note:#f7f9fc; }",
    "@media (prefers-color-scheme: dark) {",
    "  :root { --bg:#0f1216; --fg:#e8ebf0; --muted:#9aa4b2; --line:#262c35; --accent:#5b8cff; --note:#161b22; }",
    "}",
    "* { box-sizing:border-box; }",
    "body { margin:0; padding:32px 20px 64px; background:var(--bg); color:var(--fg);",
    "       font:16px/1.6 system-ui,-apple-system,\"Segoe UI\",Roboto,Helvetica,Arial,sans-serif; }",
    "main { max-width:820px; margin:0 auto; }",
    "h1 { font-size:1.9rem; line-height:1.25; margin:0 0 28px; letter-spacing:-0.02em; }",
    "ul { list-style:none; margin:0; padding-left:22px; }",
    "/* The connector lines are what make a nested list read as a *map* rather than an outline. */",
    "li { position:relative; padding:3px 0 3px 16px; }",
    "li::before { content:\"\"; position:absolute; left:0; top:0; bottom:0; border-left:1px solid var(--line); }",
    "li:last-child::before { bottom:auto; height:16px; }",
    "li::after { content:\"\"; position:absolute; left:0; top:16px; width:10px; border-top:1px solid var(--line); }",
    ".node { font-weight:500; }",
    ".note { margin:6px 0 8px; padding:10px 12px; background:var(--note); border:1px solid var(--line);",
    "        border-radius:8px; color:var(--muted); font-size:0.92rem; white-space:pre-wrap; }",
    "a { color:var(--accent); }",
    "footer { max-width:820px; margin:48px auto 0; padding-top:16px; border-top:1px solid var(--line);",
    "         color:var(--muted); font-size:0.85rem; }",
    "footer a { color:var(--muted); }",
};

// What the page shows of a map's text: escaped, and with its bidirectional controls kept to it.
QString pageText(const QString& text) {
    // Escaping comes last, so it also covers whatever the isolation step adds.
    return escape(isolateBidiControls(text));
}

// Links come from imported files and model replies, so a script link must never become live.
QString nodeContent(const MindMapNode& node) {
    const QString label = pageText(exportLabel(node));
    const auto link = usableLink(node);
    if (!link)
        return label;
    if (!HtmlExporter::isSafeHref(*link))
        return label + QStringLiteral(" (") + pageText(*link) + QStringLiteral(")");
    // The target is escaped but not isolated, since characters added to it would become part of
    // the address.
    return QStringLiteral("<a href=\"") + escape(*link) + QStringLiteral("\">") + label + QStringLiteral("</a>");
}

}  // namespace

bool HtmlExporter::isSafeHref(const QString& link) {
    // Browsers drop surrounding white space before they read the scheme, so the check does too.
    static const QRegularExpression allowed(QStringLiteral("^(https?|mailto):"),
                                            QRegularExpression::CaseInsensitiveOption);
    return allowed.match(link.trimmed()).hasMatch();
}

QString HtmlExporter::page(const MindMap& map) {
    QString out;
    const auto line = [&out](const QString& text) {
        out += text;
        out += u'\n';
    };
    // Prepared once for both the page title and the heading, so the two cannot differ.
    const QString title = pageText(map.title());
    line(QStringLiteral("<!DOCTYPE html>"));
    line(QStringLiteral("<html lang=\"en\">"));
    line(QStringLiteral("<head>"));
    line(QStringLiteral("<meta charset=\"utf-8\">"));
    line(QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"));
    line(QStringLiteral("<title>") + title + QStringLiteral("</title>"));
    line(QStringLiteral("<style>"));
    for (const char* styleLine : styleSheetLines)
        line(QString::fromUtf8(styleLine));
    line(QStringLiteral("</style>"));
    line(QStringLiteral("</head>"));
    line(QStringLiteral("<body>"));
    line(QStringLiteral("<main>"));
    line(QStringLiteral("<h1>") + title + QStringLiteral("</h1>"));
    line(QStringLiteral("<ul>"));
    // The temporary tree lives until the whole call ends, so the item references in both callbacks
    // stay valid. A root R with one leaf C gives: open R's item, open a list, open and close C's
    // item, close the list, close R's item.
    walkExportTree(
        buildExportTree(map),
        [&line](const ExportTreeNode& item, int) {
            line(QStringLiteral("<li><span class=\"node\">") + nodeContent(item.node) + QStringLiteral("</span>"));
            // The note is reduced to plain text and then escaped, so its stored markup does not
            // reach the page; a note with no text left gets no box.
            const QString note = htmlToPlainText(item.node.noteHtml());
            if (!note.isEmpty())
                line(QStringLiteral("<div class=\"note\">") + pageText(note) + QStringLiteral("</div>"));
            if (!item.children.empty())
                line(QStringLiteral("<ul>"));
        },
        [&line](const ExportTreeNode& item, int) {
            // Has to test the same condition as the enter callback, or the list tags would no
            // longer pair up.
            if (!item.children.empty())
                line(QStringLiteral("</ul>"));
            line(QStringLiteral("</li>"));
        });
    line(QStringLiteral("</ul>"));
    line(QStringLiteral("</main>"));
    line(QStringLiteral("<footer>"));
    const QString website = QString::fromLatin1(productWebsite);
    line(QStringLiteral("  ") + escape(QStringLiteral("Made with Idealoom")) + QStringLiteral(" — <a href=\"") +
         website + QStringLiteral("\">") + escape(website) + QStringLiteral("</a>"));
    line(QStringLiteral("</footer>"));
    line(QStringLiteral("</body>"));
    line(QStringLiteral("</html>"));
    return out;
}

// The map is taken by value, so the coroutine owns it. Nothing here suspends: the page is built in
// one go on the calling thread, and UTF-8 matches the charset the page declares.
QCoro::Task<QByteArray> HtmlExporter::exportMap(MindMap map) const { co_return page(map).toUtf8(); }

}  // namespace idealoom
