#pragma once

// What the editor offers the map screen: the panels that edit one node.
// - StylePanel (named and custom style), NodePropertiesSheet (text, note, details, AI origin),
//   IconPickerDialog;
// - InlineStyleEditor with its InlineStyleController, the rich-text field of the edit dialogs;
// - DetailHoverCard, the preview of a node's details under the pointer.
// The commands these panels push live below the features, in document/commands/.

#include "features/editor/detail_hover_card.h"
#include "features/editor/icon_picker_dialog.h"
#include "features/editor/inline_style_controller.h"
#include "features/editor/inline_style_editor.h"
#include "features/editor/node_properties_sheet.h"
#include "features/editor/style_panel.h"
