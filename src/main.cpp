#include "host/host.h"
#include "report/run.h"

int main() { return palvex::run(palvex::host::systemHost()); }
