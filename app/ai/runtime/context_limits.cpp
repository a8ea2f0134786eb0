/*
 * Learns, for each model at an endpoint, which context lengths worked, failed to load or spilled,
 * and keeps the result in the settings. Small rule functions edit a table and report whether
 * anything changed; ContextLimits runs them on a copy, logs the change and hands the new table to
 * its persist callback. The notifier supplies that callback: it publishes the table as its state
 * and, once the stored table has been read, writes it. Until then applied rules wait in a journal
 * and are replayed over the stored entries, so a rule must depend only on the table it is given
 * and its captured values.
 */
#include "ai/runtime/context_limits.h"

#include <QJsonValue>
#include <QPointer>
#include <cmath>

#include "ai/runtime/local_runtime_client.h"
#include "core/logging/logger.h"
#include "core/storage/app_settings_file.h"
#include "platform/async/detached.h"

namespace idealoom {
namespace {

const QString kSettingsKey = QStringLiteral("ai_context_limits");

QString text(std::optional<std::int64_t> value) { return value ? QString::number(*value) : QStringLiteral("null"); }

ContextLimit entryOf(const ContextLimitTable& table, const QString& key) {
    const auto it = table.find(key);
    return it == table.end() ? ContextLimit{} : it->second;
}

// The three sizes move independently: with proven 16384 and ceiling 8192, a success at 12288
// leaves proven alone and lifts the ceiling to 12288. A size that is not known stays unknown.
bool provenRule(ContextLimitTable& table, const QString& key, std::int64_t n) {
    const ContextLimit entry = entryOf(table, key);
    // A large enough proven length is no reason to stop by itself, since a later failure may have
    // put the ceiling below n.
    if (entry.proven.value_or(0) >= n && (!entry.ceiling || *entry.ceiling >= n) && (!entry.affordable || *entry.affordable >= n))
        return false;
    ContextLimit next = entry;
    if (entry.proven.value_or(0) < n)
        next.proven = n;
    if (entry.ceiling && *entry.ceiling < n)
        next.ceiling = n;
    if (entry.affordable && *entry.affordable < n)
        next.affordable = n;
    table[key] = next;
    return true;
}

std::optional<std::int64_t> failedRule(ContextLimitTable& table, const QString& key, std::int64_t n) {
    const ContextLimit entry = entryOf(table, key);
    // The floor keeps the result usable: a failure at 12288 gives 8192, while one at 4096 would
    // give 0 and is held at 4096.
    const std::int64_t candidate = std::max(n - ContextLimits::step, ContextLimits::step);
    // Failures only ever lower the ceiling. With a ceiling of 8192, a failure at 16384 yields
    // 12288, which says nothing new and must not raise it.
    if (entry.ceiling && candidate >= *entry.ceiling)
        return std::nullopt;
    table[key] = entry.copyWith(std::nullopt, candidate);
    return candidate;
}

std::optional<std::int64_t> spilledRule(ContextLimitTable& table, const QString& key, std::int64_t n,
                                        std::optional<std::int64_t> affordable) {
    const ContextLimit entry = entryOf(table, key);
    // A given size is held to the same floor of one step, so a measured 1000 becomes 4096.
    const std::int64_t candidate = std::max(affordable.value_or(n - ContextLimits::step), ContextLimits::step);
    if (entry.affordable && candidate >= *entry.affordable)
        return std::nullopt;
    table[key] = entry.copyWith(std::nullopt, std::nullopt, candidate);
    return candidate;
}

// Reports a change only when there was a ceiling, so a key without one causes no journal entry.
// The proven and affordable sizes stay.
bool clearCeilingRule(ContextLimitTable& table, const QString& key) {
    const auto it = table.find(key);
    if (it == table.end() || !it->second.ceiling)
        return false;
    // An empty argument means "keep" to copyWith, so clearing needs the separate flag.
    it->second = it->second.copyWith(std::nullopt, std::nullopt, std::nullopt, true);
    return true;
}

// An integer member, none when absent or null; throws on anything else.
std::optional<std::int64_t> storedInteger(const QJsonObject& entry, const char* name) {
    const QJsonValue value = entry.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const double number = value.toDouble();
    if (!value.isDouble() || number != std::floor(number))
        throw std::invalid_argument(name);
    return static_cast<std::int64_t>(number);
}

ContextLimitTable tableFrom(const QJsonObject& stored) {
    ContextLimitTable table;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject entry = it.value().toObject();
        ContextLimit limit;
        try {
            limit = {storedInteger(entry, "proven"), storedInteger(entry, "ceiling"), storedInteger(entry, "affordable")};
        } catch (const std::invalid_argument&) {
            // One damaged entry costs only itself; the others still count.
            logWarn(QStringLiteral("[fit] ignoring the damaged context limit of ") + it.key());
            continue;
        }
        // Only the ceiling goes; what was proven or affordable still counts. Dropping it does not
        // start a write by itself, so the stored member stays until the next one.
        if (it.key().startsWith(QLatin1String("ollama|")) && limit.ceiling) {
            log(QStringLiteral("[fit] dropping the stale Ollama ceiling %1 on %2").arg(*limit.ceiling).arg(it.key()));
            limit.ceiling.reset();
        }
        table[it.key()] = limit;
    }
    return table;
}

QJsonObject jsonOf(const ContextLimitTable& table) {
    QJsonObject object;
    for (const auto& [key, limit] : table)
        object.insert(key, limit.toJson());
    return object;
}

}  // namespace

