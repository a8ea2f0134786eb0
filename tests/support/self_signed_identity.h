#pragma once

#include <QByteArray>
#include <utility>

namespace idealoom::testing {

// A throwaway P-256 key and a self-signed certificate whose common name is 127.0.0.1, made for
// this run only: {certificate, key}, both as PEM.
std::pair<QByteArray, QByteArray> selfSignedIdentity();

}  // namespace idealoom::testing
