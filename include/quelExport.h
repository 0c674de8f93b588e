/* Symbol export and C linkage for the public headers.
   QUEL_API marks what a shared library exports. A C function so marked is exported as it is; a
   C++ class or function so marked is exported only when its library's version script
   (scripts/exported-symbols/lib*.map) names it too: C++ exports are a deliberate, short list,
   and the standard library's template instances never leave a library. */
#ifndef QUEL_EXPORT_H
#define QUEL_EXPORT_H

#if defined(__GNUC__)
#define QUEL_API __attribute__((visibility("default")))
#else
#define QUEL_API
#endif

#ifdef __cplusplus
#define QUEL_BEGIN_C extern "C" {
#define QUEL_END_C }
#else
#define QUEL_BEGIN_C
#define QUEL_END_C
#endif

#endif
