// Tables of the standard normal (algorithm FL) and standard exponential
// (algorithm SA) deviates of Ahrens and Dieter, as 4-byte values widened
// exactly; index 0 is unused so that entry i is element i.
#pragma once

namespace mv::deviate_tables {

// Algorithm FL with 32 intervals. a(i): standard normal quantile of
// 0.5 + (i-1)/64. t(i) = (a(i+1)^2 - a(i)^2)/2, the largest exponent of
// interval i; h(i) = (a(i+1) - a(i))/(1 - t(i)). d(i), i >= 6: the widths of
// the tail pieces beyond a(32), a(32) + d(6) + ... + d(i) being the quantile of
// 1 - 2^-(i+1).
inline constexpr double fl_a[33] = {0,
    0.0f, .3917609E-1f, .7841241E-1f, .1177699f, .1573107f, .1970991f, .2372021f, .2776904f,
    .3186394f, .3601299f, .4022501f, .4450965f, .4887764f, .5334097f, .5791322f, .6260990f,
    .6744898f, .7245144f, .7764218f, .8305109f, .8871466f, .9467818f, 1.009990f, 1.077516f,
    1.150349f, 1.229859f, 1.318011f, 1.417797f, 1.534121f, 1.675940f, 1.862732f, 2.153875f};
inline constexpr double fl_d[32] = {0,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, .2636843f, .2425085f, .2255674f, .2116342f, .1999243f,
    .1899108f, .1812252f, .1736014f, .1668419f, .1607967f, .1553497f, .1504094f, .1459026f,
    .1417700f, .1379632f, .1344418f, .1311722f, .1281260f, .1252791f, .1226109f, .1201036f,
    .1177417f, .1155119f, .1134023f, .1114027f, .1095039f};
inline constexpr double fl_t[32] = {0,
    .7673828E-3f, .2306870E-2f, .3860618E-2f, .5438454E-2f, .7050699E-2f, .8708396E-2f,
    .1042357E-1f, .1220953E-1f, .1408125E-1f, .1605579E-1f, .1815290E-1f, .2039573E-1f,
    .2281177E-1f, .2543407E-1f, .2830296E-1f, .3146822E-1f, .3499233E-1f, .3895483E-1f,
    .4345878E-1f, .4864035E-1f, .5468334E-1f, .6184222E-1f, .7047983E-1f, .8113195E-1f,
    .9462444E-1f, .1123001f, .1364980f, .1716886f, .2276241f, .3304980f, .5847031f};
inline constexpr double fl_h[32] = {0,
    .3920617E-1f, .3932705E-1f, .3950999E-1f, .3975703E-1f, .4007093E-1f, .4045533E-1f,
    .4091481E-1f, .4145507E-1f, .4208311E-1f, .4280748E-1f, .4363863E-1f, .4458932E-1f,
    .4567523E-1f, .4691571E-1f, .4833487E-1f, .4996298E-1f, .5183859E-1f, .5401138E-1f,
    .5654656E-1f, .5953130E-1f, .6308489E-1f, .6737503E-1f, .7264544E-1f, .7926471E-1f,
    .8781922E-1f, .9930398E-1f, .1155599f, .1404344f, .1836142f, .2790016f, .7010474f};

// Algorithm SA: q(k) = sum over j = 1..k of (ln 2)^j / j!.
inline constexpr double sa_q[9] = {0,
    0.6931472f, 0.9333737f, 0.9888778f, 0.9984959f, 0.9998293f, 0.9999833f, 0.9999986f, 0.9999999f};

}  // namespace mv::deviate_tables
