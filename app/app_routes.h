#pragma once

namespace idealoom {

// Fills routes() with the program's screens. Safe to call again.
void installAppRoutes();

}  // namespace idealoom