// An empty argument keeps the present value. clearCeiling is applied last and wins even over a
// ceiling passed in the same call.
ContextLimit ContextLimit::copyWith(std::optional<std::int64_t> nextProven, std::optional<std::int64_t> nextCeiling,
                                    std::optional<std::int64_t> nextAffordable, bool clearCeiling) const {
    ContextLimit next{nextProven ? nextProven : proven, nextCeiling ? nextCeiling : ceiling,
                      nextAffordable ? nextAffordable : affordable};
    if (clearCeiling)
        next.ceiling.reset();
    return next;
}

QJsonObject ContextLimit::toJson() const {
    QJsonObject object;
    // The casts pick the qint64 overload of QJsonValue, as std::int64_t is a different type on
    // some platforms and would be ambiguous.
    if (proven)
        object.insert(QStringLiteral("proven"), static_cast<qint64>(*proven));
    if (ceiling)
        object.insert(QStringLiteral("ceiling"), static_cast<qint64>(*ceiling));
    if (affordable)
        object.insert(QStringLiteral("affordable"), static_cast<qint64>(*affordable));
    return object;
}

QString ContextLimit::toString() const {
    return QStringLiteral("ContextLimit(proven: %1, ceiling: %2, affordable: %3)")
        .arg(text(proven), text(ceiling), text(affordable));
}

// Stored entries are found by this exact text, so a change to the order or normalization orphans
// them. tableFrom also relies on the provider id coming first when it looks for the Ollama prefix.
QString contextLimitKey(const QString& baseUrl, const QString& model, const QString& providerId) {
    return providerId + QLatin1Char('|') + stripV1Suffix(baseUrl.trimmed()).toLower() + QLatin1Char('|') +
           model.trimmed();
}

ContextLimits::ContextLimits(Persist persist) : persist_(std::move(persist)) {}

std::optional<ContextLimit> ContextLimits::limitFor(const QString& key) const {
    const auto it = table_.find(key);
    if (it == table_.end())
        return std::nullopt;
    return it->second;
}

// The rule works on a copy, so one that reports no change leaves the table untouched. The
// persisted flag starts no write here; it tells adoptStored whether replaying this rule calls for
// one.
bool ContextLimits::apply(const Rule& rule, bool persisted) {
    ContextLimitTable next = table_;
    if (!rule(next))
        return false;
    table_ = std::move(next);
    if (!adopted_)
        journal_.push_back({rule, persisted});
    return true;
}

// Key and number are taken by value because the coroutine may outlive the caller's variables. The
// table is updated before the wait, so limitFor sees the new value while the write is still
// pending.
QCoro::Task<void> ContextLimits::noteProven(QString key, std::int64_t n) {
    if (!apply([key, n](ContextLimitTable& t) { return provenRule(t, key, n); }, true))
        co_return;
    log(QStringLiteral("[fit] proven %1 at %2").arg(key).arg(n));
    co_await persist_(table_);
}

QCoro::Task<void> ContextLimits::noteFailed(QString key, std::int64_t n) {
    if (!apply([key, n](ContextLimitTable& t) { return failedRule(t, key, n).has_value(); }, true))
        co_return;
    // The ceiling can be read without a test: apply returned true, so the rule has just set it,
    // and nothing is awaited in between.
    log(QStringLiteral("[fit] ceiling %1 lowered to %2 after %3").arg(key).arg(*table_.at(key).ceiling).arg(n));
    co_await persist_(table_);
}

