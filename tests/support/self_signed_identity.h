#pragma once

#include <QByteArray>
#include <QString>
#include <utility>

namespace idealoom::testing {

// A throwaway P-256 key and a self-signed certificate for `host` (an IP address or a DNS name, named
// as the common name and as the subject alternative name), made for this run only: {certificate,
// key}, both as PEM. Each certificate has a name of its own, so that a trust store can hold several.
std::pair<QByteArray, QByteArray> selfSignedIdentity(const QString& host = QStringLiteral("127.0.0.1"));

}  // namespace idealoom::testing
