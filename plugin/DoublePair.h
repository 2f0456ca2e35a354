#pragma once

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KIV_DOUBLE_PAIR_SSE2 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#define KIV_DOUBLE_PAIR_NEON 1
#endif

/** Two doubles, the left and the right channel, stepped together by the stereo loudness
    path. Every operation is the IEEE operation of the scalar code applied to each lane on
    its own, with the same rounding and no fused multiply-add, so a pair computes bit for bit
    what two scalar channels compute; it only lets one instruction do both. */
struct DoublePair
{
#if KIV_DOUBLE_PAIR_SSE2
    __m128d v;

    static DoublePair of (double left, double right) noexcept { return { _mm_set_pd (right, left) }; }
    double left() const noexcept { return _mm_cvtsd_f64 (v); }
    double right() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

    friend DoublePair operator+ (DoublePair a, DoublePair b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend DoublePair operator- (DoublePair a, DoublePair b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    friend DoublePair operator* (DoublePair a, DoublePair b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }

    /** Each lane rounded to float and widened back, as static_cast<float> then double. */
    DoublePair roundedToFloat() const noexcept { return { _mm_cvtps_pd (_mm_cvtpd_ps (v)) }; }

    bool bothFinite() const noexcept
    {
        const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), v);
        return _mm_movemask_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (HUGE_VAL))) == 0x3;
    }
#elif KIV_DOUBLE_PAIR_NEON
    float64x2_t v;

    static DoublePair of (double left, double right) noexcept { return { vsetq_lane_f64 (right, vdupq_n_f64 (left), 1) }; }
    double left() const noexcept { return vgetq_lane_f64 (v, 0); }
    double right() const noexcept { return vgetq_lane_f64 (v, 1); }

    friend DoublePair operator+ (DoublePair a, DoublePair b) noexcept { return { vaddq_f64 (a.v, b.v) }; }
    friend DoublePair operator- (DoublePair a, DoublePair b) noexcept { return { vsubq_f64 (a.v, b.v) }; }
    friend DoublePair operator* (DoublePair a, DoublePair b) noexcept { return { vmulq_f64 (a.v, b.v) }; }

    DoublePair roundedToFloat() const noexcept { return { vcvt_f64_f32 (vcvt_f32_f64 (v)) }; }

    bool bothFinite() const noexcept { return std::isfinite (left()) && std::isfinite (right()); }
#else
    double l, r;

    static DoublePair of (double left, double right) noexcept { return { left, right }; }
    double left() const noexcept { return l; }
    double right() const noexcept { return r; }

    friend DoublePair operator+ (DoublePair a, DoublePair b) noexcept { return { a.l + b.l, a.r + b.r }; }
    friend DoublePair operator- (DoublePair a, DoublePair b) noexcept { return { a.l - b.l, a.r - b.r }; }
    friend DoublePair operator* (DoublePair a, DoublePair b) noexcept { return { a.l * b.l, a.r * b.r }; }

    DoublePair roundedToFloat() const noexcept
    {
        return { static_cast<double> (static_cast<float> (l)), static_cast<double> (static_cast<float> (r)) };
    }

    bool bothFinite() const noexcept { return std::isfinite (l) && std::isfinite (r); }
#endif
};
