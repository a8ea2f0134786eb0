/*
 * Converts between sRGB colours and hue, chroma and tone, and measures luminance and contrast.
 * Reading a colour goes from 8-bit channels through linear light to XYZ, which gives the tone
 * directly and hue and chroma through CAM16. The way back has no direct formula for a given tone,
 * so it searches for the CAM16 lightness that yields the tone's luminance, and then, if sRGB
 * cannot show the result, for a smaller chroma. Both directions share one set of viewing
 * conditions and must keep using the same one to undo each other.
 */
#include "platform/theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace idealoom::platform {

namespace {

using Vec3 = std::array<double, 3>;

constexpr double pi = std::numbers::pi;

// Undoes the sRGB transfer curve and scales to 0..100: channel 255 gives 100, while 128 gives only
// about 21.6.
double linearized(int channel) {
    const double c = channel / 255.0;
    return 100.0 * (c <= 0.040449936 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// Slightly negative input takes the linear branch, so pow never gets a negative base. The clamp
// then absorbs the small overshoot that inGamut lets through.
int delinearized(double linear) {
    const double c = linear / 100.0;
    const double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255);
}

// Alpha plays no part. The second component is the luminance Y, which is 100 for white because its
// three weights add up to 1.
Vec3 xyzOf(QColor color) {
    const QColor rgb = color.toRgb();
    const double r = linearized(rgb.red()), g = linearized(rgb.green()), b = linearized(rgb.blue());
    return {0.41233895 * r + 0.35762064 * g + 0.18051042 * b, 0.2126 * r + 0.7152 * g + 0.0722 * b,
            0.01932141 * r + 0.11916382 * g + 0.95034478 * b};
}

// Linear sRGB on the 0..100 scale; components outside it mean the colour is out of gamut.
Vec3 linearRgbOf(const Vec3& xyz) {
    const auto [x, y, z] = xyz;
    return {3.2413774792388685 * x - 1.5376652402851851 * y - 0.49885366846268053 * z,
            -0.9691452513005321 * x + 1.8758853451067872 * y + 0.04156585616912061 * z,
            0.05562093689691305 * x - 0.20395524564742123 * y + 1.0571799111220335 * z};
}

// A cube root with a straight line near black. The pieces meet at t = 216/24389, where both give
// 6/29; labInvF switches at the same point, so the two stay inverse.
double labF(double t) {
    constexpr double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}

double labInvF(double ft) {
    constexpr double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    return ft3 > e ? ft3 : (116.0 * ft - 16.0) / kappa;
}

// Tone 50 is far from half the light: (66/116) cubed is about 0.184, so Y is about 18.4.
double yFromLstar(double lstar) { return 100.0 * labInvF((lstar + 16.0) / 116.0); }
double lstarFromY(double y) { return 116.0 * labF(y / 100.0) - 16.0; }

double signum(double v) { return v < 0 ? -1.0 : (v > 0 ? 1.0 : 0.0); }

// Constants of the CAM16 model that depend only on the surroundings, not on the colour, so they
// are computed once and shared.
struct ViewingConditions {
    Vec3 rgbD{};
    double n = 0, aw = 0, nbb = 0, ncb = 0, c = 0, nc = 0, fl = 0, flRoot = 0, z = 0;

    static const ViewingConditions& standard() {
        static const ViewingConditions vc = make();
        return vc;
    }

private:
    static ViewingConditions make() {
        const Vec3 white{95.047, 100.0, 108.883};
        const double adaptingLuminance = 200.0 / pi * yFromLstar(50.0) / 100.0;
        const double surround = 2.0;
        ViewingConditions vc;
        const Vec3 rgbW{0.401288 * white[0] + 0.650173 * white[1] - 0.051461 * white[2],
                        -0.250268 * white[0] + 1.204414 * white[1] + 0.045854 * white[2],
                        -0.002079 * white[0] + 0.048952 * white[1] + 0.953127 * white[2]};
        // With surround 2 this gives f = 1.0, and so c = 0.69 on the next line.
        const double f = 0.8 + surround / 10.0;
        vc.c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
        const double d = std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
        vc.nc = f;
        for (int i = 0; i < 3; ++i)
            vc.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        vc.flRoot = std::pow(vc.fl, 0.25);
        vc.n = yFromLstar(50.0) / white[1];
        vc.z = 1.48 + std::sqrt(vc.n);
        vc.nbb = 0.725 / std::pow(vc.n, 0.2);
        vc.ncb = vc.nbb;
        Vec3 rgbA{};
        for (int i = 0; i < 3; ++i) {
            const double af = std::pow(vc.fl * vc.rgbD[i] * rgbW[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * af / (af + 27.13);
        }
        // The response to white, the yardstick for J: cam16FromXyz forms the same sum for a
        // colour, so white comes out at J 100.
        vc.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * vc.nbb;
        return vc;
    }
};

struct Cam16 {
    double hue, chroma, j;
};

Cam16 cam16FromXyz(const Vec3& xyz) {
    const auto& vc = ViewingConditions::standard();
    const auto [x, y, z] = xyz;
    const Vec3 rgbC{0.401288 * x + 0.650173 * y - 0.051461 * z, -0.250268 * x + 1.204414 * y + 0.045854 * z,
                    -0.002079 * x + 0.048952 * y + 0.953127 * z};
    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        const double d = vc.rgbD[i] * rgbC[i];
        // The power is taken of the absolute value and the sign put back afterwards, because a
        // negative base with a fractional exponent would give NaN.
        const double af = std::pow(vc.fl * std::abs(d) / 100.0, 0.42);
        rgbA[i] = signum(d) * 400.0 * af / (af + 27.13);
    }
    const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;
    double hue = std::atan2(b, a) * 180.0 / pi;
    if (hue < 0)
        hue += 360.0;
    // Adding 360 to a tiny negative hue can round to exactly 360, which has to become 0 to keep
    // the hue below 360.
    if (hue >= 360.0)
        hue -= 360.0;
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * pi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    return {hue, alpha * std::sqrt(j / 100.0), j};
}

// Runs cam16FromXyz backwards, step by step; a change to a formula there needs its counterpart
// here.
Vec3 xyzFromCam16(double j, double chroma, double hue) {
    const auto& vc = ViewingConditions::standard();
    // J 0 would divide by zero. With alpha 0, a and b become 0 as well, which leaves a grey.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hRad = hue * pi / 180.0;
    const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hRad), hCos = std::cos(hRad);
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos, b = gamma * hSin;
    const Vec3 rgbA{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0, (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                    (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 rgbF{};
    for (int i = 0; i < 3; ++i) {
        // A response above 400 makes the quotient negative. It is cut to 0, since the fractional
        // power below would otherwise give NaN.
        const double base = std::max(0.0, 27.13 * std::abs(rgbA[i]) / (400.0 - std::abs(rgbA[i])));
        rgbF[i] = signum(rgbA[i]) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42) / vc.rgbD[i];
    }
    return {1.86206786 * rgbF[0] - 1.01125463 * rgbF[1] + 0.14918677 * rgbF[2],
            0.38752654 * rgbF[0] + 0.62144744 * rgbF[1] - 0.00897398 * rgbF[2],
            -0.01584150 * rgbF[0] - 0.03412294 * rgbF[1] + 1.04996444 * rgbF[2]};
}

// The colour of (hue, chroma) at the CAM16 lightness J whose luminance is the tone's. Luminance
// rises with J at fixed hue and chroma, so bisection finds it; 22 halvings leave J within 3e-5,
// far below what 8-bit channels can show.
Vec3 xyzAtTone(double hue, double chroma, double tone) {
    const double targetY = yFromLstar(tone);
    double low = 0.0, high = 100.0;
    Vec3 xyz{};
    // Starts at J 50 and keeps the half that holds targetY. The result is the colour at the last J
    // tried.
    for (int i = 0; i < 22; ++i) {
        const double j = (low + high) / 2.0;
        xyz = xyzFromCam16(j, chroma, hue);
        if (xyz[1] < targetY)
            low = j;
        else
            high = j;
    }
    return xyz;
}

// The slack keeps rounding errors from rejecting colours on the edge of sRGB. It is too small to
// show: -0.01 still rounds to channel 0.
bool inGamut(const Vec3& linearRgb) {
    constexpr double slack = 0.01;
    return std::all_of(linearRgb.begin(), linearRgb.end(),
                       [](double c) { return c >= -slack && c <= 100.0 + slack; });
}

QColor colorOfLinear(const Vec3& linearRgb) {
    return QColor(delinearized(linearRgb[0]), delinearized(linearRgb[1]), delinearized(linearRgb[2]));
}

QColor greyOfTone(double tone) {
    const int v = delinearized(yFromLstar(tone));
    return QColor(v, v, v);
}

}  // namespace

Hct Hct::fromColor(QColor color) {
    const Vec3 xyz = xyzOf(color);
    const Cam16 cam = cam16FromXyz(xyz);
    // The tone comes from the luminance, not from cam.j, which is a different lightness scale.
    return {cam.hue, cam.chroma, lstarFromY(xyz[1])};
}

QColor Hct::toColor(double hue, double chroma, double tone) {
    if (tone <= 0.0)
        return QColor(0, 0, 0);
    if (tone >= 100.0)
        return QColor(255, 255, 255);
    // One fmod would leave negative hues negative: -30 becomes 330 this way, and 390 becomes 30.
    hue = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
    if (chroma < 0.5)
        return greyOfTone(tone);
    const Vec3 wanted = linearRgbOf(xyzAtTone(hue, chroma, tone));
    if (inGamut(wanted))
        return colorOfLinear(wanted);
    // Out of sRGB: keep hue and tone and give up chroma, the least visible of the three.
    double low = 0.0, high = chroma;
    // The grey of this tone is the answer if no chroma tried below fits.
    Vec3 best = linearRgbOf(xyzAtTone(hue, 0.0, tone));
    // Bisection relies on larger chromas staying outside once one is outside. Twelve halvings
    // narrow a chroma of 36 to within 0.01, and best always belongs to low, the largest chroma
    // found to fit.
    for (int i = 0; i < 12; ++i) {
        const double mid = (low + high) / 2.0;
        const Vec3 candidate = linearRgbOf(xyzAtTone(hue, mid, tone));
        if (inGamut(candidate)) {
            low = mid;
            best = candidate;
        } else {
            high = mid;
        }
    }
    return colorOfLinear(best);
}

double lstarOf(QColor color) { return lstarFromY(xyzOf(color)[1]); }

double relativeLuminance(QColor color) { return xyzOf(color)[1] / 100.0; }

// The order of the colours does not matter. Black and white give 1.05 / 0.05 = 21, equal colours
// give 1.
double contrastRatio(QColor a, QColor b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace idealoom::platform
