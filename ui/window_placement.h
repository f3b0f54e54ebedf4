#pragma once
// Where the tool's windows appear: centred on their screen, frame and all.

class QWidget;

namespace quorvant {

void CentreOnScreen(QWidget& window);

}  // namespace quorvant
