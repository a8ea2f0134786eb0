#pragma once

#include <QByteArray>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace idealoom::testing {

// A Freeplane file of `count` nodes, four children to a node, large enough at a few thousand
// nodes that its save takes several slices. `opening(i)` gives node i's start tag and what it
// holds besides its children.
inline QByteArray fourChildrenMm(int count, const std::function<QByteArray(int)>& opening) {
    QByteArray xml = "<map version=\"freeplane 1.9.13\">\n";
    std::vector<std::pair<int, bool>> stack{{0, false}};
    while (!stack.empty()) {
        const auto [i, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            xml += "</node>\n";
            continue;
        }
        xml += opening(i);
        stack.push_back({i, true});
        for (int c = std::min(4 * i + 4, count - 1); c >= 4 * i + 1; --c) stack.push_back({c, false});
    }
    return xml + "</map>\n";
}

// A node's start tag with this text and the id "ID_<i>".
inline QByteArray mmNodeTag(const QByteArray& text, int i) {
    return "<node TEXT=\"" + text + "\" ID=\"ID_" + QByteArray::number(i) + "\">";
}

}  // namespace idealoom::testing
