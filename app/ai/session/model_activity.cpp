/*
 * Keeps one shown value in step with overlapping model activities: begin files each under a rising
 * ticket and shows it, and end falls back to the newest still running.
 */
#include "ai/session/model_activity.h"

namespace idealoom {

QString ModelActivity::title() const {
    switch (kind) {
    case ModelActivityKind::loading: return QStringLiteral("Loading ") + modelName + QStringLiteral(" into memory…");
    case ModelActivityKind::unloading: return QStringLiteral("Unloading ") + modelName + QStringLiteral(" from memory…");
    case ModelActivityKind::offloaded: return QStringLiteral("Answering with ") + modelName + QStringLiteral(" on the CPU…");
    }
    return {};
}

int ModelActivityNotifier::begin(ModelActivity activity) {
    const int ticket = nextTicket_++;
    running_.emplace(ticket, activity);
    set(std::move(activity));
    return ticket;
}

void ModelActivityNotifier::end(int ticket) {
    if (running_.erase(ticket) == 0)
        return;
    // Tickets rise, so the map's last entry is the newest: with 0, 1 and 2 running, ending 2 shows
    // 1.
    if (running_.empty())
        set(std::nullopt);
    else
        set(running_.rbegin()->second);
}

QCoro::Task<void> ModelActivityNotifier::track(ModelActivityKind kind, QCoro::Task<void> action, QString modelName) {
    const int ticket = begin({kind, std::move(modelName), QDateTime::currentDateTime()});
    // The destructor calls end when the coroutine frame unwinds, so a throw from action ends the
    // activity too.
    struct Ender {
        ModelActivityNotifier* self;
        int ticket;
        ~Ender() { self->end(ticket); }
    } ender{this, ticket};
    co_await std::move(action);
}

}  // namespace idealoom
