// Cost of the per-sample control functions over a block of 512 values: the standard library's
// against source/dsp/VectorMath.h (this file is built with -fno-trapping-math, so that loops over
// the latter vectorise for the baseline instruction set). items_per_second counts values.
#include "dsp/VectorMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 512;

template <typename Function>
void perValue (benchmark::State& state, float low, float high, Function&& function)
{
    std::vector<float> in ((size_t) block), out ((size_t) block);
    for (int i = 0; i < block; ++i)
        in[(size_t) i] = low + (high - low) * (float) i / (float) block;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (in.data());
        for (int i = 0; i < block; ++i)
            out[(size_t) i] = function (in[(size_t) i]);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * block); // values per second
}

constexpr float twoPi = 6.283185307179586f;
constexpr double pi = 3.141592653589793;
} // namespace

static void exp2Std (benchmark::State& s) { perValue (s, -2.0f, 2.0f, [] (float x) { return std::pow (2.0f, x); }); }
static void exp2Vector (benchmark::State& s) { perValue (s, -2.0f, 2.0f, [] (float x) { return vectormath::exp2 (x); }); }
static void sinStd (benchmark::State& s) { perValue (s, 0.0f, 1.0f, [] (float p) { return std::sin (p * twoPi); }); }
static void sinVector (benchmark::State& s) { perValue (s, 0.0f, 1.0f, [] (float p) { return vectormath::sinTwoPi (p); }); }
static void tanStd (benchmark::State& s)
{
    perValue (s, 0.0f, 0.49f, [] (float u) { return (float) std::tan (pi * (double) u); });
}
static void tanVector (benchmark::State& s) { perValue (s, 0.0f, 0.49f, [] (float u) { return vectormath::tanPi (u); }); }
static void tanhStd (benchmark::State& s) { perValue (s, -3.0f, 3.0f, [] (float x) { return std::tanh (x); }); }
static void tanhVector (benchmark::State& s) { perValue (s, -3.0f, 3.0f, [] (float x) { return vectormath::tanh (x); }); }

BENCHMARK (exp2Std);
BENCHMARK (exp2Vector);
BENCHMARK (sinStd);
BENCHMARK (sinVector);
BENCHMARK (tanStd);
BENCHMARK (tanVector);
BENCHMARK (tanhStd);
BENCHMARK (tanhVector);
