#include "player/media/DemoClip.h"

#include <algorithm>
#include <cmath>

namespace vadaz {

namespace {

// Picture space: y up, one unit = the picture height, x from 0 to the aspect.
struct Vec2 {
    double x = 0.0;
    double y = 0.0;
};

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, double s) { return {a.x * s, a.y * s}; }
double Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double Length(Vec2 a) { return std::sqrt(Dot(a, a)); }

// A point at length from origin, angle measured from straight down
// (positive swings forward, to +x).
Vec2 Hang(Vec2 origin, double angle, double length) {
    return {origin.x + std::sin(angle) * length, origin.y - std::cos(angle) * length};
}

// A body part: a segment with a radius that tapers from a to b, and its colour.
struct Part {
    Vec2 a;
    Vec2 b;
    double radiusA = 0.0;
    double radiusB = 0.0;
    double hue = 0.0;  // 0..1
};

// Signed distance to a tapered capsule (inside negative); t is where along it.
double PartDistance(const Part& part, Vec2 p, double& t) {
    const Vec2 ab = part.b - part.a;
    const double lengthSquared = std::max(Dot(ab, ab), 1e-12);
    t = std::clamp(Dot(p - part.a, ab) / lengthSquared, 0.0, 1.0);
    const double radius = part.radiusA + (part.radiusB - part.radiusA) * t;
    return Length(p - (part.a + ab * t)) - radius;
}

void HsvToRgb(double h, double s, double v, double rgb[3]) {
    h = (h - std::floor(h)) * 6.0;
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double u = v * (1.0 - s * (1.0 - f));
    const double table[6][3] = {{v, u, p}, {q, v, p}, {p, v, u}, {p, q, v}, {u, p, v}, {v, p, q}};
    for (int c = 0; c < 3; ++c) rgb[c] = table[sector][c];
}

constexpr int kPartCount = 11;

// The pose at seconds. Every joint has its own frequency, so the limbs never
// move in step: the right arm waves fast, the left swings slowly, the legs
// walk at two different paces.
void Pose(double seconds, double aspect, Part parts[kPartCount]) {
    const double t = seconds;
    const double centreX = aspect * (0.5 + 0.16 * std::sin(0.55 * t) + 0.04 * std::sin(1.3 * t + 0.4));
    const Vec2 hip = {centreX, 0.44 + 0.02 * std::sin(2.2 * t)};
    const double lean = 0.10 * std::sin(0.9 * t + 0.3);
    const Vec2 neck = Hang(hip, 3.14159265358979 + lean, 0.27);
    const Vec2 head = Hang(neck, 3.14159265358979 + lean + 0.25 * std::sin(1.7 * t), 0.095);
    const Vec2 shoulderL = neck + Vec2{-0.075, -0.025};
    const Vec2 shoulderR = neck + Vec2{0.075, -0.025};
    const Vec2 hipL = hip + Vec2{-0.045, 0.0};
    const Vec2 hipR = hip + Vec2{0.045, 0.0};

    // Left arm: slow swing. Right arm: raised and waving fast.
    const double upperL = -0.45 + 0.55 * std::sin(1.2 * t);
    const Vec2 elbowL = Hang(shoulderL, upperL, 0.15);
    const Vec2 handL = Hang(elbowL, upperL - 0.5 - 0.45 * std::sin(1.9 * t + 1.0), 0.14);
    const double upperR = 2.0 + 0.45 * std::sin(3.3 * t);
    const Vec2 elbowR = Hang(shoulderR, upperR, 0.15);
    const Vec2 handR = Hang(elbowR, upperR + 0.6 + 0.7 * std::sin(6.1 * t + 0.5), 0.14);

    // Legs: a walk at two paces, knees bending back.
    const double thighL = 0.45 * std::sin(1.6 * t);
    const Vec2 kneeL = Hang(hipL, thighL, 0.19);
    const Vec2 footL = Hang(kneeL, thighL - 0.35 - 0.35 * std::sin(1.6 * t + 1.2), 0.18);
    const double thighR = 0.35 * std::sin(2.3 * t + 2.0);
    const Vec2 kneeR = Hang(hipR, thighR, 0.19);
    const Vec2 footR = Hang(kneeR, thighR - 0.35 - 0.35 * std::sin(2.3 * t + 3.2), 0.18);

    const double drift = 0.03 * t;  // colours wander slowly
    parts[0] = {head, head, 0.068, 0.068, 0.08 + drift};
    parts[1] = {hip, neck, 0.062, 0.078, 0.55 + drift};
    parts[2] = {neck, head, 0.030, 0.030, 0.08 + drift};
    parts[3] = {shoulderL, elbowL, 0.032, 0.027, 0.15 + drift};
    parts[4] = {elbowL, handL, 0.027, 0.022, 0.22 + drift};
    parts[5] = {shoulderR, elbowR, 0.032, 0.027, 0.95 + drift};
    parts[6] = {elbowR, handR, 0.027, 0.022, 0.88 + drift};
    parts[7] = {hipL, kneeL, 0.045, 0.035, 0.70 + drift};
    parts[8] = {kneeL, footL, 0.035, 0.027, 0.62 + drift};
    parts[9] = {hipR, kneeR, 0.045, 0.035, 0.35 + drift};
    parts[10] = {kneeR, footR, 0.035, 0.027, 0.42 + drift};
}

}  // namespace

