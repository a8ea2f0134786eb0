/*
 * Pins down how the value a desktop portal sends for its colour scheme becomes an optional
 * Brightness. One table of named rows drives a single parameterised test. The rows cover the known
 * codes, an unknown one, signed and unsigned integers, values still inside D-Bus variants, and
 * types that must not be read as numbers.
 */
#include "platform/theme/desktop_appearance.h"

#include <QDBusVariant>
#include <gtest/gtest.h>
#include <string>

namespace idealoom::platform {
namespace {

struct PortalValue {
    const char* name;
    QVariant value;
    std::optional<Brightness> expected;
};

class PortalColorScheme : public ::testing::TestWithParam<PortalValue> {};

TEST_P(PortalColorScheme, MapsToTheDesktopPreference) {
    EXPECT_EQ(brightnessFromPortalColorScheme(GetParam().value), GetParam().expected);
}

// Adds one QDBusVariant layer. Nested twice it gives the shape of a Read reply, so
// wrapped(wrapped(2u)) has to be opened twice before the 2 maps to light.
QVariant wrapped(const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); }

INSTANTIATE_TEST_SUITE_P(
    Values, PortalColorScheme,
    ::testing::Values(PortalValue{"preferDark", QVariant(1u), Brightness::dark},
                      PortalValue{"preferLight", QVariant(2u), Brightness::light},
                      PortalValue{"noPreference", QVariant(0u), std::nullopt},
                      PortalValue{"unknownCode", QVariant(3u), std::nullopt},
                      PortalValue{"signedDark", QVariant(1), Brightness::dark},
                      PortalValue{"readOneReply", wrapped(QVariant(1u)), Brightness::dark},
                      PortalValue{"olderReadReply", wrapped(wrapped(QVariant(2u))), Brightness::light},
                      PortalValue{"textIsNotANumber", QVariant(QStringLiteral("1")), std::nullopt},
                      PortalValue{"boolean", QVariant(true), std::nullopt},
                      PortalValue{"empty", QVariant(), std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom::platform
