// The one source of the libraries that exist only to build a precompiled header (or that have no
// sources of their own yet).
