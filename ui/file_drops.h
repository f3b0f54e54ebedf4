#pragma once
// Files dropped on a window, the same way for both windows: a drag is taken
// while it carries local files, and the names are handed on only after the
// drop has returned, so that the desktop's drag never waits for a message box.

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QDragMoveEvent;
class QDropEvent;

namespace quorvant {

// Accepts the drag (enter or move) when it carries local files.
void AcceptFileDrag(QDragMoveEvent* event);
// Takes the drop and calls `handle` with its local file names from the event
// loop, after the drop has returned; a drop without local files is left alone.
void HandOnDroppedFiles(QDropEvent* event, QObject* receiver,
                        std::function<void(const std::vector<std::string>&)> handle);

}  // namespace quorvant
