/* Every public header, compiled as C in every build: they must stay valid C. */
#include "quelBaseEnv.h"
#include "quelImgProc.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "quelSettings.h"
#include "quelSystem.h"
#include "quelTypes.h"
