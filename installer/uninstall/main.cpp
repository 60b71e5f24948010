#include "uninstall/uninstall.h"

int main() {
    uninstall::SystemDialogs dialogs;
    return uninstall::main(dialogs);
}
