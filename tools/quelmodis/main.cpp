// quelmodis: command-line front end of the MODIS production library.
#include <string>
#include <vector>

#include "quelProgress.h"
#include "tools/quelmodis/front_end.h"

int main(int argc, char** argv) {
  // Ctrl-C becomes a stop request: the running product ends cleanly and keeps what it wrote.
  QuelInstallInterruptHandler();
  return quel::cli::RunArguments(std::vector<std::string>(argv + 1, argv + argc)).status;
}
