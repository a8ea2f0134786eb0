#pragma once

#include <QString>

namespace idealoom {

// A text as written (a node's, or a model's reply), whatever bidirectional controls it holds: each
// embedding, override, isolate and mark stands in an isolate of its own, where it orders nothing but
// itself. So "file", a right-to-left override and "gpj.exe" reads as stored, not as "fileexe.jpg",
// and no control reaches past its text into the page around it. The characters themselves stay.
// Isolating each character on its own, it may be applied to the parts of a text one by one.
QString isolateBidiControls(const QString& text);

}  // namespace idealoom
