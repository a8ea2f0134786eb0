#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace idealoom::platform {

// Where an exchange follows a redirect, hop by hop: at most five hops, never from https to http, and
// each hop checked before anything is sent to it. A refused hop fails the exchange as a bad response
// that names it (HttpFailure::refusedRedirect()); the server's reply is not passed on.
struct HttpRedirectRule {
    // Only to the same scheme, host and port: a model runtime must not be able to hand the conversation
    // to another machine. Off: any host.
    bool sameOrigin = true;
    // Every hop over https (the update feed and its installer).
    bool httpsOnly = false;
    // The caller's cleartext rule, asked about every hop that is plain http; unset: no such rule.
    std::function<bool(const QUrl&)> cleartextAllowed;
};

// A redirect is followed at most this many times in one exchange; the next one is the reply.
inline constexpr int maxRedirects = 5;

// Why `rule` refuses the hop from `from` to `next`, as the failure's message; none when it may be followed.
std::optional<QString> redirectRefusal(const HttpRedirectRule& rule, const QUrl& from, const QUrl& next);

}  // namespace idealoom::platform
