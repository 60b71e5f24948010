/*
 * Passes the command line and system dialogs to uninstall::main, returning its result.
 */
#include "platform/env.h"
#include "uninstall/uninstall.h"

int main(int argc, char** argv) {
    uninstall::SystemDialogs dialogs;
    return uninstall::main(dialogs, platform::Arguments(argc, argv));
}
