/* Polygon offsetting with a C interface: one ring of doubles in, one ring out. */
#ifndef CCLIPPER2_H
#define CCLIPPER2_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define CCLIPPER2_API __declspec(dllexport)
#else
#define CCLIPPER2_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Offsets the closed or open path `coords` (x0, y0, x1, y1, ...; `count` doubles,
   no closing point) by `delta`. join_type: 0 square, 1 bevel, 2 round, 3 miter;
   end_type: 0 polygon, 1 joined, 2 butt, 3 square, 4 round. Coordinates are
   rounded to `precision` decimals (-8 to 8). On return *result holds the doubles
   of the largest result ring, without its closing point, and *result_count their
   number (0: no ring). Returns 0, or -1 when the arguments are unusable (then no
   ring). A polygon of two distinct points, offset outwards, is the segment
   between them turning back at both ends: with square joins the rectangle
   reaching delta beyond each end and to each side. Every call is to be
   followed by one free_paths(result). */
CCLIPPER2_API int inflate_paths(const double* coords, size_t count, double delta, int32_t join_type, int32_t end_type,
                                double miter_limit, int32_t precision, double arc_tolerance, double** result,
                                size_t* result_count);

/* Releases what inflate_paths handed out and sets *result to null; a null
   *result is allowed. */
CCLIPPER2_API void free_paths(double** result);

#ifdef __cplusplus
}
#endif

#endif
