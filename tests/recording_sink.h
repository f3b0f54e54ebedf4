/*
 * Collects each message a MessageSink receives as an icon and text pair, and counts reading
 * starts, so a test can check exactly what the library showed.
 */
#pragma once
// Records every message the library asks to show.

#include <string>
#include <utility>
#include <vector>

#include "wave/messages.h"

namespace quorvant::test {

struct RecordingSink : MessageSink {
    void showMessage(MessageIcon icon, const std::string& text) override { messages.emplace_back(icon, text); }
    void readingStarted() override { ++readings; }

    // True only when exactly one message arrived and it matches both icon and text; none or any
    // extra message gives false.
    bool onlyMessage(MessageIcon icon, const std::string& text) const
    {
        return messages.size() == 1 && messages[0].first == icon && messages[0].second == text;
    }

    std::vector<std::pair<MessageIcon, std::string>> messages;
    int readings = 0;
};

}  // namespace quorvant::test
