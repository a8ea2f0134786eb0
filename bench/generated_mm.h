#pragma once

#include <QByteArray>
#include <algorithm>
#include <utility>
#include <vector>

namespace idealoom::bench_mm {

// A Freeplane file of `count` nodes, four children per node, each with the attributes a real map
// carries (ids, times, a font, an icon, some with a note and an arrow link).
inline QByteArray generatedMm(int count) {
    QByteArray xml = "<map version=\"freeplane 1.9.13\">\n";
    const auto childrenOf = [](int i) { return std::pair{4 * i + 1, 4 * i + 4}; };
    // Pre-order over the implicit 4-ary tree, written iteratively.
    std::vector<std::pair<int, bool>> stack{{0, false}};
    while (!stack.empty()) {
        auto [i, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            xml += "</node>\n";
            continue;
        }
        xml += "<node TEXT=\"Idea number " + QByteArray::number(i) + " with some words\" ID=\"ID_" +
               QByteArray::number(i) + "\" CREATED=\"1700000000000\" MODIFIED=\"1700000000" +
               QByteArray::number(i % 1000) + "\">";
        xml += "<font NAME=\"SansSerif\" SIZE=\"12\"/><icon BUILTIN=\"idea\"/>";
        if (i % 5 == 0)
            xml += "<richcontent TYPE=\"NOTE\"><html><body><p>Note of <b>" + QByteArray::number(i) +
                   "</b></p></body></html></richcontent>";
        if (i % 50 == 1)
            xml += "<arrowlink DESTINATION=\"ID_" + QByteArray::number(i / 2) + "\"/>";
        stack.push_back({i, true});
        const auto [first, last] = childrenOf(i);
        for (int c = std::min(last, count - 1); c >= first; --c) stack.push_back({c, false});
    }
    xml += "</map>\n";
    return xml;
}

}  // namespace idealoom::bench_mm