void RenderDemoFrame(int width, int height, double seconds, std::vector<std::uint8_t>& rgba) {
    rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u, 0);
    if (width <= 0 || height <= 0) return;
    const double aspect = static_cast<double>(width) / height;
    const double pixel = 1.0 / height;
    Part parts[kPartCount];
    Pose(seconds, aspect, parts);

    // Only the figure's bounding box needs any work; the rest stays transparent.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Part& part : parts) {
        const double r = std::max(part.radiusA, part.radiusB) + 0.04;
        minX = std::min({minX, part.a.x - r, part.b.x - r});
        maxX = std::max({maxX, part.a.x + r, part.b.x + r});
        minY = std::min({minY, part.a.y - r, part.b.y - r});
        maxY = std::max({maxY, part.a.y + r, part.b.y + r});
    }
    const int x0 = std::max(0, static_cast<int>(std::floor(minX * height)));
    const int x1 = std::min(width, static_cast<int>(std::ceil(maxX * height)));
    const int y0 = std::max(0, static_cast<int>(std::floor(minY * height)));
    const int y1 = std::min(height, static_cast<int>(std::ceil(maxY * height)));

    const double blend = 0.018;  // smooth union: joints melt into each other
    const double edge = 1.2 * pixel;
    for (int j = y0; j < y1; ++j) {
        for (int i = x0; i < x1; ++i) {
            const Vec2 p = {(i + 0.5) * pixel, (j + 0.5) * pixel};
            double d = 1e9;
            double nearest = 1e9;
            double hue = 0.0;
            double along = 0.0;
            for (const Part& part : parts) {
                double t = 0.0;
                const double pd = PartDistance(part, p, t);
                // Polynomial smooth minimum.
                const double h = std::clamp(0.5 + 0.5 * (d - pd) / blend, 0.0, 1.0);
                d = d * (1.0 - h) + pd * h - blend * h * (1.0 - h);
                if (pd < nearest) {
                    nearest = pd;
                    hue = part.hue;
                    along = t;
                }
            }
            if (d > edge) continue;
            const double coverage = std::clamp(0.5 - d / (2.0 * edge), 0.0, 1.0);
            // Rounded look: bright in the middle of each part, darker at its rim,
            // with a light from the upper left.
            const double depth = std::clamp(-nearest / 0.03, 0.0, 1.0);
            const double light = 0.5 + 0.5 * std::clamp((p.y - minY) / std::max(maxY - minY, 1e-6), 0.0, 1.0);
            const double value = std::clamp(0.35 + 0.55 * std::sqrt(depth) * light + 0.1 * along, 0.0, 1.0);
            const double stripes = 0.04 * std::sin(40.0 * (p.x + p.y));
            double rgb[3];
            HsvToRgb(hue + 0.08 * along + stripes, 0.75, value, rgb);
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(j) * static_cast<std::size_t>(width) + i) * 4u];
            for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(std::lround(rgb[c] * coverage * 255.0));
            out[3] = static_cast<std::uint8_t>(std::lround(coverage * 255.0));
        }
    }
}

}  // namespace vadaz
