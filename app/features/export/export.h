#pragma once

// What the export feature offers the library: ExportDialog::show(context, mapId), the "Export map"
// dialog that writes a stored map as an HTML page or a Markdown outline.

#include "features/export/export_dialog.h"
