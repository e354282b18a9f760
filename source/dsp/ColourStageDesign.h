#pragma once

// The colour stage's linear-phase filters: the halfband decimator after the oversampled section
// and the oversampling filter around the clipper, both with 0.5 at the centre and zeros at even
// distances. The stage's loops and its tests take the taps from here.
namespace ColourDesign
{
// Halfband decimator taps at odd distances 31, 29, ..., 1 from the centre (0.5),
// i.e. in the order they pair up with the newest history entries.
inline constexpr double decimatorTaps[16] = {
    -0.000016, 0.000067, -0.000189, 0.000438, -0.000891, 0.001653, -0.002862, 0.00469,
    -0.007364, 0.011189, -0.016631, 0.0245, -0.036479, 0.056928, -0.101933, 0.316897
};

// Oversampling filter taps at odd distances 63, 61, ..., 1 from the centre (0.5).
inline constexpr double oversamplingTaps[32] = {
    -5e-06, 1.2e-05, -2.5e-05, 4.5e-05, -7.5e-05, 0.000118, -0.00018, 0.000264,
    -0.000377, 0.000524, -0.000713, 0.000954, -0.001255, 0.001627, -0.002082, 0.002635,
    -0.003301, 0.004099, -0.005051, 0.006187, -0.007542, 0.009163, -0.011119, 0.013505,
    -0.01647, 0.020254, -0.025272, 0.032309, -0.043056, 0.061915, -0.105047, 0.317956
};
} // namespace ColourDesign