QCoro::Task<void> ContextLimits::noteSpilled(QString key, std::int64_t n, std::optional<std::int64_t> affordable) {
    if (!apply([key, n, affordable](ContextLimitTable& t) { return spilledRule(t, key, n, affordable).has_value(); },
               true))
        co_return;
    log(QStringLiteral("[fit] affordable %1 lowered to %2 after %3").arg(key).arg(*table_.at(key).affordable).arg(n));
    co_await persist_(table_);
}

// The key is marked even when no ceiling was stored, so the second call for it returns false
// either way. No write starts here, but the next noted change hands over the whole table, with
// this ceiling cleared.
bool ContextLimits::allowReprobe(const QString& key) {
    if (reprobed_.contains(key))
        return false;
    reprobed_.insert(key);
    if (apply([key](ContextLimitTable& t) { return clearCeilingRule(t, key); }, false))
        log(QStringLiteral("[fit] re-probing %1 above its learned ceiling").arg(key));
    return true;
}

// Bypasses the rules: nothing is journalled, persisted or logged.
void ContextLimits::replaceAll(ContextLimitTable table) { table_ = std::move(table); }

bool ContextLimits::adoptStored(ContextLimitTable stored) {
    bool unsaved = false;
    // Each rule is judged afresh against the stored values, in the order noted. A failure at 16384
    // that set a ceiling of 12288 in the empty table changes nothing if 8192 is stored, and then
    // needs no write.
    for (const Noted& noted : journal_) {
        if (noted.rule(stored) && noted.persisted)
            unsaved = true;
    }
    journal_.clear();
    adopted_ = true;
    table_ = std::move(stored);
    return unsaved;
}

ContextLimitsNotifier::ContextLimitsNotifier()
    : StateHolder(ContextLimitTable{}),
      limits_(std::make_unique<ContextLimits>([this](ContextLimitTable table) { return persist(std::move(table)); })) {
    // Started last, because load uses limits_ and latest_, which must exist by then.
    platform::spawnDetached(load());
}

QCoro::Task<void> ContextLimitsNotifier::noteProven(QString key, std::int64_t n) {
    return limits_->noteProven(std::move(key), n);
}

QCoro::Task<void> ContextLimitsNotifier::noteSpilled(QString key, std::int64_t n, std::optional<std::int64_t> affordable) {
    return limits_->noteSpilled(std::move(key), n, affordable);
}

QCoro::Task<void> ContextLimitsNotifier::noteFailed(QString key, std::int64_t n) {
    return limits_->noteFailed(std::move(key), n);
}

bool ContextLimitsNotifier::allowReprobe(const QString& key) { return limits_->allowReprobe(key); }

std::optional<ContextLimit> ContextLimitsNotifier::limitFor(const QString& key) const { return limits_->limitFor(key); }

QCoro::Task<void> ContextLimitsNotifier::load() {
    // The notifier may be destroyed while the settings are read, so no member is touched after the
    // wait until this pointer is checked.
    QPointer<ContextLimitsNotifier> self(this);
    const QJsonObject settings = co_await AppSettingsFile::read();
    if (!self)
        co_return;
    const QJsonValue stored = settings.value(kSettingsKey);
    // A missing or malformed value counts as an empty table and is still adopted; otherwise
    // persist would hold back writes for the whole run.
    const bool unsaved = limits_->adoptStored(stored.isObject() ? tableFrom(stored.toObject()) : ContextLimitTable{});
    *latest_ = limits_->table();
    set(limits_->table());
    if (unsaved)
        co_await write();
}

QCoro::Task<void> ContextLimitsNotifier::persist(ContextLimitTable table) {
    *latest_ = table;
    set(std::move(table));
    // Before the stored table is in, a write would drop its entries; the load writes instead.
    if (!limits_->hasAdoptedStored())
        co_return;
    co_await write();
}

// The closure shares latest_ instead of capturing this, so a queued update does not need the
// notifier alive, and it stores the newest table when it runs.
QCoro::Task<void> ContextLimitsNotifier::write() {
    // Built before the wait: a closure made inside a co_await expression is destroyed twice by this compiler.
    std::function<void(QJsonObject&)> change = [latest = latest_](QJsonObject& settings) {
        // Replaces this one member and leaves the other settings as they are.
        settings[kSettingsKey] = jsonOf(*latest);
    };
    co_await AppSettingsFile::update(std::move(change));
}

}  // namespace idealoom
