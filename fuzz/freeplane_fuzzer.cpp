// Any bytes as a .mm file: the reader gives a map within the text bounds or an ImportError, never
// anything else.

#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "parsers/freeplane_parser.h"
#include "parsers/shared/import_error.h"
#include "within_bounds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const idealoom::MindMap map = idealoom::FreeplaneParser::parseNow(bytes, QStringLiteral("fuzz.mm"));
        if (map.sheets().size() != 1 || map.nodes().empty() || !withinTextBounds(map))
            __builtin_trap();
    } catch (const idealoom::ImportError&) {
    }
    return 0;
}
