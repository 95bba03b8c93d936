/* Test set-up only (never shipped): wine 8.0's ucrtbase exports cpow as a stub
   that aborts the process; numpy's complex power calls it for whole exponents
   of 100 and more (the paper table's many-session odds raise a transform to
   the 100th and 1000th power). tools/wine/sitecustomize.py points ucrtbase's
   export at this one, which computes it as the C library on Linux does. */
#include <complex.h>

/* MSVC's _Dcomplex: 16 bytes, so passed and returned through pointers on
   Win64, whichever compiler built the caller. */
typedef struct {
    double re, im;
} dcomplex;

__declspec(dllexport) dcomplex stand_in_cpow(dcomplex base, dcomplex power) {
    double _Complex z = __builtin_complex(base.re, base.im);
    double _Complex w = __builtin_complex(power.re, power.im);
    double _Complex r = cexp(w * clog(z));
    dcomplex out = {creal(r), cimag(r)};
    return out;
}
