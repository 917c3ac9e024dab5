// Helpers shared by the library's tests: floating-point references, vector
// helpers and synthetic magnetometer sample sets.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "compass/types.h"

namespace compass_test {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kUnitsPerDegree = 64.0;

inline double Radians(double degrees) {
    return degrees * kPi / 180.0;
}

// Angle in 1/64 degree from radians, in [0, 23040).
inline double AngleUnits(double radians) {
    double u = radians * 180.0 / kPi * kUnitsPerDegree;
    u = std::fmod(u, 23040.0);
    return u < 0 ? u + 23040.0 : u;
}

// Smallest distance between two angles in 1/64 degree, modulo 360 degrees.
inline double AngleDistance(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 23040.0);
    return d > 11520.0 ? 23040.0 - d : d;
}

struct V3 {
    double x, y, z;
};

inline V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator*(double k, V3 a) {
    return {k * a.x, k * a.y, k * a.z};
}
inline double Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Norm(V3 a) {
    return std::sqrt(Dot(a, a));
}
inline V3 Unit(V3 a) {
    return (1.0 / Norm(a)) * a;
}

// Rotation of v about the unit axis k by angle (radians), right-handed.
inline V3 Rotate(V3 v, V3 k, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return c * v + s * Cross(k, v) + (Dot(k, v) * (1 - c)) * k;
}

inline Vec16 ToVec16(V3 v) {
    return Vec16{static_cast<int16_t>(std::lround(v.x)), static_cast<int16_t>(std::lround(v.y)),
                 static_cast<int16_t>(std::lround(v.z))};
}

inline V3 ToV3(const Vec16& v) {
    return {double(v.x), double(v.y), double(v.z)};
}

inline Mat16 Identity() {
    return Mat16{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

// n well-spread unit directions (Fibonacci lattice).
inline std::vector<V3> FibonacciDirections(int n) {
    std::vector<V3> out;
    const double golden = kPi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1.0 - (2.0 * i + 1.0) / n;
        const double r = std::sqrt(1.0 - z * z);
        out.push_back({r * std::cos(golden * i), r * std::sin(golden * i), z});
    }
    return out;
}

// Uniformly distributed unit direction; portable (no std::*_distribution,
// whose output differs between standard libraries).
inline V3 RandomDirection(std::mt19937& rng) {
    auto uniform = [&rng] { return (rng() + 0.5) / 4294967296.0; };
    const double z = 2.0 * uniform() - 1.0;
    const double phi = 2.0 * kPi * uniform();
    const double r = std::sqrt(1.0 - z * z);
    return {r * std::cos(phi), r * std::sin(phi), z};
}

// Uniform in [-amplitude, amplitude].
inline double RandomNoise(std::mt19937& rng, double amplitude) {
    return amplitude * (2.0 * ((rng() + 0.5) / 4294967296.0) - 1.0);
}

inline int32_t RandomInt(std::mt19937& rng, int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
}

}  // namespace compass_test
