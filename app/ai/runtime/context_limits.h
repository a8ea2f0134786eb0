#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

// What was learned about one model's context window at one endpoint, in tokens.
struct ContextLimit {
    // The largest length seen to work.
    std::optional<std::int64_t> proven;
    // The largest length that may still be tried: one step below a length that failed to load.
    std::optional<std::int64_t> ceiling;
    // The largest length expected to fit in GPU memory without spilling.
    std::optional<std::int64_t> affordable;

    ContextLimit copyWith(std::optional<std::int64_t> proven = std::nullopt,
                          std::optional<std::int64_t> ceiling = std::nullopt,
                          std::optional<std::int64_t> affordable = std::nullopt, bool clearCeiling = false) const;
    // "proven", "ceiling" and "affordable", each only when known.
    QJsonObject toJson() const;
    // For the log: "ContextLimit(proven: 8192, ceiling: null, affordable: null)".
    QString toString() const;

    bool operator==(const ContextLimit&) const = default;
};

using ContextLimitTable = std::map<QString, ContextLimit>;

// "<provider>|<native root, lower case>|<model>": one model reached through two endpoints has
// two entries; the model id keeps its case.
QString contextLimitKey(const QString& baseUrl, const QString& model, const QString& providerId);

// The working table and its update rules, in steps of 4096 tokens. Every change builds a new
// table and hands it to the persist callback.
class ContextLimits {
public:
    static constexpr std::int64_t step = 4096;
    using Persist = std::function<QCoro::Task<void>(ContextLimitTable)>;

    explicit ContextLimits(Persist persist);

    const ContextLimitTable& table() const { return table_; }
    std::optional<ContextLimit> limitFor(const QString& key) const;

    // n worked: raises proven, and a stored ceiling or affordable size below n, to n.
    QCoro::Task<void> noteProven(QString key, std::int64_t n);
    // n failed to load: the ceiling drops to one step below n (never under one step).
    QCoro::Task<void> noteFailed(QString key, std::int64_t n);
    // n spilled out of GPU memory: the affordable size drops to the given one, else one step below n.
    QCoro::Task<void> noteSpilled(QString key, std::int64_t n, std::optional<std::int64_t> affordable);
    // One attempt above a learned ceiling per key and run: clears the ceiling in memory only.
    bool allowReprobe(const QString& key);
    void replaceAll(ContextLimitTable table);

    // Until the stored table is adopted, every rule is also kept in a journal; adopting puts the
    // stored table in place with the journal applied to it, so nothing learned meanwhile is lost.
    // True when a rule changed something that is not stored yet.
    bool adoptStored(ContextLimitTable stored);
    bool hasAdoptedStored() const { return adopted_; }

private:
    using Rule = std::function<bool(ContextLimitTable&)>;
    // Applies the rule to a copy; on a change the copy takes the table's place and the rule is
    // journalled. True on a change.
    bool apply(const Rule& rule, bool persisted);

    ContextLimitTable table_;
    Persist persist_;
    QSet<QString> reprobed_;
    struct Noted {
        Rule rule;
        bool persisted;
    };
    std::vector<Noted> journal_;
    bool adopted_ = false;
};

// The learned limits of this run, stored in the settings as `ai_context_limits`. The stored table
// loads in the background; rules noted before it arrives are applied to it when it does, and
// nothing is written until then, so a write never drops stored entries.
class ContextLimitsNotifier : public platform::StateHolder<ContextLimitTable> {
public:
    ContextLimitsNotifier();

    QCoro::Task<void> noteProven(QString key, std::int64_t n);
    QCoro::Task<void> noteSpilled(QString key, std::int64_t n, std::optional<std::int64_t> affordable);
    QCoro::Task<void> noteFailed(QString key, std::int64_t n);
    bool allowReprobe(const QString& key);
    std::optional<ContextLimit> limitFor(const QString& key) const;

    ContextLimits& limits() { return *limits_; }
    bool isLoaded() const { return limits_->hasAdoptedStored(); }

private:
    QCoro::Task<void> load();
    QCoro::Task<void> persist(ContextLimitTable table);
    QCoro::Task<void> write();

    std::unique_ptr<ContextLimits> limits_;
    // What the next write stores: the state at the time the write takes its turn.
    std::shared_ptr<ContextLimitTable> latest_ = std::make_shared<ContextLimitTable>();
};

inline const platform::Provider<ContextLimitsNotifier> contextLimitsProvider{
    [] { return std::make_unique<ContextLimitsNotifier>(); }};

}  // namespace idealoom
