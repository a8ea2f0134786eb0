#pragma once

#include <QChar>
#include <QFont>
#include <QString>

namespace idealoom::platform {

// Adds every font file of `folder` (data/fonts) to the application; returns how many loaded.
int loadBundledFonts(const QString& folder);

// The Material Icons font at a pixel size, for glyph labels.
QFont iconFont(int pixelSize);

// Material Icons code points used across the program.
namespace icons {
inline constexpr char16_t lock = 0xe897;
inline constexpr char16_t info = 0xe88e;
inline constexpr char16_t visibility = 0xe8f4;
inline constexpr char16_t visibilityOff = 0xe8f5;
inline constexpr char16_t attachFile = 0xe226;
inline constexpr char16_t warning = 0xe002;
inline constexpr char16_t folderOpen = 0xe2c8;
inline constexpr char16_t add = 0xe145;
inline constexpr char16_t moreVert = 0xe5d4;
inline constexpr char16_t upload = 0xf09b;
inline constexpr char16_t dashboard = 0xe871;
inline constexpr char16_t settings = 0xe8b8;
inline constexpr char16_t chat = 0xe0b7;
inline constexpr char16_t accountTree = 0xe97a;
}  // namespace icons

}  // namespace idealoom::platform
