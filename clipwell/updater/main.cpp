// updater: applies an update the application prepared, then starts it again.
// A GUI-kind program without a window: started hidden, it speaks only
// through its exit code, the files it replaced and, on failure,
// "updater-error.log".

#include "platform/env.h"
#include "updater/applier.h"

int main(int argc, char** argv) { return updater::run(platform::Arguments(argc, argv)); }
