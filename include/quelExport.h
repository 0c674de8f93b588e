/* Symbol export and C linkage for the public headers. */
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
