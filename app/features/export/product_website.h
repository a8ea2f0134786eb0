#pragma once

namespace idealoom {

// The address both export footers point at.
inline constexpr char productWebsite[] = "https://idealoom.app";

}  // namespace idealoom
