#pragma once

// What the templates feature offers the library: TemplatePicker::show(context), the "Start from a
// template" dialog, and kStarterTemplates, the ready-made maps it offers.

#include "features/templates/starter_templates.h"
#include "features/templates/template_picker.h"
