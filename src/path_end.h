// path_end.h - closes the target region that path_begin.h opened.

#if defined(POLYLINE_PATH_TARGET)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef POLYLINE_TARGET_REGION
#undef POLYLINE_PRAGMA
#undef POLYLINE_PATH_TARGET
#endif
