#include "platform/theme/desktop_appearance.h"

#include <QDBusVariant>

namespace idealoom::platform {

std::optional<Brightness> brightnessFromPortalColorScheme(const QVariant& value) {
    QVariant v = value;
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    // Only integers count: a text "1" or a true is a broken setting, not a preference.
    const int type = v.metaType().id();
    if (type != QMetaType::UInt && type != QMetaType::Int && type != QMetaType::ULongLong && type != QMetaType::LongLong)
        return std::nullopt;
    const qlonglong code = v.toLongLong();
    if (code == 1)
        return Brightness::dark;
    if (code == 2)
        return Brightness::light;
    return std::nullopt;
}

}  // namespace idealoom::platform
