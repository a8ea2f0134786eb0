/*
 * Supplies what a painting test starts from and the check it ends with: a node, a colour scheme, a
 * filled image, and a scan that tells whether painting changed any pixel. The image and the scan
 * have to be given the same background, or an untouched image already counts as painted.
 */
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <functional>

#include "core/models/mind_map_node.h"
#include "document/layout/layout_fixture.h"
#include "platform/theme/color_scheme.h"

// Shared builders for painting cases: one node with what a case changes, the program's schemes,
// and blank images to paint into.
namespace idealoom::paint_samples {

// The change runs last, after a root's parent is cleared, so a callback that sets parentId decides
// the outcome.
inline MindMapNode node(const std::function<void(MindMapNode::Fields&)>& change, bool root = false) {
    MindMapNode::Fields f = layout_samples::node({.id = "n1", .parent = QStringLiteral("root")}).fields();
    if (root)
        f.parentId.reset();
    change(f);
    return MindMapNode(std::move(f));
}

inline NodeStyle style(NodeStyle::Fields fields) { return NodeStyle(std::move(fields)); }

inline const platform::ColorScheme& lightScheme() {
    // Built on the first call and kept until the program ends, so painters may hold the returned
    // reference.
    static const auto scheme =
        platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor), platform::Brightness::light);
    return scheme;
}

inline const platform::ColorScheme& darkScheme() {
    static const auto scheme =
        platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor), platform::Brightness::dark);
    return scheme;
}

inline QImage blankImage(int width, int height, QColor background = Qt::white) {
    // An opaque background reads back exactly from this format; a translucent one may be rounded
    // in premultiplying and then differ in isBlank.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    return image;
}

inline bool isBlank(const QImage& image, QColor background = Qt::white) {
    const QRgb bg = background.rgba();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != bg)
                return false;
        }
    }
    return true;
}

}  // namespace idealoom::paint_samples
