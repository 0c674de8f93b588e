/* Types shared by the raster data library, the band-math engine and the production library. */
#ifndef QUEL_TYPES_H
#define QUEL_TYPES_H

#include <stdint.h>

#include "quelExport.h"

QUEL_BEGIN_C

/* Sample type codes. 1, 2 and 4 are the unsigned integer types. */
#define QUEL_DATA_TYPE_CODES                                                              \
  QVRS_Unknown = 0, QVRS_Byte = 1, QVRS_UInt16 = 2, QVRS_Int16 = 3, QVRS_UInt32 = 4, \
  QVRS_Int32 = 5, QVRS_Float32 = 6, QVRS_Float64 = 7
#ifdef __cplusplus
/* A fixed underlying type: a caller's out-of-range code is a value to refuse, not undefined. */
enum QVRSDataType : int32_t { QUEL_DATA_TYPE_CODES };
#else
typedef enum QVRSDataType { QUEL_DATA_TYPE_CODES } QVRSDataType;
#endif
#undef QUEL_DATA_TYPE_CODES

/* The unsigned integer types (1, 2 and 4), which several products treat apart. */
static inline int QVRSIsUnsignedType(QVRSDataType type) {
  return type == QVRS_Byte || type == QVRS_UInt16 || type == QVRS_UInt32;
}

/* Dataset access: read-only or update. */
typedef enum QVRSAccess { QVRS_ReadOnly = 0, QVRS_Update = 1 } QVRSAccess;

/* Direction of a sample transfer. */
typedef enum QVRSRWFlag { QVRS_Read = 0, QVRS_Write = 1 } QVRSRWFlag;

/* A rectangle in map units: xmin, ymin, xmax, ymax. */
typedef struct D_RECT {
  double xmin;
  double ymin;
  double xmax;
  double ymax;
} D_RECT;

/* Opaque handle of the host's database; passed through unchanged. */
typedef struct CGDataBase CGDataBase;

/* Creation record handed to qvRSCreate when a database handle is given. */
typedef struct QVRSDbCreateRecord {
  int32_t Kind; /* always 1 */
  CGDataBase* DataBase;
} QVRSDbCreateRecord;

QUEL_END_C

#endif
