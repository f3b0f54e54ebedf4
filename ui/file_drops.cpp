/*
 * Accepts drags that carry local files and hands the names of a drop to a callback later, through
 * the receiver's event loop.
 */
#include "ui/file_drops.h"

#include <QDropEvent>
#include <QMetaObject>

#include "platform/path_text.h"

namespace quorvant {

void AcceptFileDrag(QDragMoveEvent* event)
{
    if (!DroppedLocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

void HandOnDroppedFiles(QDropEvent* event, QObject* receiver,
                        std::function<void(const std::vector<std::string>&)> handle)
{
    std::vector<std::string> names = DroppedLocalFiles(event->mimeData());
    if (names.empty())
        return;
    event->acceptProposedAction();
    // Queued, so handle runs after dropEvent has returned; the lambda holds the names itself
    // because the event is gone by then.
    QMetaObject::invokeMethod(
        receiver, [handle = std::move(handle), names = std::move(names)] { handle(names); }, Qt::QueuedConnection);
}

}  // namespace quorvant
