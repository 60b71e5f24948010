/*
 * Replaces the graphical message box with the terminal, reading an answer line only when the
 * question is yes or no.
 */
#include "platform/dialog.h"

#include <cstdio>
#include <iostream>

namespace platform {

namespace {
constexpr unsigned kTypeMask = 0xF;  // MB_TYPEMASK
constexpr unsigned kYesNo = 4;       // MB_YESNO
constexpr int kOk = 1, kYes = 6, kNo = 7;
}  // namespace

int ShowMessageBox(const std::string& title, const std::string& text, unsigned flags) {
    std::fprintf(stderr, "[%s]\n%s\n", title.c_str(), text.c_str());
    // Other bits, such as the icon, are masked off: 0x24 still gives 4 and asks.
    if ((flags & kTypeMask) != kYesNo) return kOk;
    std::fprintf(stderr, "(e/h) ");
    std::string answer;
    // End of input counts as No, so a run without input does not agree.
    if (!std::getline(std::cin, answer)) return kNo;
    return (answer == "e" || answer == "E" || answer == "y" || answer == "Y") ? kYes : kNo;
}

}  // namespace platform
