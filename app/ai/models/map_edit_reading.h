#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "ai/models/map_edit.h"
#include "core/logging/logger.h"

// Pieces shared by the readers of model replies inside this folder.
namespace idealoom::map_edit_internal {

// Every "[edits]" line goes through here, so that tests see the debug lines too.
void editsLog(LogLevel level, const QString& message);
using EditsLogObserver = std::function<void(LogLevel, const QString&)>;
void setEditsLogObserver(EditsLogObserver observer);

// One JSON text decoded, or none with nlohmann's message for what is wrong with it. Never throws.
std::optional<nlohmann::ordered_json> decodeJson(const QString& text, QString& error);
std::optional<nlohmann::ordered_json> decodeUtf8Json(std::string_view utf8, QString& error);

// MapEdit::fromJson without exceptions: none with the message, and whether the failure was a
// value that is not text (else an unknown action).
std::optional<MapEdit> readMapEdit(const nlohmann::ordered_json& json, QString& error, bool& typeError);

// One candidate text read as an edit list: the decoding step of the baseline parse, with its log
// lines; one bad element voids the whole candidate.
std::optional<MapEditList> tryDecodeEdits(const QString& candidate);
// The outcome of this thread's last tryDecodeEdits again, its lines logged again, without decoding.
std::optional<MapEditList> replayLastCandidate();

// The end of the balanced run of `open`/`close` that starts at `start` (which holds `open`),
// counted outside JSON strings; none when it never closes.
std::optional<qsizetype> closingOutsideStrings(const QString& text, qsizetype start, QChar open, QChar close);

}  // namespace idealoom::map_edit_internal
