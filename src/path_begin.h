// path_begin.h - opens a path file's target region: every function defined
// from here to path_end.h (the core's included) is compiled for the
// instructions of POLYLINE_PATH_TARGET (a target attribute's string; none if
// undefined), while the rest of the library runs on any CPU of the
// architecture. No include guard: included once per path file, after every
// header that the region does not compile itself (the standard library's,
// the intrinsics').

#if defined(POLYLINE_PATH_TARGET)
#define POLYLINE_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define POLYLINE_TARGET_REGION(t)                                                                  \
    POLYLINE_PRAGMA(clang attribute push(__attribute__((target(t))), apply_to = function))
#else
#define POLYLINE_TARGET_REGION(t) POLYLINE_PRAGMA(GCC push_options) POLYLINE_PRAGMA(GCC target(t))
#endif
POLYLINE_TARGET_REGION(POLYLINE_PATH_TARGET)
#endif
