/*
 * Lets tests write rich text runs in a short notation and prints documents back in it when a
 * comparison fails. run and flags build the values, describe does the reverse, and googletest
 * picks up the PrintTo overloads by argument-dependent lookup, which is why the one for QString
 * stands outside the namespace.
 */
#pragma once

#include "core/util/rich_document.h"

#include <QString>
#include <ostream>
#include <string>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace idealoom {

// Short notation for test rows and failure messages: each run as [flags]"text" with the flags
// b, i, u, s and m (background); an embedded object as {embed}.
inline RichAttributes flags(const char* letters) {
    RichAttributes attributes;
    for (const char* c = letters; *c; ++c) {
        // Letters may come in any order; one without a case here is skipped silently, so a typing
        // error in a row gives a run with fewer styles.
        switch (*c) {
        case 'b': attributes.bold = true; break;
        case 'i': attributes.italic = true; break;
        case 'u': attributes.underline = true; break;
        case 's': attributes.strike = true; break;
        // Must equal the colour htmlToDelta gives to a mark element, or the rows that expect m
        // would not match.
        case 'm': attributes.background = QStringLiteral("#FFF176"); break;
        }
    }
    return attributes;
}

inline RichOp run(const char* text, const char* letters = "") {
    return RichOp::insert(QString::fromUtf8(text), flags(letters));
}

inline std::string describe(const RichDocument& document) {
    std::string out;
    for (const RichOp& op : document.ops) {
        if (op.embedded) {
            out += "{embed}";
            continue;
        }
        const RichAttributes& a = op.attributes;
        std::string letters = std::string(a.bold ? "b" : "") + (a.italic ? "i" : "") + (a.underline ? "u" : "") +
                              (a.strike ? "s" : "") + (a.background.isEmpty() ? "" : "m");
        // Another colour than that of flags is spelled out, for example m(#00FF00), since two
        // documents may differ in nothing else.
        if (!a.background.isEmpty() && a.background != u"#FFF176")
            letters += "(" + a.background.toStdString() + ")";
        if (!letters.empty())
            out += "[" + letters + "]";
        QString text = op.text;
        text.replace(u'\n', QStringLiteral("\\n"));
        out += "\"" + text.toStdString() + "\"";
    }
    return out;
}

inline void PrintTo(const RichDocument& document, std::ostream* os) { *os << describe(document); }

}  // namespace idealoom
