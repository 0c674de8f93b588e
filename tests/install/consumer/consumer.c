/* A user's program over an installed tree: the headers as a consumer includes them, both
   libraries, and the folders the installed library finds by itself. */
#include <stdio.h>
#include <string.h>

#include "quelBaseEnv.h"
#include "quelModisProduction.h"
#include "quelVersion.h"

int main(void) {
  const QuelEnvDirectories* dirs = GetEnvDirectories();
  const char* ini = GetEnvDirectory(IniDirKind);
  if (strcmp(quelGetVersion(), QUEL_VERSION_STRING) != 0) {
    fprintf(stderr, "library %s, headers %s\n", quelGetVersion(), QUEL_VERSION_STRING);
    return 1;
  }
  if (!dirs || !ini) {
    fprintf(stderr, "no installation folders\n");
    return 1;
  }
  printf("version %s\nprogram %s\nini %s\n", quelGetVersion(), dirs->ProgramDir, ini);
  return 0;
}
