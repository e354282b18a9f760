#pragma once

// The output saturator's design: the measured rows its three curves pass through and the
// polynomials in the sample rate that give its filters' coefficients. The stage builds its tables
// and sections from these; its tests check the stage against them.
namespace SaturatorDesign
{
// A curve's entries at 1, 50, 100, 150 and 199 and its last step (entry 0 is 0).
struct CurveRows
{
    double entry1, entry50, entry100, entry150, entry199, lastStep;
};

// The shaper's curves for positive (P) and negative (N) input, and the second curve (T).
inline constexpr CurveRows positiveRows { 0.0010161543, 0.0510698073, 0.102634713, 0.154619336, 0.205873519, 0.00104827 };
inline constexpr CurveRows negativeRows { 0.00101581798, 0.0502348319, 0.0993292257, 0.147282049, 0.193174049, 0.000925735 };
inline constexpr CurveRows secondRows { 9.60174366e-5, 0.00473003602, 0.00921048597, 0.0134500256, 0.0173792802, 7.8e-5 };

// One second-order section, not yet divided through by a0.
struct Coefficients
{
    double a0, a1, a2, b0, b1, b2;
};

// The two formulas: each coefficient a polynomial in the sample rate F and the section's position x.
inline Coefficients formulaSetA (double F, double x) noexcept
{
    constexpr double kA1 = 2.42315123226797e-6, kA2 = 9.90879243374448e-10, kA3 = 6.81147611116674e-10,
                     kA4 = 3.71429601811122e-10, kA5 = 1.36232246813779e-9, kA6 = 6.81161234068896e-10,
                     kA7 = 5.68570106117114e-11, kA8 = 1.9817584867489e-9, kA9 = 0.00351832443758613,
                     kA10 = 1.36229522223335e-9, kA11 = 1.13714021223423e-10, kA12 = 0.00703664887517225,
                     kA13 = 3.66592877326021e-10, kA14 = 2.42319969529262e-6, kA15 = 0.00351839480407488,
                     kA16 = 7.33185754652041e-10, kA17 = 7.42859203622244e-10, kA18 = 0.00703678960814975;
    const double S = F * F;
    Coefficients c {};
    c.a0 = (kA13 * F + kA14) * F + (kA4 - kA6 * x) * x * S + kA15;
    c.a1 = (kA5 * x - kA17) * x * S - kA16 * S + kA18;
    c.a2 = (kA13 * F - kA14) * F + (kA4 - kA6 * x) * x * S + kA15;
    c.b0 = (kA3 * x - kA2) * x * S - (kA7 * F + kA1) * F - kA9;
    c.b1 = (kA8 - kA10 * x) * x * S + kA11 * S - kA12;
    c.b2 = (kA3 * x - kA2) * x * S + (kA1 - kA7 * F) * F - kA9;
    return c;
}

inline Coefficients formulaSetB (double F, double x) noexcept
{
    constexpr double kB1 = 1.55521242147608e-9, kB2 = 1.25420356570652e-6, kB3 = 0.00280194413615286,
                     kB4 = 3.11042484295217e-9, kB5 = 1.8199294293869e-6, kB6 = 0.00036961816264144,
                     kB7 = 0.00560388827230573, kB8 = 0.00073923632528288, kB9 = 1.25422864977784e-6,
                     kB10 = 1.55524352572451e-9, kB11 = 1.81996582797549e-6, kB12 = 6.50643407625152e-23,
                     kB13 = 0.00317159771059892, kB14 = 3.11048705144903e-9, kB15 = 1.3012868152503e-22,
                     kB16 = 0.00634319542119784;
    const double S = F * F;
    const double c = kB1 * F + kB2;
    const double e = (kB10 * F + kB9) * F;
    Coefficients k {};
    k.b0 = (c * F * x - c * F - kB3) * x - kB5 * F - kB6;
    k.b1 = (kB4 * S - kB4 * S * x - kB7) * x - kB8;
    k.b2 = ((kB2 - kB1 * F) * F + (kB1 * F - kB2) * F * x - kB3) * x + kB5 * F - kB6;
    k.a0 = (e - (e + kB12) * x - kB3) * x + kB11 * F + kB13;
    k.a1 = ((kB14 * S - kB15) * x - kB14 * S - kB7) * x + kB16;
    k.a2 = (((kB9 - kB10 * F) * F - kB12) * x + (kB10 * F - kB9) * F - kB3) * x - kB11 * F + kB13;
    return k;
}

// Where on its formula each section sits: the side filter, then the two tone filters.
inline constexpr double sidePosition = 0.0, tone1Position = 0.494, tone2Position = 0.502;
} // namespace SaturatorDesign
