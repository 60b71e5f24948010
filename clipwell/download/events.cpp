/*
 * Turns event payloads into JSON text.
 */
#include "download/events.h"

#include "json/json.h"

namespace download {

std::string PayloadJSON(const Payload& payload) {
    // Every alternative of Payload must compile with json::Write.
    return std::visit([](const auto& rec) { return json::Write(rec, json::Style::Compact); }, payload);
}

}  // namespace download
