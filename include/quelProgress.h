/*
 * Progress library: captions, a range of steps, and stop requests.
 * By default a bar is drawn on stderr when it is a terminal; a host may install its own handler.
 */
#ifndef QUEL_PROGRESS_H
#define QUEL_PROGRESS_H

#include "quelTypes.h"

QUEL_BEGIN_C

QUEL_API void StartProgress(void);
QUEL_API void SetMainProgressName(const char* gbkText);
QUEL_API void SetSubProgressName(const char* gbkText);
QUEL_API void SetRange(int lower, int upper);
QUEL_API void SetStep(int step);
QUEL_API void SetPos(int position);
QUEL_API void StepIt(void);
/* Non-zero once a stop was asked for, until QuelClearStopRequest. */
QUEL_API int32_t IsStopProgress(void);
QUEL_API void EndProgress(void);

/* Host hooks. Captions reach the handler as UTF-8. Any member may be null. */
typedef struct QuelProgressHandler {
  void* context;
  void (*start)(void* context);
  void (*caption)(void* context, int which /* 0 main, 1 sub */, const char* utf8Text);
  void (*range)(void* context, int lower, int upper);
  void (*position)(void* context, int position);
  int32_t (*isStopRequested)(void* context);
  void (*end)(void* context);
} QuelProgressHandler;

/* Installs a handler (copied) in place of the terminal bar; null restores the default. */
QUEL_API void QuelSetProgressHandler(const QuelProgressHandler* handler);
/* Asks the running work to stop; safe to call from a signal handler. */
QUEL_API void QuelRequestStop(void);
QUEL_API void QuelClearStopRequest(void);
/* 1 shows the terminal bar even when stderr is not a terminal, 0 hides it, -1 decides by stderr. */
QUEL_API void QuelSetProgressDisplay(int mode);
/* Turns SIGINT into a stop request (for command-line programs). A second SIGINT ends the process. */
QUEL_API void QuelInstallInterruptHandler(void);

QUEL_END_C

#endif
