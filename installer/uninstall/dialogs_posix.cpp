#include <cstdio>
#include <iostream>
#include <string>

#include "uninstall/uninstall.h"

namespace uninstall {

// The development build asks on the terminal; a question is answered "Evet"
// only by an explicit "e" (or "y").
int SystemDialogs::messageBox(const std::string& title, const std::string& text, unsigned flags) {
    std::fprintf(stderr, "[%s]\n%s\n", title.c_str(), text.c_str());
    if ((flags & 0xF) != 4) return 1;  // IDOK
    std::fprintf(stderr, "(e/h) ");
    std::string answer;
    if (!std::getline(std::cin, answer)) return 7;  // IDNO
    return (answer == "e" || answer == "E" || answer == "y" || answer == "Y") ? kIdYes : 7;
}

}  // namespace uninstall
