/*
 * Centres a window on its screen's available area.
 */
#include "ui/window_placement.h"

#include <QScreen>
#include <QWidget>

namespace quorvant {

void CentreOnScreen(QWidget& window)
{
    if (const QScreen* screen = window.screen()) {
        // frameGeometry includes the frame, so the whole frame is centred, not just the client
        // area.
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

}  // namespace quorvant
