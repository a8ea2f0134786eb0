#pragma once

#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

// Why a write failed, as a notice says it: "the disk is full" for every kind of full disk (no
// space, a quota, a file-size limit), whether SQLite or a file write met it; else the failure's
// own text.
QString writeFailureReason(std::exception_ptr failure);

// "<what>: <why>", as in "Could not create the map “Plans”: the disk is full".
QString writeFailureText(const QString& what, std::exception_ptr failure);

// A failed write that no screen is there to report (a chat reply stored after its screen closed, a
// display setting): the root view shows it as a notice until dismissed, then takes it back.
using WriteFailureNotice = platform::StateHolder<std::optional<QString>>;

inline const platform::Provider<WriteFailureNotice> writeFailureNoticeProvider{
    [] { return std::make_unique<WriteFailureNotice>(std::nullopt); }};

// Logs `logMessage` with the failure as an error entry and hands writeFailureText(what, failure)
// to writeFailureNoticeProvider (of `scope`, the program's by default).
void reportWriteFailure(const QString& logMessage, const QString& what, std::exception_ptr failure);
void reportWriteFailure(platform::StateScope& scope, const QString& logMessage, const QString& what,
                        std::exception_ptr failure);

}  // namespace idealoom
