#include "widgets/math/math_font.h"

// The math font comes from the build's data folder, before any test asks for it.
namespace {
const bool mathFontFolderSet = (idealoom::math::MathFont::setSearchFolder(IDEALOOM_TEST_DATA_DIR "/fonts"), true);
}
