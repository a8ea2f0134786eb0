#pragma once

#include <QString>
#include <ostream>

#include "ai/models/ai_settings.h"

// Readable failure output for the AI tests' values.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace idealoom {
inline void PrintTo(const StaleLoadedModel& model, std::ostream* os) { *os << model.toString().toStdString(); }
}  // namespace idealoom
