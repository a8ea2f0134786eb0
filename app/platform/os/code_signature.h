#pragma once

#include <QString>
#include <optional>

namespace idealoom::platform {

// Why the file at `path` is not to be run as the work of `expectedSigner`, or none when it may
// be: its code signature must chain up to a root the system trusts (revocation included) and name
// that signer on its leaf certificate. Blocks while revocation is checked over the network, so
// callers run it off the interface thread. Where the system cannot check code signatures the
// answer says so: nothing unchecked passes.
std::optional<QString> codeSignatureRefusal(const QString& path, const QString& expectedSigner);

}  // namespace idealoom::platform
